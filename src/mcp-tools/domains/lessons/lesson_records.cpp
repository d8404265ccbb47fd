/*
 * Reads lesson fields from JSON records that may hold them in several places. The readers try the
 * record's own member first and, depending on the field, its metadata, its tags and then marked
 * parts of `content`, ending in a default or nullopt. collect_tags, labelled_field and
 * prevention_section do the shared gathering and parsing. The remaining functions recognise lesson
 * records, rank severities, shorten snippets and build the warm cache key for a lessons query.
 */
#include "mcp-tools/domains/lessons/lesson_records.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools::lesson_records {

namespace {

using nlohmann::json;

const std::string* lr_string(const json& record, std::string_view key) {
  return types::json_string_member(record, key);
}

const std::string* lr_metadata_string(const json& record, std::string_view key) {
  const json* metadata = types::json_member(record, "metadata");
  return metadata ? types::json_string_member(*metadata, key) : nullptr;
}

bool lr_blank(std::string_view text) { return types::trim_white_space(text).empty(); }

bool lr_reads_lesson(const json* value) {
  return value != nullptr && value->is_string() &&
         types::ascii_lowercase(value->get_ref<const std::string&>()) == "lesson";
}

// Only tags are checked against this list. A category from the record, its metadata or a label in
// `content` is returned whatever it says.
constexpr std::array<std::string_view, 5> kLessonCategories = {
    "workflow", "code_quality", "verification", "communication", "project_specific"};

}  // namespace

std::vector<json> extract_result_items(const json& value) {
  if (value.is_array()) return std::vector<json>(value.begin(), value.end());
  if (!value.is_object()) return {};
  for (const auto key : {"results", "items"}) {
    // A `results` member that is not an array is passed over for `items`, and `data` is unwrapped
    // only when neither holds an array.
    const json* list = types::json_member(value, key);
    if (list && list->is_array()) return std::vector<json>(list->begin(), list->end());
  }
  if (const json* data = types::json_member(value, "data")) return extract_result_items(*data);
  return {};
}

std::string lesson_title(const json& record) {
  if (record.is_object()) {
    const json* found = types::json_member(record, "title");
    // The summary stands in only for a title that is not found. A title that is found but is not a
    // text leads on to the headings in `content`.
    if (!found) found = types::json_member(record, "summary");
    if (found && found->is_string()) return found->get<std::string>();
    if (const std::string* content = lr_string(record, "content")) {
      std::string_view rest = *content;
      for (;;) {
        const auto end = rest.find('\n');
        const std::string_view line = types::trim_white_space(rest.substr(0, end));
        if (line.starts_with("## ")) return std::string(types::trim_white_space(line.substr(3)));
        // Must leave before the prefix is removed: for the last line end + 1 would wrap to 0,
        // remove nothing and loop forever.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
    }
  }
  return "Untitled lesson";
}

// The word is returned as found, without checking or case folding; severity_rank copes with both.
std::string lesson_severity(const json& record) {
  if (const std::string* s = lr_string(record, "severity")) return *s;
  if (const std::string* s = lr_metadata_string(record, "severity")) return *s;
  for (const std::string& tag : collect_tags(record)) {
    // The prefix is nine characters long, so "severity:high" gives "high".
    if (tag.starts_with("severity:")) return tag.substr(9);
  }
  if (const std::string* content = lr_string(record, "content")) {
    if (auto labelled = labelled_field(*content, "Severity")) return *labelled;
  }
  return "medium";
}

std::optional<std::string> lesson_category(const json& record) {
  if (const std::string* s = lr_string(record, "category")) return *s;
  if (const std::string* s = lr_metadata_string(record, "category")) return *s;
  // The first tag that is a known category wins, and collect_tags puts the record's own tags ahead
  // of the metadata's.
  for (const std::string& tag : collect_tags(record)) {
    for (const auto category : kLessonCategories) {
      if (tag == category) return tag;
    }
  }
  if (const std::string* content = lr_string(record, "content")) {
    return labelled_field(*content, "Category");
  }
  return std::nullopt;
}

// Blank values are passed over here, unlike in lesson_severity and lesson_category, where a text
// member wins even when empty.
std::optional<std::string> lesson_prevention(const json& record) {
  if (const std::string* s = lr_string(record, "prevention"); s && !lr_blank(*s)) return *s;
  if (const std::string* s = lr_metadata_string(record, "prevention"); s && !lr_blank(*s)) {
    return *s;
  }
  if (const std::string* content = lr_string(record, "content")) {
    return prevention_section(*content);
  }
  return std::nullopt;
}

// Unknown words rank as 1, level with "medium", which is also the default of lesson_severity. Case
// is ignored but spaces are not, so " high" ranks 1 instead of 2.
int severity_rank(std::string_view severity) {
  const std::string word = types::ascii_lowercase(severity);
  if (word == "low") return 0;
  if (word == "high") return 2;
  if (word == "critical") return 3;
  return 1;
}

bool is_lesson_record(const json& record) {
  if (!record.is_object()) return false;
  const json* kind = types::json_member(record, "node_type");
  // `type` is looked at only when no `node_type` is found, so a record with another node type
  // needs a different sign of being a lesson.
  if (!kind) kind = types::json_member(record, "type");
  if (lr_reads_lesson(kind)) return true;
  if (const json* metadata = types::json_member(record, "metadata")) {
    if (lr_reads_lesson(types::json_member(*metadata, "original_type"))) return true;
  }
  for (const std::string& tag : collect_tags(record)) {
    if (tag == "lesson" || tag == "lesson_system") return true;
  }
  // Last resort for records without any marker: both headings must appear, as one alone does not
  // make a lesson.
  const std::string* content = lr_string(record, "content");
  return content && content->find("### Prevention") != std::string::npos &&
         content->find("### Trigger") != std::string::npos;
}

// Own tags come before metadata tags, and the readers that take the first match rely on that
// order. Entries that are not texts are dropped and duplicates are kept.
std::vector<std::string> collect_tags(const json& record) {
  std::vector<std::string> out;
  const auto take = [&out](const json* tags) {
    if (!tags || !tags->is_array()) return;
    for (const json& tag : *tags) {
      if (tag.is_string()) out.push_back(tag.get<std::string>());
    }
  };
  if (!record.is_object()) return out;
  take(types::json_member(record, "tags"));
  if (const json* metadata = types::json_member(record, "metadata")) {
    take(types::json_member(*metadata, "tags"));
  }
  return out;
}

std::optional<std::string> prevention_section(std::string_view content) {
  constexpr std::string_view kHeading = "### Prevention";
  const auto at = content.find(kHeading);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view body = content.substr(at + kHeading.size());
  // Without a further heading find gives npos, and substr then keeps the whole rest, so the last
  // section needs no branch of its own.
  body = body.substr(0, body.find("\n### "));
  body = types::trim_white_space(body);
  if (body.empty()) return std::nullopt;
  return std::string(body);
}

// With label "Category", the line "**Category:** workflow" gives "workflow". The marker is matched
// with its exact case, only its first occurrence is tried, and the value ends with the line.
std::optional<std::string> labelled_field(std::string_view content, std::string_view label) {
  const std::string marker = "**" + std::string(label) + ":**";
  const auto at = content.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = content.substr(at + marker.size());
  rest = rest.substr(0, rest.find('\n'));
  if (rest.ends_with('\r')) rest.remove_suffix(1);
  rest = types::trim_white_space(rest);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> memory_item_kind(const json& record) {
  for (const auto key : {"node_type", "type", "event_type", "kind"}) {
    // The key outranks the place: a `node_type` in the metadata wins over the record's own `type`.
    for (const std::string* value : {lr_string(record, key), lr_metadata_string(record, key)}) {
      if (value && !lr_blank(*value)) return std::string(types::trim_white_space(*value));
    }
  }
  return std::nullopt;
}

// Each line feed becomes one space, so a blank line between paragraphs leaves two.
std::string normalize_snippet(std::string_view text) {
  std::string out(types::trim_white_space(text));
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  // Exactly 1000 characters pass unchanged; 1001 are cut to 1000 and get the three dots, so a
  // result has at most 1003.
  if (types::count_scalar_values(out) > 1000) out = types::take_first_chars(out, 1000) + "...";
  return out;
}

std::string lessons_warm_cache_key(const types::Uuid& workspace_id,
                                   const std::optional<std::string>& user_scope,
                                   const std::optional<types::Uuid>& project_id,
                                   const std::optional<std::string>& query) {
  // The "lessons:" prefix belongs to the part of the key that names the query. An absent query is
  // passed on as nullopt, distinct from an empty text, and a present one is only viewed, not
  // copied, for the call.
  return scoped_warm_cache_key(
      workspace_id, user_scope, project_id,
      "lessons:" + query_hash_or_all(query ? std::optional<std::string_view>(*query)
                                           : std::nullopt));
}

}  // namespace qx::tools::lesson_records
