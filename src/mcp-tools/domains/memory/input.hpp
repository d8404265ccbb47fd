// The `memory` tool's input record: one flat record of 66 fields on which
// the dispatcher routes, declared once; its decoder, the published schema
// and the presence checks the actions run before any request.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/schema.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

using OptText = std::optional<std::string>;
using ValueList = ListOrJsonString<types::JsonValue>;
using TextList = ListOrJsonString<std::string>;

// Declaration order is the order of the array form (66 elements). Every
// field but `action` may be absent; JSON null counts as absent. Texts are
// kept exactly as sent (no trimming); no enumeration is checked here.
struct MemoryInput {
  std::string action;
  OptText query;
  OptText scope;
  OptText workspace_id;
  OptText project_id;
  OptText target_project;
  std::optional<std::int64_t> limit;
  OptText node_type;
  OptText node_id;
  OptText title;
  OptText content;
  OptText event_type;
  OptText event_id;
  std::optional<bool> delete_all;
  std::optional<types::JsonValue> metadata;
  ValueList events;
  OptText new_content;
  OptText reason;
  OptText category;
  OptText sort;
  OptText status;
  OptText since;
  std::optional<std::int64_t> offset;
  OptText source;
  OptText rationale;
  ValueList alternatives;
  std::optional<double> confidence;
  OptText supersedes;
  OptText decision_id;
  OptText decision_action;
  OptText successor_id;
  OptText task_id;
  OptText description;
  OptText priority;
  OptText task_status;
  OptText plan_id;
  OptText plan_step_id;
  TextList tags;
  OptText blocked_reason;
  ValueList code_refs;
  TextList task_ids;
  std::optional<std::int64_t> order;
  OptText todo_id;
  OptText todo_priority;
  OptText todo_status;
  OptText due_at;
  std::optional<bool> clear_due_at;
  OptText created_after;
  OptText created_before;
  OptText updated_after;
  OptText updated_before;
  OptText due_after;
  OptText due_before;
  OptText completed_after;
  OptText completed_before;
  OptText diagram_id;
  OptText diagram_type;
  OptText doc_id;
  OptText doc_type;
  ValueList milestones;
  OptText transcript_id;
  OptText session_id;
  OptText client_name;
  OptText started_after;
  OptText started_before;
  std::optional<bool> is_personal;
};
const types::json::Record& describe(const MemoryInput*);

inline constexpr std::size_t MEMORY_INPUT_FIELD_COUNT = 66;

// The words the schema announces (the decoder checks none of them).
extern const std::span<const std::string_view> MEMORY_SCHEMA_ACTIONS;  // 53
extern const std::span<const std::string_view> MEMORY_NODE_TYPES;      // 9
// Word lists the `memory` schema and the alias tools publish.
inline constexpr std::string_view MEMORY_EVENT_TYPES[] = {
    "decision",  "preference",        "insight",        "uncategorized",
    "note",      "general",           "manual_note",    "implementation",
    "operation", "command_execution", "file_operation", "task",
    "bug",       "feature",           "correction",     "lesson",
    "warning",   "frustration",       "conversation",   "session_snapshot",
    "standup",   "status_update",     "question",       "approval",
    "feedback",  "discovery",         "achievement",
};
inline constexpr std::string_view MEMORY_DOC_TYPES[] = {
    "roadmap",     "spec",     "runbook",   "adr",      "rfc",
    "postmortem",  "retro",    "release_notes", "playbook", "prd",
    "user_story",  "persona",  "interview", "design_spec", "critique",
    "glossary",    "oncall_schedule", "slo", "q_and_a", "changelog",
    "style_guide", "general",
};
inline constexpr std::string_view MEMORY_TASK_STATUSES[] = {"pending", "in_progress", "completed",
                                                           "blocked", "cancelled"};

// The tool's arguments (used up) decoded; a failure is the Validation error
// carrying the decoder's text.
Result<MemoryInput, types::ClientError> memory_input_from_value(nlohmann::json&& arguments);

// ---- presence checks, each the Validation error with its fixed text ----

using RequiredText = Result<std::string, types::ClientError>;

RequiredText require_node_type_for_create_node(const OptText& node_type);
RequiredText require_node_type_for_create(const OptText& node_type);
RequiredText require_title_for_create_node(const OptText& title);
RequiredText require_title_for_create(const OptText& title);
RequiredText require_query_for_search(const OptText& query);
RequiredText require_node_id(const OptText& node_id);
// The reference from `decision_id`, else `node_id`.
RequiredText require_decision_id(const OptText& decision_id, const OptText& node_id);
RequiredText require_event_type(const OptText& event_type);
RequiredText require_event_id(const OptText& event_id);
Result<std::vector<types::JsonValue>, types::ClientError> require_events_array(
    const ValueList& events);
RequiredText require_task_id(const OptText& task_id);
// Present and not blank after trimming; the text is returned as given.
RequiredText require_task_workspace(const OptText& workspace_id);
Result<std::vector<std::string>, types::ClientError> require_task_ids_array(
    const TextList& task_ids);
RequiredText require_todo_id(const OptText& todo_id);
RequiredText require_diagram_id(const OptText& diagram_id);
RequiredText require_title(const OptText& title);
RequiredText require_doc_id(const OptText& doc_id);
RequiredText require_transcript_id(const OptText& transcript_id);
Result<types::Uuid, types::ClientError> require_archive_workspace(
    const std::optional<types::Uuid>& workspace);
RequiredText require_topics_query(const OptText& query);

// Absent stays absent; otherwise trimmed and ASCII-lower-cased.
OptText lowercase_node_type_filter(const OptText& node_type);

}  // namespace qx::tools
