#include "mcp-tools/domains/memory/records.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kRecordDash = "\xE2\x80\x94";  // U+2014

// Returns a pointer into the record, or null when the record is no object, the member is missing
// or it is not a string.
const std::string* record_text(const nlohmann::json& record, std::string_view name) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

bool record_has(const nlohmann::json& record, std::string_view name) {
  return record.is_object() && record.contains(name);
}

// The member `first` decides when the record has it (a string or nothing);
// only without it is `second` read.
const std::string* first_present_text(const nlohmann::json& record, std::string_view first,
                                      std::string_view second) {
  if (record_has(record, first)) return record_text(record, first);
  return record_text(record, second);
}

std::string_view or_dash(const std::string* text) { return text != nullptr ? *text : kRecordDash; }

// The view points into the optional. Passing a temporary works only because the view is used up
// within the same full expression, as in the `append_line` calls below; storing the view would
// leave it dangling.
std::string_view or_dash(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : kRecordDash;
}

void append_line(std::string& out, std::string_view head, std::string_view value) {
  out += '\n';
  out += head;
  out += value;
}

// A missing body and one of white space alone both give the `when_empty` phrase; any other body is
// written trimmed.
void append_body(std::string& out, const std::string* body, std::string_view when_empty) {
  out += "\n\n";
  const std::string_view trimmed =
      body != nullptr ? types::trim_white_space(*body) : std::string_view{};
  out += trimmed.empty() ? when_empty : trimmed;
}

std::string record_head(const nlohmann::json& record) {
  const std::string* title = record_text(record, "title");
  std::string out = "**";
  out += title != nullptr ? std::string_view(*title) : std::string_view("(no title)");
  out += "**\nID: ";
  out += or_dash(record_text(record, "id"));
  return out;
}

}  // namespace

// Follows `data` members until an object holds one of the names, at most three levels down.
// {"data":{"data":{"id":"7"}}} takes two steps and gives the innermost object. The result is a
// reference into `reply`, and it need not be an object, for instance when `data` is null.
const nlohmann::json& unwrap_record_object(const nlohmann::json& reply,
                                           std::initializer_list<std::string_view> names) {
  const nlohmann::json* current = &reply;
  for (int descents = 0; descents < 3; ++descents) {
    if (!current->is_object() || current->empty()) break;
    bool holds_name = false;
    // Presence is enough, so a name whose value is null also stops the descent.
    for (std::string_view name : names) holds_name = holds_name || current->contains(name);
    if (holds_name) break;
    auto data = current->find("data");
    if (data == current->end()) break;
    current = &*data;
  }
  return *current;
}

// Unlike `first_present_text`, a member that is present but not a string does not end the search:
// the metadata is still asked.
std::optional<std::string> record_or_metadata_string(const nlohmann::json& record,
                                                     const nlohmann::json* metadata,
                                                     std::string_view name) {
  if (const std::string* text = record_text(record, name)) return *text;
  if (metadata != nullptr) {
    if (const std::string* text = record_text(*metadata, name)) return *text;
  }
  return std::nullopt;
}

std::string render_memory_event(const nlohmann::json& reply) {
  const nlohmann::json& record = unwrap_record_object(reply, {"id", "title", "content"});
  std::string out = record_head(record);
  append_line(out, "Type: ", or_dash(first_present_text(record, "event_type", "type")));
  if (const std::string* occurred = first_present_text(record, "occurred_at", "created_at"))
    append_line(out, "Occurred: ", *occurred);
  if (const std::string* updated = record_text(record, "updated_at"))
    append_line(out, "Updated: ", *updated);
  if (record.is_object()) {
    auto tags = record.find("tags");
    if (tags != record.end() && tags->is_array()) {
      std::string joined;
      // A separate flag tracks the separator because a tag may be empty: ["", "a"] gives ", a".
      // Tags that are not strings are skipped without leaving a gap, and a list that joins to
      // nothing gets no line.
      bool any = false;
      for (const auto& tag : *tags) {
        if (!tag.is_string()) continue;
        if (any) joined += ", ";
        joined += tag.get_ref<const std::string&>();
        any = true;
      }
      if (!joined.empty()) append_line(out, "Tags: ", joined);
    }
  }
  append_body(out, record_text(record, "content"), "Content is empty.");
  return out;
}

// Tasks may keep their fields in the record or in its `metadata` object, so most lines look in
// both, the record first.
std::string render_task(const nlohmann::json& reply) {
  const nlohmann::json& record =
      unwrap_record_object(reply, {"id", "title", "description", "content"});
  const nlohmann::json* metadata = nullptr;
  if (record.is_object()) {
    auto it = record.find("metadata");
    if (it != record.end() && it->is_object()) metadata = &*it;
  }
  // `task_status` is sought in both places before `status` is tried, so a `task_status` in the
  // metadata beats a `status` in the record.
  auto status = record_or_metadata_string(record, metadata, "task_status");
  if (!status) status = record_or_metadata_string(record, metadata, "status");
  std::string out = record_head(record);
  append_line(out, "Status: ", or_dash(status));
  append_line(out, "Priority: ", or_dash(record_or_metadata_string(record, metadata, "priority")));
  if (const std::string* plan = first_present_text(record, "plan_id", "parent_event_id"))
    append_line(out, "Plan: ", *plan);
  if (auto step = record_or_metadata_string(record, metadata, "plan_step_id"))
    append_line(out, "Plan step: ", *step);
  if (const std::string* created = record_text(record, "created_at"))
    append_line(out, "Created: ", *created);
  if (auto started = record_or_metadata_string(record, metadata, "started_at"))
    append_line(out, "Started: ", *started);
  if (auto completed = record_or_metadata_string(record, metadata, "completed_at"))
    append_line(out, "Completed: ", *completed);
  // A description that is a string, even an empty one, ends the search.
  const std::string* body = record_text(record, "description");
  if (body == nullptr && metadata != nullptr) body = record_text(*metadata, "description");
  // The record's `content` is the last resort, read only when neither description is a string.
  if (body == nullptr) body = record_text(record, "content");
  append_body(out, body, "Description is empty.");
  return out;
}

std::string render_todo(const nlohmann::json& reply) {
  const nlohmann::json& record = unwrap_record_object(reply, {"id", "title", "content"});
  std::string out = record_head(record);
  append_line(out, "Status: ", or_dash(first_present_text(record, "status", "todo_status")));
  append_line(out, "Priority: ", or_dash(first_present_text(record, "priority", "todo_priority")));
  if (const std::string* due = record_text(record, "due_at")) append_line(out, "Due: ", *due);
  if (const std::string* created = record_text(record, "created_at"))
    append_line(out, "Created: ", *created);
  if (const std::string* completed = record_text(record, "completed_at"))
    append_line(out, "Completed: ", *completed);
  // `content` is read only when the record has no `description` member at all.
  append_body(out, first_present_text(record, "description", "content"), "Content is empty.");
  return out;
}

}  // namespace qx::tools
