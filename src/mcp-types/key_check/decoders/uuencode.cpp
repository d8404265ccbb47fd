#include "mcp-types/key_check/decoders/uuencode.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-types/key_check/decoders/layer_index.hpp"
#include "mcp-types/key_check/decoders/radix_values.hpp"

namespace qx::types::decoders {

// Sources compile in batches: the row's helpers keep to a namespace of
// their own, away from the other decoders' files.
namespace radix {
namespace {

// uuencode as sharutils writes it: "begin <mode> <name>", lines of a
// length character (32 + bytes, "`" for none) and four characters for each
// three bytes, a line of no bytes and "end"; and its data lines without
// those, from any line of its own that is one. Each decoded byte is placed
// at the four characters that carry it. base64's form ("begin-base64") is
// the scan's own.

int uu_value(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b < 0x20 || b > 0x60) return -1;
  return (b - 0x20) & 63;
}

constexpr std::size_t kUuLineBytes = 45;

bool uu_header_at(std::string_view text, std::size_t i) {
  if (!is_line_start(text, i)) return false;
  std::size_t j = i + 6;  // "begin "
  const std::size_t mode = j;
  while (j < text.size() && text[j] >= '0' && text[j] <= '7') ++j;
  return j > mode && j - mode <= 4 && at(text, j) == ' ';
}

// Reads uuencode's data lines from `line` on into `segment`, to the first
// line that is none (a line of no bytes, "end", a line of other text).
// Where the lines end; npos once the room is spent (not_judged told).
std::size_t uu_lines_from(std::string_view text, std::size_t line, Sink& sink, Segment& segment) {
  while (line < text.size()) {
    const std::size_t end = line_end(text, line);
    std::size_t last = end;
    if (last > line && text[last - 1] == '\r') --last;
    const int count = last > line ? uu_value(text[line]) : -1;
    if (count <= 0 || static_cast<std::size_t>(count) > kUuLineBytes) break;
    const auto bytes = static_cast<std::size_t>(count);
    const std::size_t chars = (bytes + 2) / 3 * 4;
    // A string that holds the lines closes after the last of them, and the
    // text may go on past its quote (`...0H`"8`): the line ends there, and
    // so do the lines.
    const std::size_t closed = line + 1 + chars;
    const bool closes = last > closed && (text[closed] == '"' || text[closed] == '\'');
    if (closes) last = closed;
    // Mail and editors drop a line's trailing spaces, which are zeros.
    if (last - line - 1 > chars || last - line - 1 + 4 <= chars) break;
    if (segment.bytes.size() + bytes > sink.room()) {
      sink.not_judged(segment.bytes.empty() ? line : segment.begin);
      return npos;
    }
    std::size_t given = 0;
    bool sound = true;
    for (std::size_t group = 0; group * 4 < chars && sound; ++group) {
      const std::size_t from = line + 1 + group * 4;
      std::uint32_t value = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t place = from + k;
        const int v = place < last ? uu_value(text[place]) : 0;
        if (v < 0) sound = false;
        value = (value << 6) | static_cast<std::uint32_t>(std::max(v, 0));
      }
      for (int k = 0; k < 3 && given < bytes && sound; ++k, ++given) {
        segment.bytes.push_back(static_cast<char>((value >> (16 - 8 * k)) & 0xff));
        segment.starts.push_back(static_cast<std::uint32_t>(from));
        segment.ends.push_back(static_cast<std::uint32_t>(std::min(from + 4, last)));
      }
    }
    if (!sound) {
      // The bytes of a line that is none are not the value's.
      const std::size_t keep = segment.bytes.size() - given;
      segment.bytes.resize(keep);
      segment.starts.resize(keep);
      segment.ends.resize(keep);
      break;
    }
    if (segment.bytes.size() == bytes) segment.begin = line;  // its first line
    segment.end = last;
    line = end + 1;
    if (closes) break;
  }
  return std::min(line, text.size());
}

// Whether the printable run [begin, end) is a line of uuencode's data of
// its own: at a line's start and to its end, as long as its length
// character says, and all of uuencode's alphabet (no small letter). Lines
// without their "begin" line are met as often: a file's middle, a mail's
// body pasted, a string that holds the first lines.
bool uu_line_at(std::string_view text, std::size_t begin, std::size_t end) {
  // Or a string's quote that opens the line and holds the lines (`"M...`).
  const bool opened = begin > 0 && (text[begin - 1] == '"' || text[begin - 1] == '\'') &&
                      is_line_start(text, begin - 1);
  if (!is_line_start(text, begin) && !opened) return false;
  if (end < text.size() && text[end] != '\n' && text[end] != '\r') return false;
  const int count = uu_value(text[begin]);
  if (count <= 0 || static_cast<std::size_t>(count) > kUuLineBytes) return false;
  const std::size_t chars = (static_cast<std::size_t>(count) + 2) / 3 * 4;
  if (end - begin - 1 > chars || end - begin - 1 + 4 <= chars) return false;
  for (std::size_t i = begin + 1; i < end; ++i) {
    if (uu_value(text[i]) < 0) return false;
  }
  return true;
}

void find_uuencode(std::string_view text, const LayerIndex& index, Sink& sink) {
  MarkCursor marks(index, Mark::Uuencode);
  RunCursor runs(index, RunAlphabet::Printable);
  std::size_t pos = 0;
  while (true) {
    std::size_t mark = marks.next(pos);
    while (mark != npos && !uu_header_at(text, mark)) mark = marks.next(mark + 6);
    // A data line of its own before the next "begin" line.
    AlphabetRun run = runs.next(pos);
    const auto data_line = [&](AlphabetRun& at) {
      if (uu_line_at(text, at.begin, at.end)) return true;
      // The quote is printable, and begins the run.
      if (at.end - at.begin < 2 || !uu_line_at(text, at.begin + 1, at.end)) return false;
      ++at.begin;
      return true;
    };
    while (run.begin != npos && (mark == npos || run.begin < mark) && !data_line(run)) {
      run = runs.next(run.end);
    }
    const bool bare = run.begin != npos && (mark == npos || run.begin < mark);
    if (!bare && mark == npos) return;
    const std::size_t from = bare ? run.begin : line_end(text, mark) + 1;
    Segment segment;
    const std::size_t end = uu_lines_from(text, from, sink, segment);
    if (end == npos) return;
    pos = std::max(end, bare ? run.end : mark + 6);
    if (segment.bytes.size() >= kLeastDecoded && !sink.take(std::move(segment))) return;
  }
}

}  // namespace
}  // namespace radix

const Decoder& uuencode_decoder() {
  static constexpr Decoder kRow{"uuencode", false, radix::find_uuencode};
  return kRow;
}

}  // namespace qx::types::decoders
