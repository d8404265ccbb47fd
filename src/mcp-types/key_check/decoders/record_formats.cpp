#include "mcp-types/key_check/decoders/record_formats.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/decoders/hex_digits.hpp"
#include "mcp-types/key_check/decoders/layer_index.hpp"

namespace qx::types::decoders {

// Sources compile in batches: the row's helpers keep to a namespace of
// their own, away from the other decoders' files.
namespace records {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// What may stand on a record's line before its mark: an indent, a quote,
// a line's number and bar, a log line's time and level, comment marks.
constexpr std::size_t kGutter = 64;
// What may stand past a record's last digit before its line ends: a
// carriage return, a closing quote and comma, a string's "\r".
constexpr std::size_t kTrail = 32;
// A record's digits at the most: 255 bytes of data, and its length (or
// count), address, type and checksum bytes around them.
constexpr std::size_t kLongestRecord = 2 * (1 + 4 + 1 + 255 + 1);
// A stretch is found by a record of 16 digits or more, which the layer
// index's runs of hex digits show; the short records just above it (an
// extended address, a header) are looked for line by line, this many at
// the most, on lines no longer than a short record's.
constexpr std::size_t kEarlierRecords = 8;
constexpr std::size_t kShortLine = kGutter + 2 + 16 + kTrail;
static_assert(least_run(RunAlphabet::HexDigits) == 16);

constexpr std::array<bool, 256> kWordBytes = [] {
  std::array<bool, 256> in{};
  for (unsigned c = 0; c < 256; ++c) {
    in[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  }
  return in;
}();

bool is_hex(char c) { return kHexValues[static_cast<unsigned char>(c)] >= 0; }
bool is_word(char c) { return kWordBytes[static_cast<unsigned char>(c)]; }
char at(std::string_view text, std::size_t i) { return i < text.size() ? text[i] : '\0'; }

// The byte whose two digits begin at `d`.
unsigned byte_at(std::string_view text, std::size_t d) {
  return static_cast<unsigned>(kHexValues[static_cast<unsigned char>(text[d])] * 16 +
                               kHexValues[static_cast<unsigned char>(text[d + 1])]);
}

// Whether a line ends at `k`: a line feed, or a string's "\n" where the
// records are a string's text.
bool break_at(std::string_view text, std::size_t k) {
  return text[k] == '\n' || (text[k] == '\\' && at(text, k + 1) == 'n');
}

enum class Format { Intel, Motorola };

enum class Role { Data, Base, End, Other };

struct Record {
  std::size_t mark = 0;   // its ':' or 'S'
  std::size_t end = 0;    // past its last digit
  std::size_t data = 0;   // its first data digit
  std::size_t bytes = 0;  // its data bytes, between the address (or type) and the checksum
  std::uint32_t address = 0;
  std::uint32_t base = 0;  // what an Intel record of an extended address adds to those after it
  Role role = Role::Other;
  // Its length (or count) and checksum agree with its bytes. A record
  // that is not is still read: a damaged copy still holds the key.
  bool well_formed = false;
};

// How many hex digits stand from `i`, or kNone where a word's byte ends
// them (no record's line: "10a0fe", "deadbeefs") or more than a record
// holds.
std::size_t digits_from(std::string_view text, std::size_t i) {
  const std::size_t limit = std::min(text.size(), i + kLongestRecord + 1);
  std::size_t k = i;
  while (k < limit && is_hex(text[k])) ++k;
  if (k - i > kLongestRecord || is_word(at(text, k))) return kNone;
  return k - i;
}

unsigned sum_of(std::string_view text, std::size_t from, std::size_t to) {
  unsigned sum = 0;
  for (std::size_t d = from; d < to; d += 2) sum += byte_at(text, d);
  return sum & 0xffu;
}

// ":LLAAAATT<data>CC": a length, a 16-bit address, a type, the checksum
// that makes the bytes' sum zero.
std::optional<Record> intel_record(std::string_view text, std::size_t mark) {
  const std::size_t first = mark + 1;
  const std::size_t digits = digits_from(text, first);
  if (digits == kNone || digits % 2 != 0 || digits < 10) return std::nullopt;
  const unsigned type = byte_at(text, first + 6);
  if (type > 5) return std::nullopt;
  Record record;
  record.mark = mark;
  record.end = first + digits;
  record.data = first + 8;
  record.bytes = digits / 2 - 5;
  record.address = byte_at(text, first + 2) << 8 | byte_at(text, first + 4);
  // Each type but data's has a length of its own: none for the end, two
  // bytes for an extended address, four for a start address.
  constexpr std::array<int, 6> kLengths = {-1, 0, 2, 4, 2, 4};
  const unsigned length = byte_at(text, first);
  record.well_formed = sum_of(text, first, record.end) == 0 && length == record.bytes &&
                       (kLengths[type] < 0 || static_cast<int>(length) == kLengths[type]);
  if (type == 0) {
    record.role = Role::Data;
  } else if (type == 1) {
    record.role = Role::End;
  } else if ((type == 2 || type == 4) && record.bytes == 2) {
    record.role = Role::Base;
    const std::uint32_t value = byte_at(text, record.data) << 8 | byte_at(text, record.data + 2);
    record.base = type == 2 ? value << 4 : value << 16;
  }
  return record;
}

// The address bytes of S0 to S9; S4 is no record.
constexpr std::array<std::size_t, 10> kAddressBytes = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// "S<type><count><address><data><checksum>": a count of the bytes after
// it, an address of the type's width, the checksum that makes the sum of
// all bytes but itself its ones' complement.
std::optional<Record> motorola_record(std::string_view text, std::size_t mark) {
  const char t = at(text, mark + 1);
  if (t < '0' || t > '9' || t == '4') return std::nullopt;
  const auto type = static_cast<std::size_t>(t - '0');
  const std::size_t first = mark + 2;
  const std::size_t digits = digits_from(text, first);
  const std::size_t address_bytes = kAddressBytes[type];
  if (digits == kNone || digits % 2 != 0 || digits < 2 * (address_bytes + 2) || digits > 2 * 256) {
    return std::nullopt;
  }
  Record record;
  record.mark = mark;
  record.end = first + digits;
  record.data = first + 2 + 2 * address_bytes;
  record.bytes = digits / 2 - 2 - address_bytes;
  for (std::size_t b = 0; b < address_bytes; ++b)
    record.address = record.address << 8 | byte_at(text, first + 2 + 2 * b);
  record.well_formed =
      sum_of(text, first, record.end) == 0xff && byte_at(text, first) == digits / 2 - 1;
  if (type >= 1 && type <= 3) {
    record.role = Role::Data;
  } else if (type >= 7) {
    record.role = Role::End;
  }
  return record;
}

std::optional<Record> record_at(std::string_view text, std::size_t mark, Format format) {
  if (format == Format::Intel) {
    return text[mark] == ':' ? intel_record(text, mark) : std::nullopt;
  }
  return text[mark] == 'S' || text[mark] == 's' ? motorola_record(text, mark) : std::nullopt;
}

// The first byte of the line after a record that ends at `end`, or kNone
// where its line does not end within kTrail bytes.
std::size_t line_after(std::string_view text, std::size_t end) {
  const std::size_t limit = std::min(text.size(), end + kTrail + 1);
  for (std::size_t k = end; k < limit; ++k) {
    if (text[k] == '\n') return k + 1;
    if (text[k] == '\\' && at(text, k + 1) == 'n') return k + 2;
  }
  return kNone;
}

// The record on the line from `line`, its mark within the gutter: the
// first mark of the gutter a record follows, as a gutter may hold marks
// of its own (a log line's time, grep's "12:").
std::optional<Record> record_on_line(std::string_view text, std::size_t line, Format format) {
  const std::size_t limit = std::min(text.size(), line + kGutter + 1);
  for (std::size_t k = line; k < limit && !break_at(text, k); ++k) {
    if (auto record = record_at(text, k, format)) return record;
  }
  return std::nullopt;
}

// The first byte of the line `i` is on, found `reach` bytes back at the
// most and not before `floor`; kNone where it is farther.
std::size_t line_start(std::string_view text, std::size_t i, std::size_t reach, std::size_t floor) {
  const std::size_t least = std::max(floor, i > reach ? i - reach : 0);
  for (std::size_t k = i;; --k) {
    if (k == 0) return 0;
    if (text[k - 1] == '\n' || (text[k - 1] == 'n' && k >= 2 && text[k - 2] == '\\')) return k;
    if (k <= least) return kNone;
  }
}

// The first of the short records on the lines just above `record`, or
// `record` itself: a stretch begins with them, and an extended address
// among them says where its data lies.
Record earliest(std::string_view text, Record record, Format format, std::size_t floor) {
  for (std::size_t n = 0; n < kEarlierRecords; ++n) {
    const std::size_t line = line_start(text, record.mark, kGutter, floor);
    if (line == kNone || line <= floor) break;
    const std::size_t eol = text[line - 1] == '\n' ? line - 1 : line - 2;
    const std::size_t above = line_start(text, eol, kShortLine, floor);
    if (above == kNone) break;
    const auto before = record_on_line(text, above, format);
    if (!before || before->role == Role::End || line_after(text, before->end) != line) break;
    record = *before;
  }
  return record;
}

struct Stretch {
  std::size_t begin = 0;  // the first record's mark
  std::size_t end = 0;    // past the last record's digits
  std::size_t bytes = 0;  // the data records' bytes
  // Two well-formed data records follow each other in it: one alone, or
  // lines of the shape whose checksums fail, are no image of anything.
  bool taken = false;
  // Each data record's address is at or past the one's before it.
  bool in_order = true;
};

// Reads the records on the lines from `first` on, of its format, up to an
// end record or a line that holds none; `visit` is given each data record
// and its address.
template <class Visit>
Stretch read_stretch(std::string_view text, const Record& first, Format format, Visit&& visit) {
  Stretch stretch;
  stretch.begin = first.mark;
  std::uint32_t base = 0;
  std::uint32_t last_address = 0;
  bool any_data = false;
  bool well_formed_data = false;  // the record before was one
  std::optional<Record> record = first;
  while (record) {
    stretch.end = record->end;
    if (record->role == Role::Base) base = record->base;
    const bool data = record->role == Role::Data && record->bytes != 0;
    if (data) {
      // An extended address's base and a 16-bit offset stay within 32 bits.
      const std::uint32_t address =
          format == Format::Intel ? base + record->address : record->address;
      if (any_data && address < last_address) stretch.in_order = false;
      any_data = true;
      last_address = address;
      stretch.taken = stretch.taken || (well_formed_data && record->well_formed);
      stretch.bytes += record->bytes;
      visit(*record, address);
    }
    well_formed_data = data && record->well_formed;
    if (record->role == Role::End) break;
    const std::size_t line = line_after(text, record->end);
    if (line == kNone) break;
    record = record_on_line(text, line, format);
  }
  return stretch;
}

struct Placed {
  std::uint32_t address = 0;
  std::size_t data = 0;
  std::size_t bytes = 0;
};

// Stably by address, a byte of it a pass: sorting a stretch's records
// costs what reading them did, however many.
void sort_by_address(std::vector<Placed>& records) {
  std::vector<Placed> sorted(records.size());
  for (unsigned shift = 0; shift < 32; shift += 8) {
    std::array<std::size_t, 257> firsts{};
    for (const Placed& r : records) ++firsts[((r.address >> shift) & 0xffu) + 1];
    for (std::size_t b = 1; b < firsts.size(); ++b) firsts[b] += firsts[b - 1];
    for (const Placed& r : records) sorted[firsts[(r.address >> shift) & 0xffu]++] = r;
    records.swap(sorted);
  }
}

// The data records' bytes in address order, each placed at its two
// digits; where the records are out of that order no mark could take the
// key's digits alone, and the segment is placed whole.
Segment segment_of(std::string_view text, const Record& first, Format format,
                   const Stretch& stretch) {
  Segment segment;
  segment.begin = stretch.begin;
  segment.end = stretch.end;
  segment.bytes.reserve(stretch.bytes);
  if (stretch.in_order) {
    segment.starts.reserve(stretch.bytes);
    segment.ends.reserve(stretch.bytes);
    read_stretch(text, first, format, [&](const Record& record, std::uint32_t) {
      for (std::size_t d = record.data; d < record.data + 2 * record.bytes; d += 2) {
        segment.bytes.push_back(static_cast<char>(byte_at(text, d)));
        segment.starts.push_back(static_cast<std::uint32_t>(d));
        segment.ends.push_back(static_cast<std::uint32_t>(d + 2));
      }
    });
    return segment;
  }
  std::vector<Placed> placed;
  read_stretch(text, first, format, [&](const Record& record, std::uint32_t address) {
    placed.push_back({address, record.data, record.bytes});
  });
  sort_by_address(placed);
  for (const Placed& record : placed) {
    for (std::size_t d = record.data; d < record.data + 2 * record.bytes; d += 2)
      segment.bytes.push_back(static_cast<char>(byte_at(text, d)));
  }
  return segment;
}

// A stretch is found by a record whose digits make one of the index's runs
// of hex digits: a run that a ':' or an 'S' stands before. On source text
// the runs are a few long indents, each passed over by one comparison.
void find_records(std::string_view layer, const LayerIndex& index, Sink& sink) {
  RunCursor runs(index, RunAlphabet::HexDigits);
  std::size_t from = 0;
  std::size_t read_to = 0;  // past the last stretch read
  while (from < layer.size()) {
    const AlphabetRun run = runs.next(from);
    if (run.begin == kNone) return;
    from = run.end;
    if (run.begin == 0) continue;
    // Either record's digits begin a run: an Intel record's past its ':',
    // a Motorola record's at its type digit, past its 'S'.
    const std::size_t mark = run.begin - 1;
    Format format = Format::Intel;
    if (layer[mark] == 'S' || layer[mark] == 's') {
      format = Format::Motorola;
    } else if (layer[mark] != ':') {
      continue;
    }
    const std::optional<Record> record = record_at(layer, mark, format);
    if (!record) continue;
    const Record first = earliest(layer, *record, format, read_to);
    const Stretch stretch = read_stretch(layer, first, format, [](const Record&, std::uint32_t) {});
    from = std::max(from, stretch.end);
    read_to = stretch.end;
    if (!stretch.taken || stretch.bytes < kLeastDecoded) continue;
    if (stretch.bytes > sink.room()) {
      sink.not_judged(stretch.begin);
      return;
    }
    if (!sink.take(segment_of(layer, first, format, stretch))) return;
  }
}

constexpr std::array<Decoder, 1> kRecordDecoders{{
    {"hex records", false, find_records},
}};

}  // namespace
}  // namespace records

std::span<const Decoder> record_format_decoders() { return records::kRecordDecoders; }

}  // namespace qx::types::decoders
