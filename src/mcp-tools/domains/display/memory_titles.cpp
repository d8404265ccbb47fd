/*
 * Derives a display title from a JSON item by trying sources from most to least specific, where
 * the first usable one wins. Real titles come first, then previews of longer text, then a label
 * made of type and date, and last a label made of kind and id, which always yields something. The
 * field lookups read either the item itself or its metadata object, and the tables in
 * derive_display_title fix the order of both key and level. Lengths of previews count characters,
 * while dates and ids are cut by bytes.
 */
#include "mcp-tools/domains/display/memory_titles.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::size_t kTitlePreviewChars = 80;
constexpr std::size_t kDateBytes = 10;
constexpr std::size_t kIdBytes = 8;

// Where a title field lives: the item itself or its `metadata` object.
enum class Level : bool { Top, Metadata };

// One place to look for a text; the position of an entry in a table is its priority.
struct TitleField {
  Level level;
  std::string_view key;
};

// Gives null when metadata is missing or is not an object, so callers need a single check.
const nlohmann::json* metadata_of(const nlohmann::json& item) {
  const nlohmann::json* metadata = types::json_member(item, "metadata");
  return metadata != nullptr && metadata->is_object() ? metadata : nullptr;
}

const std::string* text_field(const nlohmann::json& item, const TitleField& field) {
  if (field.level == Level::Top) return types::json_string_member(item, field.key);
  const nlohmann::json* metadata = metadata_of(item);
  return metadata == nullptr ? nullptr : types::json_string_member(*metadata, field.key);
}

// Whole characters only: a cut that would split one keeps it out.
std::string_view byte_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // The cut steps back over UTF-8 continuation bytes (10xxxxxx). If a two-byte character fills
  // bytes 9 and 10 and the limit is 10, byte 10 is a continuation byte, so the cut moves to 9 and
  // the character is left out. Reading text[end] is in range because the text is longer than the
  // limit here.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Upper-cases the first character and turns underscores into spaces: "session_start" becomes
// "Session start".
std::optional<std::string> type_label(const std::string& type) {
  if (type.empty()) return std::nullopt;
  const types::Utf8Char first = types::decode_utf8_at(type, 0);
  // A decoded length of 0 still takes one byte, so the first byte is not copied a second time by
  // the loop below.
  const std::size_t head = first.length == 0 ? 1 : first.length;
  std::string label = types::unicode_uppercase(type.substr(0, head));
  for (std::size_t i = head; i < type.size(); ++i) label.push_back(type[i] == '_' ? ' ' : type[i]);
  return label;
}

// Combines type and date: type "session_start" with a time of the form YYYY-MM-DDThh:mm gives
// "Session start (YYYY-MM-DD)". A time without a type gives "Item (YYYY-MM-DD)", and with neither
// there is no title.
std::optional<std::string> type_and_time_title(const nlohmann::json& item) {
  const std::optional<std::string> type =
      lookup_display_field(item, {"node_type", "type", "event_type", "original_type"});
  const std::optional<std::string> time =
      lookup_display_field(item, {"created_at", "timestamp", "occurred_at"});
  // The looked-up texts can be empty, since a metadata text is returned as stored; an empty type
  // therefore counts as no type, and an empty time is tested for below.
  std::optional<std::string> label = type ? type_label(*type) : std::nullopt;
  if (!label) {
    if (!time || time->empty()) return std::nullopt;
    label = "Item";
  }
  if (time && !time->empty()) {
    *label += " (" + std::string(byte_prefix(*time, kDateBytes)) + ")";
  }
  return label;
}

std::string kind_and_id_title(const nlohmann::json& item) {
  std::string kind = "hit";
  // The first key found ends the search even when its value is not a string. A numeric "kind" thus
  // leaves the default in place, and "type" is not consulted.
  for (const std::string_view key : {"kind", "type", "event_type"}) {
    const nlohmann::json* member = types::json_member(item, key);
    if (member == nullptr) continue;
    if (member->is_string()) kind = member->get<std::string>();
    break;
  }
  std::string label = kind.empty() || kind == "hit" ? std::string("Memory") : kind;

  const std::string* id = types::json_string_member(item, "id");
  // Metadata ids are read only when the item has no string "id" of its own. An empty "id" does not
  // fall back to them and leaves the label alone. With kind "event" and id "a1b2c3d4-e5f6" the
  // result is "event a1b2c3d4".
  if (id == nullptr) {
    if (const nlohmann::json* metadata = metadata_of(item)) {
      id = types::json_string_member(*metadata, "event_id");
      if (id == nullptr) id = types::json_string_member(*metadata, "transcript_id");
    }
  }
  if (id == nullptr || id->empty()) return label;
  return label + " " + std::string(byte_prefix(*id, kIdBytes));
}

}  // namespace

bool is_placeholder_title(std::string_view title) {
  const std::string word = types::ascii_lowercase(types::trim_white_space(title));
  return word.empty() || word == "unknown" || word == "untitled" || word == "no title" ||
         word == "(no title)";
}

std::string first_line_preview(std::string_view text, std::size_t max_chars) {
  const std::string_view trimmed = types::trim_white_space(text);
  std::string_view line = trimmed.substr(0, trimmed.find('\n'));
  // Drops the carriage return of a CRLF line end, which can only remain when a newline was found
  // and the line was cut short.
  if (line.size() < trimmed.size() && line.ends_with('\r')) line.remove_suffix(1);
  if (types::count_scalar_values(line) <= max_chars) return std::string(line);
  // The dots come on top of the limit: with max_chars 5, "abcdefg" becomes "abcde...", 8
  // characters long.
  return types::take_first_chars(line, max_chars) + "...";
}

std::string first_line_excerpt(std::string_view text, std::size_t max_chars) {
  constexpr std::size_t kExcerptUncutBytes = 31;
  const std::string_view trimmed = types::trim_white_space(text);
  std::string_view line = trimmed.substr(0, trimmed.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Both limits must be exceeded before a cut. With max_chars 10, a line of 20 ASCII letters stays
  // whole at 20 bytes, while one of 32 letters is cut to 10 and the dots.
  if (line.size() <= kExcerptUncutBytes || types::count_scalar_values(line) <= max_chars) {
    return std::string(line);
  }
  return types::take_first_chars(line, max_chars) + "...";
}

// The returned view points into the item's own string, so the item must outlive it and stay
// unmodified; a temporary item would leave the view dangling.
std::optional<std::string_view> find_text_field_with_metadata_fallback(
    const nlohmann::json& item, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    // Key order outranks level: the metadata text of the first key is preferred to the top-level
    // text of the second.
    for (const Level level : {Level::Top, Level::Metadata}) {
      const std::string* text = text_field(item, {level, key});
      if (text == nullptr) continue;
      const std::string_view trimmed = types::trim_white_space(*text);
      if (!trimmed.empty()) return trimmed;
    }
  }
  return std::nullopt;
}

std::optional<std::string> lookup_display_field(const nlohmann::json& item,
                                                std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (const std::string* top = text_field(item, {Level::Top, key})) {
      const std::string_view trimmed = types::trim_white_space(*top);
      if (!trimmed.empty()) return std::string(trimmed);
    }
    // A metadata text ends the search even when blank, so later keys are not tried, and it comes
    // back untrimmed. Callers must be ready for an empty string.
    if (const std::string* nested = text_field(item, {Level::Metadata, key})) return *nested;
  }
  return std::nullopt;
}

std::string derive_display_title(const nlohmann::json& item) {
  static constexpr TitleField kTitles[] = {
      {Level::Top, "title"},         {Level::Top, "summary"},
      {Level::Top, "name"},          {Level::Metadata, "title"},
      {Level::Metadata, "summary"},  {Level::Metadata, "name"},
      {Level::Metadata, "content_preview"},
  };
  static constexpr TitleField kPreviews[] = {
      {Level::Top, "content_preview"}, {Level::Metadata, "content_preview"},
      {Level::Top, "preview"},         {Level::Metadata, "preview"},
      {Level::Top, "content"},         {Level::Metadata, "content"},
      {Level::Top, "details"},         {Level::Metadata, "details"},
      {Level::Top, "description"},     {Level::Metadata, "description"},
  };
  // Anything but an object ends here, before the member lookups.
  if (!item.is_object()) return "Memory";
  for (const TitleField& field : kTitles) {
    const std::string* text = text_field(item, field);
    if (text == nullptr) continue;
    const std::string_view trimmed = types::trim_white_space(*text);
    // Placeholders are passed over like blanks: a title of "Untitled" with the summary "Fix login"
    // gives "Fix login". A hit is returned trimmed but not shortened, which also holds for the
    // metadata content_preview that closes this table.
    if (!trimmed.empty() && !is_placeholder_title(trimmed)) return std::string(trimmed);
  }
  for (const TitleField& field : kPreviews) {
    const std::string* text = text_field(item, field);
    if (text == nullptr || types::trim_white_space(*text).empty()) continue;
    // Previews are not tested for placeholders, only for blankness, and only their first line is
    // used.
    return first_line_preview(*text, kTitlePreviewChars);
  }
  if (auto title = type_and_time_title(item)) return *std::move(title);
  return kind_and_id_title(item);
}

}  // namespace qx::tools
