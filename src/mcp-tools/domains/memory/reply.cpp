/*
 * Builds the parts that memory actions put in their answers: the text with its structured value,
 * the markers of a finished write, the leading note and the parsed identifiers. Markers are
 * written into the caller's JSON value in place, and their hint texts come from a constant table
 * looked up by action name. Identifiers follow two policies: a single one that does not parse
 * becomes a validation error, while a list just loses the entries that do not parse.
 */
#include "mcp-tools/domains/memory/reply.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/display/tool_reply.hpp"

namespace qx::tools {
namespace {

// The views point at string literals, so a hint copied out of the table stays valid for the whole
// run.
struct HintRow {
  std::string_view action;
  VisibilityHint hint;
};

// Names are compared whole and case-sensitively, and an action without a row simply gets no hint.
// A new write action that should announce itself needs its own row here.
constexpr HintRow kHints[] = {
    {"create_node",
     {"Node saved successfully.",
      "Node creation is synchronous and complete when this response is returned."}},
    {"update_node",
     {"Node update completed.",
      "Node update is synchronous and complete when this response is returned."}},
    {"create_event",
     {"Event saved successfully.",
      "Event creation is synchronous and complete when this response is returned."}},
    {"update_event",
     {"Event update completed.",
      "Event update is synchronous and complete when this response is returned."}},
    {"import_batch",
     {"Event import completed.",
      "Import is synchronous and complete when this response is returned."}},
    {"create_task",
     {"Task saved successfully.",
      "Task creation is synchronous and complete when this response is returned."}},
    {"update_task",
     {"Task update completed.",
      "Task update is synchronous and complete when this response is returned."}},
    {"create_todo",
     {"Todo saved successfully.",
      "Todo creation is synchronous and complete when this response is returned."}},
    {"update_todo",
     {"Todo update completed.",
      "Todo update is synchronous and complete when this response is returned."}},
    {"create_diagram",
     {"Diagram saved successfully.",
      "Diagram creation is synchronous and complete when this response is returned."}},
    {"update_diagram",
     {"Diagram update completed.",
      "Diagram update is synchronous and complete when this response is returned."}},
    {"create_doc",
     {"Doc saved successfully.",
      "Doc creation is synchronous and complete when this response is returned."}},
    {"update_doc",
     {"Doc update completed.",
      "Doc update is synchronous and complete when this response is returned."}},
    {"create_roadmap",
     {"Roadmap saved successfully.",
      "If this operation takes time, provide an in-progress update before running it."}},
};

// Whatever made the parse fail, the caller's fixed message is what goes out, so the reply names
// the refused argument.
Result<types::Uuid, types::ClientError> parse_id_or(std::string_view text,
                                                    std::string_view message) {
  auto id = types::Uuid::parse(text);
  if (!id) {
    return err(types::ClientError(types::ClientError::Validation{std::string(message)}));
  }
  return *id;
}

}  // namespace

types::ToolResult tool_result_text_with_structured(std::string_view text, nlohmann::json value) {
  return tool_result_from_text_and_json(std::string(text), std::move(value));
}

std::optional<VisibilityHint> user_visibility_hint_for(std::string_view action) {
  for (const HintRow& row : kHints) {
    if (row.action == action) return row.hint;
  }
  return std::nullopt;
}

void add_operation_status(nlohmann::json& value, std::string_view action) {
  // Without this check a null value would turn into an object on the first keyed write, and an
  // array or string would throw.
  if (!value.is_object()) return;
  // Both inner pairs start with a string, so nlohmann reads the braces as an object and not as an
  // array.
  value["operation_status"] = {{"operation", action}, {"state", "completed"}};
}

void add_completion_markers(nlohmann::json& value, std::string_view action) {
  // Checked here as well because the hint below is written directly into the value.
  if (!value.is_object()) return;
  add_operation_status(value, action);
  if (const auto hint = user_visibility_hint_for(action)) {
    value["user_visibility_hint"] = {{"announce_now", hint->announce_now}, {"note", hint->note}};
  }
}

std::string with_leading_note(const std::optional<std::string>& note, std::string text) {
  if (!note) return text;
  std::string out;
  // The extra 1 is the newline: a note of 2 bytes and a text of 3 reserve 6, so the appends need
  // no further allocation.
  out.reserve(note->size() + 1 + text.size());
  out += *note;
  out += '\n';
  out += text;
  return out;
}

Result<types::Uuid, types::ClientError> parse_transcript_id(std::string_view text) {
  return parse_id_or(text, "Invalid transcript_id UUID");
}

Result<types::Uuid, types::ClientError> parse_event_id(std::string_view text) {
  return parse_id_or(text, "Invalid event_id UUID");
}

std::vector<types::Uuid> parse_uuid_list(const std::vector<std::string>& texts) {
  std::vector<types::Uuid> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    // A list whose entries all fail gives an empty result and no error, and duplicates are kept.
    if (auto id = types::Uuid::parse(text)) out.push_back(*id);
  }
  return out;
}

types::Counter archive_fallback_counter() {
  types::MetricsRegistry* registry = types::metrics_registry();
  // Callers can use the returned handle without checking whether a registry exists.
  if (registry == nullptr) return {};
  return registry->counter("archive_search_vexal_fallback_total",
                           {{"source", "memory_search_archive"}});
}

}  // namespace qx::tools
