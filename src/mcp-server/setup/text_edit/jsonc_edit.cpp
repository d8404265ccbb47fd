/*
 * Edits JSON with comments as text, so that what does not change keeps its bytes. A scan finds the
 * byte spans of an object's members, and each edit replaces, inserts or erases one span and
 * returns new text. Since that shifts later offsets, the next step scans again. Values that
 * changed in part are edited recursively: a nested object's slice is scanned just like a whole
 * file, and array elements are matched between old and new first. An edit that would lose a
 * comment is refused, and the first error ends the whole replacement without returning partial
 * text.
 */
#include "mcp-server/setup/text_edit/jsonc_edit.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "mcp-server/setup/text_edit/json_layout.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

// `open` is the offset of the opening quote, and the result lies one past the closing one. A
// backslash skips the character after it, so in `"a\"b"` the quote at 3 is passed over, the one at
// 5 closes, and 6 is returned.
Result<std::size_t, std::string> string_literal_end(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return qx::err(std::string("unterminated string literal"));
}

namespace {

bool scanner_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The four characters JSON itself counts as white space; unlike the scanner's set, form feed is
// not among them.
bool comma_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view without_mark(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size()) : text;
}

// The character that starts at `at`, whole: the messages quote what the
// user sees, not a lone byte of it.
std::string character_at(std::string_view text, std::size_t at) {
  // The lead byte gives the length of the UTF-8 sequence: 0xC3 means two bytes, 0xE2 three.
  // `substr` shortens a sequence cut off by the end of the text.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return std::string(text.substr(at, length));
}

// Runs on text already freed of comments, since one between the comma and its bracket would hide
// the bracket. `[1, ]` becomes `[1 ]`, while `[1,,]` loses only its second comma and still fails
// to parse.
std::string drop_trailing_commas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      // The escaped character is copied with its backslash, so an escaped quote does not end the
      // string.
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') in_string = true;
    if (c == ',') {
      std::size_t next = i + 1;
      while (next < text.size() && comma_white_space(text[next])) ++next;
      if (next < text.size() && (text[next] == ']' || text[next] == '}')) continue;
    }
    out += c;
  }
  return out;
}

// Keeps a stack of the closers still due and ends when the outermost one is met: `{"a":[1]}` from
// 0 gives 9. Strings and comments are jumped whole, so brackets inside them do not count. Commas
// and the values between brackets go unchecked here; the full parse that ends the top-level scan
// covers them.
Result<std::size_t, std::string> bracket_value_end(std::string_view text, std::size_t start) {
  std::vector<char> closers;
  std::size_t i = start;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      auto end = string_literal_end(text, i);
      if (!end) return qx::err(std::move(end.error()));
      i = *end;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
      auto after = skip_jsonc_trivia(text, i);
      if (!after) return qx::err(std::move(after.error()));
      i = *after;
      continue;
    }
    if (c == '[' || c == '{') {
      closers.push_back(c == '[' ? ']' : '}');
    } else if (c == ']' || c == '}') {
      if (closers.empty()) {
        return qx::err("unexpected closing delimiter at offset " + std::to_string(i));
      }
      if (closers.back() != c) {
        return qx::err("mismatched closing delimiter '" + std::string(1, c) + "' at offset " +
                       std::to_string(i) + " (expected '" + std::string(1, closers.back()) + "')");
      }
      closers.pop_back();
      if (closers.empty()) return i + 1;
    }
    ++i;
  }
  return qx::err(std::string("unterminated object or array"));
}

std::size_t scalar_end(std::string_view text, std::size_t start) {
  std::size_t i = start;
  while (i < text.size()) {
    const char c = text[i];
    if (scanner_white_space(c) || c == ',' || c == ']' || c == '}') break;
    if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) break;
    ++i;
  }
  return i;
}

// `start` must lie inside the text, as the first byte picks the way to the end; callers check this
// before the call.
Result<std::size_t, std::string> value_end(std::string_view text, std::size_t start) {
  const char first = text[start];
  if (first == '"') return string_literal_end(text, start);
  if (first == '[' || first == '{') return bracket_value_end(text, start);
  const std::size_t end = scalar_end(text, start);
  // A scalar of no length means a delimiter stands where a value is due, as in `{"a":,}`.
  if (end == start) return qx::err(std::string("empty value"));
  return end;
}

// The decoded key of the literal [open, end), which must be one JSON string.
Result<std::string, std::string> decode_key(std::string_view text, std::size_t open,
                                            std::size_t end) {
  const std::string_view literal = text.substr(open, end - open);
  if (!types::valid_utf8(literal))
    return qx::err(std::string("stream did not contain valid UTF-8"));
  auto parsed = types::parse_json(literal);
  if (!parsed || !parsed->is_string()) {
    return qx::err("invalid JSON object key at offset " + std::to_string(open));
  }
  return parsed->get<std::string>();
}

// The pointer leads into `scan.entries` and holds only while that scan lives and its vector does
// not grow.
const TopLevelEntry* entry_named(const TopLevelScan& scan, std::string_view key) {
  for (const TopLevelEntry& entry : scan.entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

Result<std::string, std::string> set_member(std::string text, const std::string& key,
                                            const nlohmann::json& value, const JsonLayout& layout) {
  // Scanned afresh on each call, because an earlier edit may have moved the offsets.
  auto scan = scan_jsonc_top_level(text);
  if (!scan) return qx::err(std::move(scan.error()));
  const TopLevelEntry* entry = entry_named(*scan, key);
  if (entry == nullptr) return insert_member(text, *scan, key, value, layout);

  // Only the value's own span is replaced, so comments before or after it survive and just those
  // inside it force a refusal.
  auto commented = span_has_comment(text, entry->value_start, entry->value_end);
  if (!commented) return qx::err(std::move(commented.error()));
  if (*commented) {
    return qx::err("refusing to replace top-level key '" + key +
                   "' because its value contains comments that cannot be preserved safely");
  }
  // Further lines of the value align with the key's line. A key that shares its line has no
  // indentation of its own, so one unit is used.
  auto rendered =
      block_text(value, own_line_indentation(text, entry->key_start).value_or(layout.unit), layout);
  if (!rendered) return rendered;
  text.replace(entry->value_start, entry->value_end - entry->value_start, *rendered);
  return text;
}

// Takes out the key, its value and one comma, but leaves the white space and comments around them.
// A missing key leaves the text as it was.
Result<std::string, std::string> remove_member(std::string text, const std::string& key) {
  auto scan = scan_jsonc_top_level(text);
  if (!scan) return qx::err(std::move(scan.error()));
  const auto found = std::find_if(scan->entries.begin(), scan->entries.end(),
                                  [&](const TopLevelEntry& entry) { return entry.key == key; });
  if (found == scan->entries.end()) return text;
  const TopLevelEntry& entry = *found;
  auto commented = span_has_comment(text, entry.key_start, entry.value_end);
  if (!commented) return qx::err(std::move(commented.error()));
  if (*commented) {
    return qx::err("refusing to remove top-level key '" + key +
                   "' because its key or value contains comments that cannot be preserved "
                   "safely");
  }
  auto after = skip_jsonc_trivia(text, entry.value_end);
  if (!after) return qx::err(std::move(after.error()));
  // The comma after the value goes first: it stands later in the text, so the entry's offsets stay
  // right. For `a` in `{"a":1,"b":2}` offset 6 is erased, then 1 to 6, leaving `{"b":2}`.
  if (*after < text.size() && text[*after] == ',') {
    text.erase(*after, 1);
    text.erase(entry.key_start, entry.value_end - entry.key_start);
    return text;
  }
  // The last member without a trailing comma must take the comma before it along, or a trailing
  // comma would appear in a file that had none. For `b` in `{"a":1,"b":2}` the span 7 to 12 goes
  // first, then the comma at 6, giving `{"a":1}`.
  if (found != scan->entries.begin()) {
    auto previous_after = skip_jsonc_trivia(text, std::prev(found)->value_end);
    if (!previous_after) return qx::err(std::move(previous_after.error()));
    if (*previous_after >= text.size() || text[*previous_after] != ',') {
      return qx::err("could not find the delimiter before top-level key '" + key + "'");
    }
    text.erase(entry.key_start, entry.value_end - entry.key_start);
    text.erase(*previous_after, 1);
    return text;
  }
  text.erase(entry.key_start, entry.value_end - entry.key_start);
  return text;
}

// The member `key` out of the object text, with the separator and the line
// between it and its neighbour, so that the text reads as if it had never
// been added; a comment in that span refuses.
Result<std::string, std::string> remove_member_with_its_line(std::string text,
                                                             const std::string& key) {
  auto scan = scan_jsonc_top_level(text);
  if (!scan) return qx::err(std::move(scan.error()));
  const auto& entries = scan->entries;
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const TopLevelEntry& entry) { return entry.key == key; });
  if (found == entries.end()) return text;
  std::size_t from = found->key_start;
  std::size_t to = found->value_end;
  // With a follower, the span runs from this key to the next, so `b` leaves `{"a":1, "b":2,
  // "c":3}` as `{"a":1, "c":3}`. The last member goes from the end of its predecessor instead,
  // which leaves a trailing comma of its own in place.
  if (std::next(found) != entries.end()) {
    to = std::next(found)->key_start;
  } else if (found != entries.begin()) {
    from = std::prev(found)->value_end;
  } else {
    return remove_member(std::move(text), key);
  }
  auto commented = span_has_comment(text, from, to);
  if (!commented) return qx::err(std::move(commented.error()));
  if (*commented) {
    return qx::err("refusing to remove key '" + key +
                   "' because comments around it cannot be preserved safely");
  }
  text.erase(from, to - from);
  return text;
}

// Two values of which the new one is better reached by editing the text of
// the old one than by writing it afresh: arrays with elements on both
// sides, or objects that keep a member (an object left without any would
// lose the layout its new members take after).
bool editable_in_place(const nlohmann::json& before, const nlohmann::json& after) {
  if (before.is_array() && after.is_array()) return !before.empty() && !after.empty();
  if (!before.is_object() || !after.is_object()) return false;
  return std::any_of(before.items().begin(), before.items().end(),
                     [&](const auto& member) { return after.contains(member.key()); });
}

// Declared ahead because the calls form a circle: a value leads to its members or elements, and
// those lead back to their values.
Result<std::string, std::string> edit_value_in_place(std::string text, const nlohmann::json& before,
                                                     const nlohmann::json& after,
                                                     const JsonLayout& layout);

// The value of member `key` in the object text, edited in place.
Result<std::string, std::string> edit_member_in_place(std::string text, const std::string& key,
                                                      const nlohmann::json& before,
                                                      const nlohmann::json& after,
                                                      const JsonLayout& layout) {
  auto scan = scan_jsonc_top_level(text);
  if (!scan) return qx::err(std::move(scan.error()));
  const TopLevelEntry* entry = entry_named(*scan, key);
  if (entry == nullptr) return set_member(std::move(text), key, after, layout);
  const std::size_t length = entry->value_end - entry->value_start;
  // The slice opens with the value's own bracket, so a nested object scans like a top-level one.
  // The edit works on a copy, so the entry's offsets still fit `text` when the result is put back.
  auto edited = edit_value_in_place(text.substr(entry->value_start, length), before, after, layout);
  if (!edited) return edited;
  text.replace(entry->value_start, length, *edited);
  return text;
}

// The object text `text` (as read, parsing to `before`) edited into `after`.
Result<std::string, std::string> edit_object_members(std::string text, const nlohmann::json& before,
                                                     const nlohmann::json& after,
                                                     const JsonLayout& layout) {
  // Removals come before additions, so a new member takes its layout from one that stays. At least
  // one old member does stay, as editable_in_place requires.
  for (const auto& [key, value] : before.items()) {
    if (after.contains(key)) continue;
    auto edited = remove_member_with_its_line(std::move(text), key);
    if (!edited) return edited;
    text = std::move(*edited);
  }
  for (const auto& [key, value] : after.items()) {
    const auto old = before.find(key);
    // An equal value is skipped and keeps its bytes, including comments and its own spacing.
    if (old != before.end() && *old == value) continue;
    auto edited = old != before.end() && editable_in_place(*old, value)
                      ? edit_member_in_place(std::move(text), key, *old, value, layout)
                      : set_member(std::move(text), key, value, layout);
    if (!edited) return edited;
    text = std::move(*edited);
  }
  return text;
}

// Offsets into the array's text, `end` being one past the element's last byte.
struct ArrayElement {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The elements of the array text `text`, which opens with its bracket.
Result<std::vector<ArrayElement>, std::string> scan_jsonc_array(std::string_view text) {
  std::vector<ArrayElement> elements;
  // Offset 1 is just past the opening bracket.
  auto at = skip_jsonc_trivia(text, 1);
  if (!at) return qx::err(std::move(at.error()));
  std::size_t i = *at;
  while (i < text.size() && text[i] != ']') {
    auto end = value_end(text, i);
    if (!end) return qx::err(std::move(end.error()));
    elements.push_back({i, *end});
    auto after = skip_jsonc_trivia(text, *end);
    if (!after) return qx::err(std::move(after.error()));
    i = *after;
    // After a comma the loop may meet `]` at once, so a trailing comma is accepted; a second comma
    // fails as an empty value.
    if (i < text.size() && text[i] == ',') {
      auto next = skip_jsonc_trivia(text, i + 1);
      if (!next) return qx::err(std::move(next.error()));
      i = *next;
    } else if (i < text.size() && text[i] != ']') {
      return qx::err("expected ',' or ']' after an array element at offset " + std::to_string(i));
    }
  }
  if (i >= text.size()) return qx::err(std::string("unterminated array"));
  return elements;
}

// Which element of `before` each element of `after` is made from: an equal
// one where the two lists agree (their longest common run), else, between
// two such anchors, the one at the same place when it can be edited into
// it; none for a new element.
std::vector<std::optional<std::size_t>> element_sources(const nlohmann::json& before,
                                                        const nlohmann::json& after) {
  const std::size_t n = before.size();
  const std::size_t m = after.size();
  // `common[i][j]` is the length of the longest common subsequence of `before` from i on and
  // `after` from j on. The extra row and column of zeros stand for an exhausted list. Filling runs
  // backwards because each cell needs its neighbours at i + 1 and j + 1.
  std::vector<std::vector<std::size_t>> common(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      common[i][j] = before[i] == after[j] ? common[i + 1][j + 1] + 1
                                           : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::vector<std::optional<std::size_t>> source(m);
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t free_old = 0;
  std::size_t free_new = 0;
  // Pairs the unmatched elements left before an anchor by position, and links a pair only if the
  // old text can be edited into the new value.
  const auto pair_between = [&](std::size_t old_end, std::size_t new_end) {
    for (; free_old < old_end && free_new < new_end; ++free_old, ++free_new) {
      if (editable_in_place(before[free_old], after[free_new])) source[free_new] = free_old;
    }
  };
  // Walks the table from the front, taking equal elements as anchors. From [a,b,c] to [a,x,c], a
  // and c are anchors with sources 0 and 2; x gets source 1 if b can be edited into it, and none
  // if both are strings. Sources only rise, so no old element is used twice.
  while (i < n && j < m) {
    if (before[i] == after[j]) {
      pair_between(i, j);
      source[j] = i;
      free_old = ++i;
      free_new = ++j;
    } else if (common[i + 1][j] >= common[i][j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
  // Elements after the last anchor are paired too; without any anchor this pairs the whole lists
  // by position.
  pair_between(n, m);
  return source;
}

// The array text `text` (as read, parsing to `before`) edited into `after`:
// kept elements keep their bytes and the separators between them, edited
// ones are edited in place, new ones are laid out as the last one is.
Result<std::string, std::string> edit_array_elements(const std::string& text,
                                                     const nlohmann::json& before,
                                                     const nlohmann::json& after,
                                                     const JsonLayout& layout) {
  auto scanned = scan_jsonc_array(text);
  if (!scanned) return qx::err(std::move(scanned.error()));
  const std::vector<ArrayElement>& elements = *scanned;
  // Both later steps index the spans by position in `before`, and the layout is copied from the
  // last element, so the counts must agree and one element must exist.
  if (elements.size() != before.size() || elements.empty()) {
    return qx::err(std::string("array text does not match its parsed value"));
  }
  const auto gap = [&](std::size_t i) {  // between elements i - 1 and i
    return std::string_view(text).substr(elements[i - 1].end,
                                         elements[i].start - elements[i - 1].end);
  };
  const std::size_t first = elements.front().start;
  const SiblingLayout sibling =
      element_layout(text, elements.back().start, elements.back().end, elements.size());
  const std::string separator = "," + sibling_lead(sibling, layout);

  const std::vector<std::optional<std::size_t>> source = element_sources(before, after);
  std::vector<bool> used(elements.size(), false);
  std::vector<bool> gap_kept(elements.size(), false);
  // The bracket and whatever stands before the first element, comments included, are copied as
  // they are.
  std::string out = text.substr(0, first);
  std::optional<std::size_t> previous;
  for (std::size_t j = 0; j < after.size(); ++j) {
    const std::optional<std::size_t> from = source[j];
    if (j > 0) {
      // An old separator is reused only between two elements that were neighbours before. Dropping
      // the 2 from `[1, 2, 3]` gives sources 0 and 2, so a built separator joins them into `[1,
      // 3]`.
      if (from && previous && *from == *previous + 1) {
        out += gap(*from);
        gap_kept[*from] = true;
      } else {
        out += separator;
      }
    }
    if (!from) {
      auto added = sibling_value_text(after[j], sibling, layout);
      if (!added) return added;
      out += *added;
    } else {
      used[*from] = true;
      const ArrayElement& element = elements[*from];
      std::string slice = text.substr(element.start, element.end - element.start);
      // Equal elements are copied byte for byte; a differing one was paired as editable, and the
      // nested edit judges the comments inside it.
      if (before[*from] != after[j]) {
        auto edited = edit_value_in_place(std::move(slice), before[*from], after[j], layout);
        if (!edited) return edited;
        slice = std::move(*edited);
      }
      out += slice;
    }
    // Becomes none after a new element, so the next element also gets a built separator.
    previous = from;
  }
  // Checks what the new text left out: a dropped element or an unused separator that holds a
  // comment refuses the edit. An insertion between two elements also gives up the separator that
  // stood there.
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const bool element_lost = !used[i];
    const bool gap_lost = i > 0 && !gap_kept[i];
    auto element_commented = span_has_comment(text, elements[i].start, elements[i].end);
    auto gap_commented = i > 0 ? span_has_comment(text, elements[i - 1].end, elements[i].start)
                               : Result<bool, std::string>(false);
    if (!element_commented) return qx::err(std::move(element_commented.error()));
    if (!gap_commented) return qx::err(std::move(gap_commented.error()));
    if ((element_lost && *element_commented) || (gap_lost && *gap_commented)) {
      return qx::err(std::string(
          "refusing to edit an array whose comments around a changed element cannot be preserved "
          "safely"));
    }
  }
  // The tail after the last old element keeps a trailing comma, closing comments and the bracket,
  // even when that element was dropped.
  out.append(text, elements.back().end);
  return out;
}

Result<std::string, std::string> edit_value_in_place(std::string text, const nlohmann::json& before,
                                                     const nlohmann::json& after,
                                                     const JsonLayout& layout) {
  // Callers have passed both values through editable_in_place, so they are of one kind and
  // whatever is not an object is an array.
  if (before.is_object()) return edit_object_members(std::move(text), before, after, layout);
  return edit_array_elements(text, before, after, layout);
}

}  // namespace

// Writes two spaces a level and leaves non-ASCII characters unescaped. A string that is not valid
// UTF-8 makes the strict handler throw, which becomes the error here.
Result<std::string, std::string> to_pretty_json_line(const nlohmann::json& value) {
  try {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
  } catch (const nlohmann::json::exception& failure) {
    return qx::err(std::string(failure.what()));
  }
}

// The result serves parsing alone: removed comments shift offsets, so spans found in it would not
// fit the source text.
Result<std::string, std::string> strip_json_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[i + 1];
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      // The line feed itself is left for the next turn to copy, so lines stay apart.
      std::size_t end = text.find('\n', i);
      if (end == std::string_view::npos) end = text.size();
      // A CR before the line feed goes with the comment.
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) {
        return qx::err(std::string("Unterminated block comment in JSON-like configuration"));
      }
      out += ' ';
      for (std::size_t k = i + 2; k < close; ++k) {
        if (text[k] == '\n' || text[k] == '\r') out += text[k];
      }
      i = close + 2;
      continue;
    }
    out += c;
    ++i;
  }
  if (in_string) return qx::err(std::string("Unterminated string in JSON-like configuration"));
  return out;
}

Result<nlohmann::json, std::string> parse_json_like(std::string_view text) {
  const std::string_view rest = without_mark(text);
  if (auto strict = types::parse_json(rest)) return std::move(strict).value();
  auto stripped = strip_json_comments(rest);
  if (!stripped) return qx::err(std::move(stripped.error()));
  auto parsed = types::parse_json(drop_trailing_commas(*stripped));
  if (!parsed) return qx::err("Failed to parse JSON: " + parsed.error().to_string());
  return std::move(parsed).value();
}

// Gives the strict parser's complaint, or none for plain JSON; a leading byte-order mark alone is
// not a fault.
std::optional<std::string> strict_json_fault(std::string_view text) {
  auto strict = types::parse_json(without_mark(text));
  if (strict) return std::nullopt;
  return strict.error().to_string();
}

// Returns the first offset at or after `offset` that holds neither white space nor a comment. That
// may be the end of the text, so callers must check before reading a byte there.
Result<std::size_t, std::string> skip_jsonc_trivia(std::string_view text, std::size_t offset) {
  std::size_t i = offset;
  while (i < text.size()) {
    if (scanner_white_space(text[i])) {
      ++i;
      continue;
    }
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const std::size_t line_feed = text.find('\n', i + 2);
      i = line_feed == std::string_view::npos ? text.size() : line_feed;
      continue;
    }
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t close =
          i + 4 <= text.size() ? text.find("*/", i + 2) : std::string_view::npos;
      if (close == std::string_view::npos) {
        return qx::err("unterminated block comment at offset " + std::to_string(i));
      }
      i = close + 2;
      continue;
    }
    break;
  }
  return std::min(i, text.size());
}

// `start` must lie outside a string, as the first quote met is taken as an opening one. Strings
// are jumped, so the slashes in `"a//b"` do not count as a comment.
Result<bool, std::string> span_has_comment(std::string_view text, std::size_t start,
                                           std::size_t end) {
  std::size_t i = start;
  while (i < end && i < text.size()) {
    if (text[i] == '"') {
      auto after = string_literal_end(text, i);
      if (!after) return qx::err(std::move(after.error()));
      i = *after;
      continue;
    }
    if (text[i] == '/' && i + 1 < end && (text[i + 1] == '*' || text[i + 1] == '/')) return true;
    ++i;
  }
  return false;
}

Result<TopLevelScan, std::string> scan_jsonc_top_level(std::string_view text) {
  auto at = skip_jsonc_trivia(text, 0);
  if (!at) return qx::err(std::move(at.error()));
  // A mark stops the first skip at offset 0, so skipping restarts behind it. The offsets recorded
  // still count the mark's bytes and fit the text as passed in.
  if (text.starts_with(kByteOrderMark)) {
    at = skip_jsonc_trivia(text, kByteOrderMark.size());
    if (!at) return qx::err(std::move(at.error()));
  }
  std::size_t i = *at;
  if (i >= text.size() || text[i] != '{') {
    return qx::err(std::string("expected a JSON object at the top level"));
  }
  // Running out of text is an error here, so the loop can read `text[i]` without a check of its
  // own.
  auto skip = [&](std::size_t from) -> Result<std::size_t, std::string> {
    auto next = skip_jsonc_trivia(text, from);
    if (!next) return next;
    if (*next >= text.size()) return qx::err(std::string("unterminated top-level object"));
    return next;
  };
  auto next = skip(i + 1);
  if (!next) return qx::err(std::move(next.error()));
  i = *next;

  TopLevelScan scan;
  for (;;) {
    const char c = text[i];
    if (c == '}') break;
    if (c != '"') {
      return qx::err("unexpected byte '" + character_at(text, i) + "' at offset " +
                     std::to_string(i));
    }
    TopLevelEntry entry;
    entry.key_start = i;
    auto key_end = string_literal_end(text, i);
    if (!key_end) return qx::err(std::move(key_end.error()));
    auto key = decode_key(text, i, *key_end);
    if (!key) return qx::err(std::move(key.error()));
    // With two members of one name, an edit could not tell which span to change.
    if (entry_named(scan, *key) != nullptr) {
      return qx::err("refusing to edit a JSON object with duplicate top-level key '" + *key + "'");
    }
    entry.key = std::move(*key);
    auto colon = skip_jsonc_trivia(text, *key_end);
    if (!colon) return qx::err(std::move(colon.error()));
    if (*colon >= text.size() || text[*colon] != ':') {
      return qx::err("expected ':' after key '" + entry.key + "'");
    }
    auto value_at = skip_jsonc_trivia(text, *colon + 1);
    if (!value_at) return qx::err(std::move(value_at.error()));
    if (*value_at >= text.size()) {
      return qx::err(std::string("unexpected end of input while reading value"));
    }
    entry.value_start = *value_at;
    auto end = value_end(text, entry.value_start);
    if (!end) return qx::err(std::move(end.error()));
    entry.value_end = *end;
    scan.entries.push_back(std::move(entry));

    auto after = skip(*end);
    if (!after) return qx::err(std::move(after.error()));
    i = *after;
    // The next turn starts at a key or at the closing brace, which is how a trailing comma is
    // accepted.
    if (text[i] == ',') {
      auto following = skip(i + 1);
      if (!following) return qx::err(std::move(following.error()));
      i = *following;
      continue;
    }
    if (text[i] == '}') break;
    return qx::err("expected ',' or '}' after top-level value, found '" + character_at(text, i) +
                   "' at offset " + std::to_string(i));
  }
  scan.close_brace = i;
  auto trailing = skip_jsonc_trivia(text, i + 1);
  if (!trailing) return qx::err(std::move(trailing.error()));
  if (*trailing < text.size()) {
    return qx::err("unexpected trailing content at offset " + std::to_string(*trailing));
  }
  // The walk above checks only the outline and would let `{"a":[1 2]}` through; the full parse
  // refuses it. Each later edit that scans its input thereby also checks the text the step before
  // produced.
  auto whole = parse_json_like(text);
  if (!whole) return qx::err(std::move(whole.error()));
  if (!whole->is_object()) return qx::err(std::string("expected a JSON object at the top level"));
  return scan;
}

// `old_root` must be what `text` parses to, since the comparison with `new_root` decides which
// spans are touched. From `{"a":1,"b":2}` to a root with b as 3, only the byte of the 2 changes.
Result<std::string, std::string> replace_top_level_json_keys(
    std::string_view text, const nlohmann::json& old_root, const nlohmann::json& new_root,
    std::span<const std::string> removable_keys) {
  if (!new_root.is_object()) return qx::err(std::string("updated config is not a JSON object"));
  if (types::trim_white_space(text).empty()) return to_pretty_json_line(new_root);

  // Measured once on the text as read, so earlier edits cannot sway the layout of later ones.
  const JsonLayout layout = file_layout(text);
  std::string current(text);
  for (const auto& [key, value] : new_root.items()) {
    const nlohmann::json* old = nullptr;
    if (old_root.is_object()) {
      const auto found = old_root.find(key);
      if (found != old_root.end() && *found == value) continue;
      if (found != old_root.end()) old = &*found;
    }
    // What the user keeps inside a value that changes keeps its bytes too.
    auto edited = old != nullptr && editable_in_place(*old, value)
                      ? edit_member_in_place(std::move(current), key, *old, value, layout)
                      : set_member(std::move(current), key, value, layout);
    if (!edited) return edited;
    current = std::move(*edited);
  }
  if (!old_root.is_object()) return current;
  for (const auto& [key, value] : old_root.items()) {
    if (new_root.contains(key)) continue;
    // A key missing from the new root may be an oversight of the caller, so it is deleted only
    // when listed; otherwise the whole edit fails, including the changes made above.
    if (std::find(removable_keys.begin(), removable_keys.end(), key) == removable_keys.end()) {
      return qx::err("refusing implicit deletion of top-level key '" + key +
                     "'; use an explicit removal helper");
    }
    auto edited = remove_member(std::move(current), key);
    if (!edited) return edited;
    current = std::move(*edited);
  }
  return current;
}

}  // namespace qx::server::setup
