/*
 * Counts the bytes an upload entry takes as compact JSON without writing it, and shrinks or sets
 * aside entries over kIngestEntryLimit. The counting rests on one string scan, to which the entry
 * measures add colons, commas and braces. compact_oversized_ingest_payload passes a fitting entry
 * on by pointer, rebuilds a large text entry from a header, prefix, definition lines and suffix,
 * and defers the rest by path. Budgets for rebuilt text are in raw bytes while the limit counts
 * escaped ones, so a rebuilt entry is measured again before it is accepted.
 */
#include "mcp-client/ingest/ingest_entries.hpp"

#include <fmt/format.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "mcp-client/checkout/checkout_paths.hpp"
#include "mcp-client/ingest/file_classification.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace {

// Room held back from the compacted text. Of the 1,024 bytes, the comma, the quoted key "content"
// and the colon take 11 and the quotes of the value 2, which leaves 1,011 for escapes.
constexpr std::size_t kContentReserve = 1'024;
// A small budget still searches 32,768 bytes per window for definitions, a large one no more than
// 131,072.
constexpr std::size_t kWindowFloor = 32'768;
constexpr std::size_t kWindowCeiling = 131'072;
// Longer lines, as in minified text, are skipped: a few of them would use up the definitions'
// budget.
constexpr std::size_t kLongestDefinitionLine = 240;
constexpr std::string_view kUnknownPath = "<unknown>";
constexpr std::string_view kTruncatedNotice = "\n\n[Content truncated to stay within upload limits]\n";

// Bytes each input byte takes in a JSON string: a table, since every file
// of an upload is measured.
constexpr std::array<std::uint8_t, 256> kJsonEscapedWidth = [] {
  std::array<std::uint8_t, 256> width{};
  // The short escapes are set over this general case, so the order matters. Bytes from 0x80 on
  // stay at 1, since they are written as they are.
  for (std::size_t c = 0; c < width.size(); ++c) width[c] = static_cast<std::uint8_t>(c < 0x20 ? 6 : 1);
  for (unsigned char c : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) width[c] = 2;
  return width;
}();

// With `kUtf8Only` the same scan judges the text as UTF-8 too, so that a
// file's bytes are read once to be told text and measured; nothing when
// they are not UTF-8.
template <bool kUtf8Only>
std::optional<std::size_t> serialized_string_len_as(std::string_view text) {
  // The two quotes. An "a" followed by a line feed then gives 2 + 1 + 2 = 5.
  std::size_t n = 2;
  std::size_t i = 0;
  // The bytes before it lie in runs of bytes from 0x80 on already judged.
  [[maybe_unused]] const char* judged = text.data();
#if defined(__SSE2__)
  // Sixteen bytes at a time: every file of an upload is measured. A control
  // byte takes six bytes ("\u00XX"), five of them two; '"' and '\\' two.
  // Each byte's extra width (0, 1 or 5) adds up in byte lanes, summed out
  // before a lane could pass 255: no bit count, which without the
  // instruction is a library call per block.
  const __m128i controls_end = _mm_set1_epi8(0x1F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // The short escapes are the bytes 8 to 13 but 11 ('\v'): one unsigned
  // range and one byte, three comparisons instead of five.
  const __m128i short_first = _mm_set1_epi8('\b');
  const __m128i short_span = _mm_set1_epi8('\r' - '\b');
  const __m128i vertical_tab = _mm_set1_epi8('\v');
  const __m128i one = _mm_set1_epi8(1);
  const __m128i five = _mm_set1_epi8(5);
  // 51 blocks, as 51 * 5 = 255 is the most a lane can hold; a 52nd could wrap it to a small
  // number.
  constexpr std::size_t kBlocksPerSum = 255 / 5;
  while (i + 16 <= text.size()) {
    __m128i extra = _mm_setzero_si128();
    for (std::size_t block = 0; block < kBlocksPerSum && i + 16 <= text.size(); ++block, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      if constexpr (kUtf8Only) {
        // One bit per byte from 0x80 on, so a block of plain ASCII gives 0 and needs no judging.
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (high != 0 && !types::utf8_runs_in_block_valid(text.data() + i, high, judged,
                                                          text.data() + text.size())) {
          return std::nullopt;
        }
      }
      // The unsigned maximum equals 0x1F just for bytes up to 0x1F. A signed comparison would take
      // bytes from 0x80 on for negative numbers and count them as control bytes.
      const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, controls_end), controls_end);
      // The subtraction wraps: a line feed (10) becomes 2, within the span of 5, while byte 7
      // becomes 255 and falls outside.
      const __m128i from_first = _mm_sub_epi8(v, short_first);
      const __m128i short_escape =
          _mm_andnot_si128(_mm_cmpeq_epi8(v, vertical_tab),
                           _mm_cmpeq_epi8(_mm_min_epu8(from_first, short_span), from_first));
      // A short escape is a control byte that takes two, not six; '"' and
      // '\\' are no control bytes, so the three cases never meet.
      const __m128i doubled =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                       short_escape);
      const __m128i widened = _mm_andnot_si128(short_escape, control);
      extra = _mm_add_epi8(extra, _mm_or_si128(_mm_and_si128(widened, five),
                                               _mm_and_si128(doubled, one)));
    }
    // Adds the lanes up in two 64-bit halves. Each is at most 8 * 255 = 2,040, so its low 32 bits
    // hold the whole sum.
    const __m128i sums = _mm_sad_epu8(extra, _mm_setzero_si128());
    n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
  // The blocks added extra widths only; this adds the one byte that each of their input bytes
  // takes anyway.
  n += i;
#endif
  if constexpr (kUtf8Only) {
    // A character begun in the last block may have been judged past i already, and starting in its
    // middle would refuse valid text. The width loop below still starts at i, because those bytes
    // are not counted yet.
    const char* rest = std::max(text.data() + i, judged);
    if (!types::valid_utf8(
            std::string_view(rest, static_cast<std::size_t>(text.data() + text.size() - rest)))) {
      return std::nullopt;
    }
  }
  for (; i < text.size(); ++i) n += kJsonEscapedWidth[static_cast<unsigned char>(text[i])];
  return n;
}

// Dereferenced without a check: with kUtf8Only off, the scan has no path that returns nothing.
std::size_t serialized_string_len(std::string_view text) {
  return *serialized_string_len_as<false>(text);
}

std::size_t serialized_member_value_len(const nlohmann::json& value) {
  if (value.is_string()) return serialized_string_len(value.get_ref<const std::string&>());
  return types::json::dump(value).size();
}

// A byte of the form 10xxxxxx continues a character. Index 0 and any index at or past the end
// count as boundaries, so the searches below stop there and read nothing outside the text.
bool char_boundary(std::string_view text, std::size_t i) {
  return i == 0 || i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

// In the two bytes of "é", index 1 moves back to 0, so a cut there leaves no half character.
std::size_t boundary_at_or_below(std::string_view text, std::size_t i) {
  i = std::min(i, text.size());
  while (!char_boundary(text, i)) --i;
  return i;
}

std::size_t boundary_at_or_above(std::string_view text, std::size_t i) {
  while (i < text.size() && !char_boundary(text, i)) ++i;
  return std::min(i, text.size());
}

// The first `budget` bytes, ending on a line when a line feed lies in the
// second half of them.
std::string_view line_aligned_prefix(std::string_view text, std::size_t budget) {
  if (text.size() <= budget) return text;
  const std::size_t cut = boundary_at_or_below(text, budget);
  const std::string_view head = text.substr(0, cut);
  const std::size_t lf = head.rfind('\n');
  // With a budget of 10, "abcdefg\nhijkl" has its line feed at 7, past 5, and yields "abcdefg". A
  // line feed at 3 would cost too much text, so all 10 bytes would stay.
  if (lf != std::string_view::npos && lf > cut / 2) return head.substr(0, lf);
  return head;
}

// Takes up to `width` bytes around the middle and drops partial lines at either end when a line
// feed is near enough. Both ends round inward to character boundaries, so the result can be
// shorter than `width`, or empty, but not longer.
std::string_view middle_window(std::string_view text, std::size_t width) {
  const std::size_t half = text.size() / 2;
  // Compared first because the subtraction is unsigned and would wrap for a text shorter than the
  // window.
  std::size_t start = half > width / 2 ? half - width / 2 : 0;
  std::size_t end = std::min(start + width, text.size());
  start = boundary_at_or_above(text, start);
  end = boundary_at_or_below(text, end);
  if (end <= start) return {};
  const std::string_view span = text.substr(start, end - start);
  const std::size_t m = span.size();
  std::size_t from = 0;
  std::size_t to = m;
  // Only line feeds in the outer thirds count, so that a far one does not cost most of the window.
  // Of 300 bytes, line feeds at 40 and 260 leave bytes 41 to 259.
  if (const std::size_t first = span.find('\n'); first != std::string_view::npos && first < m / 3) {
    from = first + 1;
  }
  if (const std::size_t last = span.rfind('\n'); last != std::string_view::npos && last > 2 * m / 3) {
    to = last;
  }
  if (to <= from) return {};
  return span.substr(from, to - from);
}

bool starts_with_any(std::string_view line, std::span<const std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return line.starts_with(p); });
}

// Definition lines of the windows, first occurrences only, until one does
// not fit in `budget`.
std::string extract_definitions(std::string_view content, std::size_t budget,
                                std::optional<std::string_view> language) {
  // A budget of 100,000 gives three windows of that width once the content is over 300,000 bytes;
  // shorter content is searched whole.
  const std::size_t width = std::clamp(budget, kWindowFloor, kWindowCeiling);
  std::vector<std::string_view> windows;
  if (content.size() > 3 * width) {
    windows = {line_aligned_prefix(content, width), middle_window(content, width),
               line_aligned_suffix(content, width)};
  } else {
    windows = {content};
  }
  std::string out;
  // Holds views into `content`, which outlives the set.
  std::unordered_set<std::string_view> taken;
  for (const std::string_view window : windows) {
    std::size_t pos = 0;
    while (pos <= window.size()) {
      std::size_t lf = window.find('\n', pos);
      // The end of the window stands in for a missing last line feed, so `pos` becomes size + 1
      // and the loop ends.
      if (lf == std::string_view::npos) lf = window.size();
      const std::string_view line = types::trim_white_space(window.substr(pos, lf - pos));
      // Moved on before the checks, since each `continue` below relies on it.
      pos = lf + 1;
      if (line.empty() || line.size() > kLongestDefinitionLine ||
          !is_symbol_definition_line(line, language)) {
        continue;
      }
      if (!taken.insert(line).second) continue;
      // Counts the line feed between lines: 10 bytes held and a line of 5 make 16. The first line
      // that does not fit ends the search, even if a shorter one follows.
      const std::size_t grown = out.size() + (out.empty() ? 0 : 1) + line.size();
      if (grown > budget) return out;
      if (!out.empty()) out.push_back('\n');
      out.append(line);
    }
  }
  return out;
}

// The prefix, definitions and suffix share what the header leaves of the budget. The result is
// bounded in raw bytes, so its escaped length is for the caller to measure.
std::string compacted_content(std::string_view path, std::optional<std::string_view> language,
                              std::string_view content, std::size_t budget) {
  std::string header = fmt::format(
      "[Quorvelantrix compacted this large file for fast ingest]\nPath: {}\nLanguage: {}\n"
      "Original size: {} bytes\nThis preserves the file prefix, symbol definitions, and suffix "
      "so search remains useful while uploads stay fast.\n",
      path, language.value_or("unknown"), content.size());
  // A long path can fill the budget alone. The cut backs up to a character boundary, as the path
  // may hold characters of several bytes.
  if (header.size() >= budget) {
    header.resize(boundary_at_or_below(header, budget));
    return header;
  }
  const std::size_t room = budget - header.size();
  const std::size_t share = room / 3;
  // The definitions get the remainder of the division: 100 bytes of room split into 33, 34 and 33.
  const std::size_t definitions_share = room - 2 * share;
  const std::string_view prefix = line_aligned_prefix(content, share);
  const std::string_view suffix = line_aligned_suffix(content, share);
  const std::string definitions = extract_definitions(content, definitions_share, language);

  std::string out;
  out.reserve(std::min(content.size(), budget));
  out.append(header);
  if (!prefix.empty()) out.append("\n--- FILE PREFIX ---\n").append(prefix);
  if (!definitions.empty()) out.append("\n\n--- SYMBOLS ---\n").append(definitions);
  if (!suffix.empty()) out.append("\n\n--- FILE SUFFIX ---\n").append(suffix);
  // The section titles belong to no share, so three full parts overrun the budget. The cut takes
  // from the end, which is the suffix, and leaves room for the notice.
  if (out.size() > budget) {
    if (budget > kTruncatedNotice.size()) {
      out.resize(boundary_at_or_below(out, budget - kTruncatedNotice.size()));
      out.append(kTruncatedNotice);
    } else {
      out.assign(kTruncatedNotice);
    }
  }
  return out;
}

void defer_entry(CompactedIngestPayload& payload, std::string label, std::size_t measured) {
  spdlog::debug(
      "Deferring oversized file payload during ingest after compaction fallback: {} ({} bytes "
      "serialized)",
      label, measured);
  payload.deferred_paths.push_back(std::move(label));
}

constexpr std::string_view kBase64Encoding = "base64";

// members() and serialized_len() both take the time from here, so the text written and the length
// counted agree.
std::optional<std::string> entry_modified_text(const UploadEntry& entry) {
  if (!entry.has_modified_time) return std::nullopt;
  return format_rfc3339_timestamp(entry.modified_seconds, entry.modified_nanoseconds);
}

}  // namespace

// serialized_len() counts these same members without building them, so a change to a name, a value
// or a condition has to be made in both.
nlohmann::json UploadEntry::members() const {
  nlohmann::json entry = nlohmann::json::object();
  entry["path"] = path;
  if (media()) {
    entry["content_type"] = std::string(content_type);
    entry["encoding"] = std::string(kBase64Encoding);
  } else {
    auto language = language_for_path(path);
    entry["language"] = language ? nlohmann::json(std::move(*language)) : nlohmann::json(nullptr);
  }
  if (auto modified = entry_modified_text(*this)) entry["source_modified_at"] = std::move(*modified);
  return entry;
}

types::JsonValue UploadEntry::with_content(std::string text) const {
  nlohmann::json entry = members();
  entry["content"] = std::move(text);
  return types::JsonValue(std::move(entry));
}

std::size_t UploadEntry::serialized_len(std::size_t content_len) const {
  // The members in name order, as an object writes them; each brings the
  // comma after it, the last the closing brace.
  std::size_t n = 1;
  // With a path "a", no language, no time and an empty content (length 2), the sum is 1 + 13 + 16
  // + 11 = 41. The 4 used for a missing language is the length of null.
  const auto member = [&n](std::string_view key, std::size_t value_len) {
    n += serialized_string_len(key) + 1 + value_len + 1;
  };
  member("content", content_len);
  if (media()) {
    member("content_type", serialized_string_len(content_type));
    member("encoding", serialized_string_len(kBase64Encoding));
  } else {
    const auto language = language_for_path(path);
    member("language", language ? serialized_string_len(*language) : 4);
  }
  member("path", serialized_string_len(path));
  if (const auto modified = entry_modified_text(*this)) {
    member("source_modified_at", serialized_string_len(*modified));
  }
  return n;
}

// {"a":1} gives 2 for the braces, 3 for the key, 1 for the colon and 1 for the value, 7 in all. A
// value that is no object is written out for its length.
std::size_t ingest_entry_serialized_len(const nlohmann::json& entry) {
  if (!entry.is_object()) return types::json::dump(entry).size();
  std::size_t n = 2;
  bool first = true;
  for (const auto& [key, value] : entry.items()) {
    if (!first) ++n;
    first = false;
    n += serialized_string_len(key) + 1 + serialized_member_value_len(value);
  }
  return n;
}

std::size_t ingest_text_serialized_len(std::string_view text) {
  return serialized_string_len(text);
}

std::optional<std::size_t> ingest_utf8_text_serialized_len(std::string_view text) {
  return serialized_string_len_as<true>(text);
}

// The entry must not hold "content" yet, or it would be counted twice. The comma is added only
// when a member stands before it.
std::size_t ingest_entry_serialized_len_with_content(const nlohmann::json& entry,
                                                     std::size_t content_len) {
  const std::size_t separator = entry.empty() ? 0 : 1;
  return ingest_entry_serialized_len(entry) + separator + serialized_string_len("content") + 1 +
         content_len;
}

// Each entry ends up either in `entries` or in `deferred_paths`. The input values are not changed;
// a compacted entry is a new object.
CompactedIngestPayload compact_oversized_ingest_payload(std::span<const types::JsonValue> entries,
                                                        std::span<const std::size_t> known) {
  CompactedIngestPayload payload;
  payload.entries.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const nlohmann::json& entry = entries[i].get();
    // An oversized file is most of a megabyte or more, measured already
    // where its bytes were read.
    const std::size_t measured = i < known.size() ? known[i] : ingest_entry_serialized_len(entry);
    if (measured <= kIngestEntryLimit) {
      payload.entries.push_back(&entry);
      continue;
    }
    const std::string* path = types::json_string_member(entry, "path");
    std::string label(path ? std::string_view(*path) : kUnknownPath);
    const std::string* content = types::json_string_member(entry, "content");
    const bool binary = types::json_string_member(entry, "encoding") != nullptr;
    // Base64 text cut up and joined with plain headings would no longer decode, so an encoded
    // entry is deferred whole. So is one without the path or the content that the rebuilt text is
    // made from.
    if (!entry.is_object() || binary || path == nullptr || content == nullptr) {
      defer_entry(payload, std::move(label), measured);
      continue;
    }
    const std::string* language_text = types::json_string_member(entry, "language");
    const std::optional<std::string_view> language =
        language_text ? std::optional<std::string_view>(*language_text) : std::nullopt;

    nlohmann::json compacted = nlohmann::json::object();
    // Skipping "content" here avoids copying the large text only to replace it.
    for (const auto& [key, value] : entry.items()) {
      if (key != "content") compacted[key] = value;
    }
    const std::size_t rest = ingest_entry_serialized_len(compacted);
    // Guards the unsigned subtraction. Other members of 916,480 bytes or more leave 1,024 or less,
    // and the entry is deferred; past that check the text has a budget of at least one byte.
    const std::size_t available = rest < kIngestEntryLimit ? kIngestEntryLimit - rest : 0;
    if (available <= kContentReserve) {
      defer_entry(payload, std::move(label), measured);
      continue;
    }
    std::string text = compacted_content(*path, language, *content, available - kContentReserve);
    // The rest measured above, the new content once: the caller keeps its
    // measure too.
    const std::size_t content_len = serialized_string_len(text);
    // Has to run before "content" is set, because this measure adds that member itself. The text
    // was measured above for a like reason: the next line moves it away.
    const std::size_t now = ingest_entry_serialized_len_with_content(compacted, content_len);
    compacted["content"] = std::move(text);
    // Escapes can still carry the entry over the limit, as every line feed in the text takes two
    // bytes in JSON.
    if (now > kIngestEntryLimit) {
      defer_entry(payload, std::move(label), measured);
      continue;
    }
    spdlog::debug("Compacted oversized file payload during ingest: {} ({} -> {} bytes serialized)",
                  label, measured, now);
    payload.owned.emplace_back(std::move(compacted));
    payload.owned_content_lengths.push_back(content_len);
    payload.entries.push_back(&payload.owned.back().get());
    ++payload.compacted_count;
  }
  return payload;
}

// With a budget of 10, "abc\ndefghijkl" is cut at 3. The line feed is then first in the tail,
// below 5, so the result is "defghijkl".
std::string_view line_aligned_suffix(std::string_view text, std::size_t budget) {
  if (budget >= text.size()) return text;
  std::size_t start = text.size() - budget;
  if (budget > 0) start = boundary_at_or_above(text, start);
  const std::string_view tail = text.substr(start);
  const std::size_t lf = tail.find('\n');
  if (lf != std::string_view::npos && lf < tail.size() / 2) return tail.substr(lf + 1);
  return tail;
}

// Apart from public items, only the start of the line is looked at, so an indented line has to be
// trimmed first.
bool is_symbol_definition_line(std::string_view line, std::optional<std::string_view> language) {
  static constexpr std::array<std::string_view, 4> kComments = {"//", "#", "/*", "*"};
  // The closing space keeps words such as "fnord" or "types" from passing as definitions.
  static constexpr std::array<std::string_view, 22> kStarts = {
      "fn ",          "async fn ",        "struct ",           "enum ",
      "trait ",       "impl ",            "type ",             "const ",
      "static ",      "class ",           "interface ",        "function ",
      "async function ", "export function ", "export async function ", "export const ",
      "export class ", "export interface ", "export type ",     "def ",
      "module ",      "macro_rules!"};
  static constexpr std::array<std::string_view, 3> kPublic = {"pub ", "pub(crate) ",
                                                              "pub(super) "};
  static constexpr std::array<std::string_view, 8> kPublicItems = {
      " fn ", " struct ", " enum ", " trait ", " impl ", " type ", " const ", " mod "};
  static constexpr std::array<std::string_view, 4> kScriptStarts = {"export default ",
                                                                    "export {", "const ", "let "};
  if (starts_with_any(line, kComments)) return false;
  if (starts_with_any(line, kStarts)) return true;
  // Other words may stand between: "pub async fn run()" holds " fn " and counts, while "pub use x"
  // holds none of the items.
  if (starts_with_any(line, kPublic) && types::contains_any(line, kPublicItems)) return true;
  // These starts count for the named languages alone: "let x = 1" is a definition in typescript,
  // but not when the language is absent or another one.
  if (language && (*language == "typescript" || *language == "javascript" ||
                   *language == "typescriptreact")) {
    return starts_with_any(line, kScriptStarts);
  }
  return false;
}

}  // namespace qx::client
