/*
 * Finds lessons in loosely shaped JSON replies and reads their title and prevention text.
 * lesson_items_from_reply copies out the item list, is_lesson_item judges one item, and the two
 * readers take their text from one lesson. Each reader tries its sources in a fixed order and ends
 * in a default or nullopt. Section parsing is shared with the context renderers through
 * lesson_prevention_section.
 */
#include "mcp-tools/domains/lessons/lesson_items.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-tools/domains/lessons/context_lessons.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

bool is_lesson_word(const std::string* text) {
  return text != nullptr && types::ascii_lowercase(*text) == "lesson";
}

bool tags_mark_lesson(const json& holder) {
  auto tags = holder.find("tags");
  if (tags == holder.end() || !tags->is_array()) return false;
  for (const auto& tag : *tags) {
    // A JSON value that is not a string compares unequal to a text, so mixed arrays need no type
    // check. Case counts here, unlike in is_lesson_word.
    if (tag == "lesson" || tag == "lesson_system") return true;
  }
  return false;
}

// The pointer refers into `value` and is valid only while that object lives unchanged.
const json* lesson_metadata_of(const json& value) {
  auto metadata = value.find("metadata");
  return metadata != value.end() && metadata->is_object() ? &*metadata : nullptr;
}

std::optional<std::string> lesson_heading_title(const std::string& content) {
  std::string_view rest = content;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // On the last line `end` is npos and end + 1 would wrap to 0, giving the same text again
    // without end; the empty view stops the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    const std::string_view trimmed = types::trim_white_space(line);
    if (trimmed.starts_with("## ")) return std::string(types::trim_white_space(trimmed.substr(3)));
  }
  return std::nullopt;
}

}  // namespace

std::vector<json> lesson_items_from_reply(const json& value) {
  if (value.is_array()) return std::vector<json>(value.begin(), value.end());
  if (!value.is_object()) return {};
  for (const char* key : {"results", "items"}) {
    auto it = value.find(key);
    // An empty array also ends the search, so an empty `results` hides a filled `items`.
    if (it != value.end() && it->is_array()) return std::vector<json>(it->begin(), it->end());
  }
  auto data = value.find("data");
  // The recursion unwraps nested replies: {"data":{"data":{"items":[1]}}} gives one item.
  if (data != value.end()) return lesson_items_from_reply(*data);
  return {};
}

bool is_lesson_item(const json& value) {
  if (!value.is_object()) return false;
  // A `node_type` that is present but not a text still hides `type`; the item can then qualify
  // only by metadata, tags or content.
  const std::string* kind = value.contains("node_type") ? types::json_string_member(value, "node_type")
                                                        : types::json_string_member(value, "type");
  if (is_lesson_word(kind)) return true;
  const json* metadata = lesson_metadata_of(value);
  if (metadata != nullptr && is_lesson_word(types::json_string_member(*metadata, "original_type"))) {
    return true;
  }
  if (tags_mark_lesson(value) || (metadata != nullptr && tags_mark_lesson(*metadata))) return true;
  const std::string* content = types::json_string_member(value, "content");
  return content != nullptr && content->find("### Prevention") != std::string::npos &&
         content->find("### Trigger") != std::string::npos;
}

std::string lesson_display_title(const json& lesson) {
  if (lesson.is_object()) {
    auto title = lesson.find("title");
    if (title != lesson.end() && title->is_string()) return title->get<std::string>();
    // A `title` of the wrong kind skips the summary: a null title with summary "S" and content "##
    // H" gives "H".
    if (title == lesson.end()) {
      auto summary = lesson.find("summary");
      if (summary != lesson.end() && summary->is_string()) return summary->get<std::string>();
    }
    if (const std::string* content = types::json_string_member(lesson, "content")) {
      if (auto heading = lesson_heading_title(*content)) return std::move(*heading);
    }
  }
  return "Untitled lesson";
}

std::optional<std::string> lesson_prevention_text(const json& lesson) {
  if (!lesson.is_object()) return std::nullopt;
  auto non_blank = [](const std::string* text) {
    return text != nullptr && !types::trim_white_space(*text).empty();
  };
  // Blank values fall through to the next source. The text is returned untrimmed, whereas a
  // section taken from `content` is trimmed.
  if (const std::string* own = types::json_string_member(lesson, "prevention"); non_blank(own)) {
    return *own;
  }
  if (const json* metadata = lesson_metadata_of(lesson)) {
    if (const std::string* nested = types::json_string_member(*metadata, "prevention");
        non_blank(nested)) {
      return *nested;
    }
  }
  if (const std::string* content = types::json_string_member(lesson, "content")) {
    return lesson_prevention_section(*content);
  }
  return std::nullopt;
}

}  // namespace qx::tools
