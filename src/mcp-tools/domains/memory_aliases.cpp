/*
 * Builds a set of narrow tools from one table, where a row pairs a tool name with a `memory`
 * action, display texts, a destructive flag and a schema function. build_memory_alias_tools walks
 * that table, runs the schema functions and makes MemoryAliasTool objects that share one handle.
 * When called, such a tool checks just the outer shape of its input, writes its action into the
 * arguments and forwards them. The schemas describe the fields to clients; required fields and
 * enum words are not checked in this code.
 */
#include "mcp-tools/domains/memory_aliases.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Offered by both the create and the update doc schema, so a word added here shows up in both.
// This vector, like the two below, is filled during static initialisation, so
// build_memory_alias_tools must not run from a static initialiser in another source file, where
// the lists could still be empty.
const std::vector<std::string_view> kDocTypes = {
    "roadmap",
    "spec",
    "runbook",
    "adr",
    "rfc",
    "postmortem",
    "retro",
    "release_notes",
    "playbook",
    "prd",
    "user_story",
    "persona",
    "interview",
    "design_spec",
    "critique",
    "glossary",
    "oncall_schedule",
    "slo",
    "q_and_a",
    "changelog",
    "style_guide",
    "general",
};

// Shared by task creation and task update, so the creation schema accepts "completed" or
// "cancelled" as a starting status just as it accepts "pending".
const std::vector<std::string_view> kTaskStatuses = {
    "pending", "in_progress", "completed", "blocked", "cancelled",
};

const std::vector<std::string_view> kEventTypes = {
    "decision",  "preference",        "insight",        "uncategorized",
    "note",      "general",           "manual_note",    "implementation",
    "operation", "command_execution", "file_operation", "task",
    "bug",       "feature",           "correction",     "lesson",
    "warning",   "frustration",       "conversation",   "session_snapshot",
    "standup",   "status_update",     "question",       "approval",
    "feedback",  "discovery",         "achievement",
};

// Starts a builder with nothing but the tool-level description, copied into an owned string. The
// schema functions below add their fields to it and then move it into build_object_schema, after
// which the builder must not be used again.
SchemaBuilder described(std::string_view description) {
  SchemaBuilder b;
  b.description = std::string(description);
  return b;
}

// The last argument of the string, enum and UUID helpers says whether the field is required, so
// title and content are the two a caller has to give. The boolean helper is called without such a
// flag.
json create_doc_schema() {
  SchemaBuilder b = described("Save a new doc to Quorvelantrix memory");
  schema_add_string(b, "title", "Doc title", true);
  schema_add_string(b, "content", "Doc content (markdown)", true);
  schema_add_string_enum(b, "doc_type", "Doc type", kDocTypes, false);
  schema_add_uuid(b, "workspace_id", "Workspace ID. Reuse current.", false);
  schema_add_uuid(b, "project_id", "Project ID. Reuse current.", false);
  schema_add_boolean(b, "is_personal", "Mark as personal");
  return build_object_schema(std::move(b));
}

json update_doc_schema() {
  SchemaBuilder b = described("Update an existing doc in Quorvelantrix memory");
  schema_add_string(b, "doc_id", "Doc ID", true);
  schema_add_string(b, "title", "New title (optional)", false);
  schema_add_string(b, "content", "New content (optional)", false);
  schema_add_string_enum(b, "doc_type", "New doc type (optional)", kDocTypes, false);
  return build_object_schema(std::move(b));
}

json delete_doc_schema() {
  SchemaBuilder b = described("Delete a doc from Quorvelantrix memory");
  schema_add_string(b, "doc_id", "Doc ID", true);
  return build_object_schema(std::move(b));
}

json create_task_schema() {
  SchemaBuilder b = described("Save a tracked task to Quorvelantrix memory");
  schema_add_string(b, "title", "Task title", true);
  schema_add_string(b, "description", "Concrete work, acceptance criteria, verification", false);
  schema_add_uuid(b, "plan_id", "Linked plan ID", false);
  schema_add_string(b, "plan_step_id", "Linked plan step ID", false);
  schema_add_string(b, "priority", "Priority (low|medium|high|urgent)", false);
  schema_add_string_enum(b, "task_status", "Initial status", kTaskStatuses, false);
  schema_add_uuid(b, "workspace_id", "REQUIRED. Exact workspace ID returned by init/context.",
                  true);
  schema_add_uuid(b, "project_id", "Project ID. Reuse current.", false);
  return build_object_schema(std::move(b));
}

// Two ids are required: the task and the workspace it belongs to. The remaining fields are
// optional, and the schema does not tie blocked_reason to a particular task_status; its
// description alone makes that link.
json update_task_schema() {
  SchemaBuilder b = described(
      "Update an existing task in Quorvelantrix memory. workspace_id is required; reuse the "
      "exact value returned by init/context.");
  schema_add_uuid(b, "task_id", "Task ID", true);
  schema_add_uuid(b, "workspace_id",
                  "REQUIRED. Exact workspace ID returned by init/context for the task's workspace.",
                  true);
  schema_add_uuid(b, "project_id",
                  "Project ID returned by init/context when project scope is available", false);
  schema_add_string(b, "title", "New title (optional)", false);
  schema_add_string(b, "description", "New description (optional)", false);
  schema_add_string(b, "priority", "Priority (low|medium|high|urgent)", false);
  schema_add_string_enum(b, "task_status", "New status", kTaskStatuses, false);
  schema_add_string(b, "blocked_reason", "Reason (when status=blocked)", false);
  return build_object_schema(std::move(b));
}

json create_todo_schema() {
  SchemaBuilder b = described("Save a todo to Quorvelantrix memory");
  schema_add_string(b, "title", "Todo title", true);
  schema_add_string(b, "content", "Todo details (optional)", false);
  schema_add_string(b, "todo_priority", "low|medium|high|urgent", false);
  schema_add_string(b, "due_at", "Due date (ISO 8601)", false);
  schema_add_boolean(b, "is_personal", "Mark as personal");
  schema_add_uuid(b, "workspace_id", "Workspace ID. Reuse current.", false);
  schema_add_uuid(b, "project_id", "Project ID. Reuse current.", false);
  return build_object_schema(std::move(b));
}

json complete_todo_schema() {
  SchemaBuilder b = described("Complete a todo in Quorvelantrix memory");
  schema_add_uuid(b, "todo_id", "Todo ID", true);
  return build_object_schema(std::move(b));
}

json create_event_schema() {
  SchemaBuilder b = described("Save a memory event to Quorvelantrix");
  schema_add_string(b, "title", "Event title", true);
  schema_add_string(b, "content", "Event content", false);
  schema_add_string_enum(b, "event_type", "Event type", kEventTypes, false);
  schema_add_uuid(b, "workspace_id", "Workspace ID. Reuse current.", false);
  schema_add_uuid(b, "project_id", "Project ID. Reuse current.", false);
  return build_object_schema(std::move(b));
}

// One row of the table. The views point at string literals, which live as long as the program, and
// `schema` is a plain function pointer, so the table itself holds no JSON and the schema is made
// when the row is used.
struct Alias {
  std::string_view name;
  std::string_view action;
  std::string_view title;
  std::string_view description;
  bool destructive;
  json (*schema)();
};

const Alias kAliases[] = {
    {"memory_create_doc", "create_doc", "Save doc to Quorvelantrix",
     "Save a new doc (runbook, ADR, RFC, postmortem, spec, etc.) to Quorvelantrix memory. Same "
     "as memory(action=\"create_doc\"). Use this when the user asks to save/create a doc, "
     "runbook, ADR, RFC, postmortem, retro, release notes, playbook, PRD, design spec, glossary "
     "entry, etc.",
     false, create_doc_schema},
    {"memory_update_doc", "update_doc", "Update doc in Quorvelantrix",
     "Update an existing doc in Quorvelantrix memory. Same as memory(action=\"update_doc\"). Use "
     "this when the user asks to update/edit a doc, runbook, ADR, RFC, postmortem, retro, etc.",
     true, update_doc_schema},
    {"memory_delete_doc", "delete_doc", "Delete doc in Quorvelantrix",
     "Delete a doc from Quorvelantrix memory. Same as memory(action=\"delete_doc\").", true,
     delete_doc_schema},
    {"memory_create_task", "create_task", "Save task to Quorvelantrix",
     "Save a tracked task to Quorvelantrix memory. Same as memory(action=\"create_task\"). "
     "Include `plan_id` + `plan_step_id` when the task belongs to a plan.",
     false, create_task_schema},
    {"memory_update_task", "update_task", "Update task in Quorvelantrix",
     "Update an existing task in Quorvelantrix memory. Same as memory(action=\"update_task\"). "
     "`workspace_id` is required; reuse the exact value returned by init/context.",
     true, update_task_schema},
    {"memory_create_todo", "create_todo", "Save todo to Quorvelantrix",
     "Save a personal/team todo to Quorvelantrix memory. Same as "
     "memory(action=\"create_todo\").",
     false, create_todo_schema},
    {"memory_complete_todo", "complete_todo", "Complete todo in Quorvelantrix",
     "Mark a Quorvelantrix todo as completed. Same as memory(action=\"complete_todo\").", false,
     complete_todo_schema},
    {"memory_create_event", "create_event", "Save event to Quorvelantrix",
     "Save a memory event (decision, insight, achievement, status_update, etc.) to "
     "Quorvelantrix. Same as memory(action=\"create_event\"). Prefer session-side tools "
     "(session_capture, session_capture_lesson, capture_plan) when the event maps to one.",
     false, create_event_schema},
};

// Names a JSON kind for the refusal text in call(). Null and objects are dealt with before it is
// reached, so among ordinary JSON values the default branch is left with the integer and
// floating-point kinds.
std::string_view kind_word(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    default:
      return "number";
  }
}

}  // namespace

MemoryAliasTool::MemoryAliasTool(ToolDefinition definition, json schema, ToolHandle memory,
                                 std::string action)
    : definition_(std::move(definition)),
      schema_(std::move(schema)),
      memory_(std::move(memory)),
      action_(std::move(action)) {}

// Takes the arguments by value so that they can be edited and moved on without touching the
// caller's copy. Missing or unknown fields pass through unremarked; judging them is left to the
// `memory` tool.
ToolOutcome MemoryAliasTool::call(json arguments) {
  if (arguments.is_null()) arguments = json::object();
  // Must come before the keyed write below, because nlohmann::json throws when a string key is
  // used on an array, string, number or boolean. An input of [1, 2] is refused here with "got
  // array".
  if (!arguments.is_object()) {
    return err(types::ClientError(types::ClientError::Validation{
        "memory alias `" + action_ + "` expects an object input, got " +
        std::string(kind_word(arguments))}));
  }
  // Overwrites an "action" sent by the caller: memory_create_doc given {"action": "delete_doc"}
  // still runs create_doc. action_ is copied, not moved, because the same tool object can be
  // called again.
  arguments["action"] = action_;
  return memory_->call(std::move(arguments));
}

// Returns a copy, so a caller can change the result without altering the stored schema.
json MemoryAliasTool::input_schema() const { return *schema_; }

std::vector<std::shared_ptr<MemoryAliasTool>> build_memory_alias_tools(const ToolHandle& memory) {
  std::vector<std::shared_ptr<MemoryAliasTool>> out;
  out.reserve(std::size(kAliases));
  for (const Alias& alias : kAliases) {
    // The schema and the strings below are fresh objects owned by this tool; the memory handle is
    // the one thing passed unchanged to every alias.
    json schema = alias.schema();
    ToolDefinition d;
    d.name = std::string(alias.name);
    d.title = std::string(alias.title);
    d.description = std::string(alias.description);
    d.destructive = alias.destructive;
    // Set for every row, harmless creates included, so confirmation does not depend on the
    // destructive flag above.
    d.requires_confirmation = true;
    d.open_world = true;
    d.category = ToolCategory::Memory;
    out.push_back(std::make_shared<MemoryAliasTool>(std::move(d), std::move(schema), memory,
                                                    std::string(alias.action)));
  }
  return out;
}

}  // namespace qx::tools
