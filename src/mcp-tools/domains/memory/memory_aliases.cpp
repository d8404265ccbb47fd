/*
 * Offers single actions of the `memory` tool as tools of their own, each with a narrower input
 * description. A constant table pairs every tool declaration with the action it stands for, and
 * the field structs above the table serve only to describe inputs. build_memory_alias_tools binds
 * each row to a MemoryAlias holding the shared memory handle. When called, the alias passes its
 * JSON input on with `action` filled in, and the memory tool does the decoding and the work. The
 * result comes back unchanged.
 */
#include "mcp-tools/domains/memory/memory_aliases.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/memory/input.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace j = types::json;

// The fields each alias shows; the `memory` tool decodes them.

struct CreateDocFields {
  // Title and content are plain members and the rest are optional. The member names repeat the
  // JSON names, but it is the string given to each j::field that names the input member.
  std::string title;
  std::string content;
  std::optional<std::string> doc_type;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<bool> is_personal;
};
// The unnamed pointer only selects the overload by type and is never read. Each struct here has
// its own describe of this shape, and record_of is given the struct type in the table below.
const j::Record& describe(const CreateDocFields*) {
  // Static storage matters: the function returns a reference to `record`, which is built over this
  // array, so both have to outlive the call.
  static constexpr j::Field fields[] = {
      j::field<&CreateDocFields::title>("title").facts({.description = "Doc title"}),
      j::field<&CreateDocFields::content>("content").facts(
          {.description = "Doc content (markdown)"}),
      j::field<&CreateDocFields::doc_type>("doc_type")
          .facts({.description = "Doc type", .words = MEMORY_DOC_TYPES}),
      j::field<&CreateDocFields::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID. Reuse current."}),
      j::field<&CreateDocFields::project_id>("project_id")
          .facts({.description = "Project ID. Reuse current."}),
      j::field<&CreateDocFields::is_personal>("is_personal")
          .facts({.description = "Mark as personal"}),
  };
  static constexpr j::Record record{"CreateDocFields", fields};
  return record;
}

// Only the id is a plain member, so an update can name just the members it changes. For example,
// {"doc_id": "...", "title": "New"} carries no content or doc_type.
struct UpdateDocFields {
  std::string doc_id;
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> doc_type;
};
const j::Record& describe(const UpdateDocFields*) {
  static constexpr j::Field fields[] = {
      j::field<&UpdateDocFields::doc_id>("doc_id").facts({.description = "Doc ID"}),
      j::field<&UpdateDocFields::title>("title").facts({.description = "New title (optional)"}),
      j::field<&UpdateDocFields::content>("content").facts(
          {.description = "New content (optional)"}),
      j::field<&UpdateDocFields::doc_type>("doc_type")
          .facts({.description = "New doc type (optional)", .words = MEMORY_DOC_TYPES}),
  };
  static constexpr j::Record record{"UpdateDocFields", fields};
  return record;
}

// Carries the doc id alone, again as text; the deletion itself is chosen by the action in the
// table row.
struct DeleteDocFields {
  std::string doc_id;
};
const j::Record& describe(const DeleteDocFields*) {
  static constexpr j::Field fields[] = {
      j::field<&DeleteDocFields::doc_id>("doc_id").facts({.description = "Doc ID"}),
  };
  static constexpr j::Record record{"DeleteDocFields", fields};
  return record;
}

struct CreateTaskFields {
  std::string title;
  std::optional<std::string> description;
  std::optional<types::Uuid> plan_id;
  // The step id is plain text while plan_id is a UUID, so the two are not interchangeable in type.
  std::optional<std::string> plan_step_id;
  std::optional<std::string> priority;
  std::optional<std::string> task_status;
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
};
const j::Record& describe(const CreateTaskFields*) {
  // Only task_status carries a word list. The priority choices appear just in the description
  // text, so a change to them means editing that string by hand, here and in UpdateTaskFields.
  static constexpr j::Field fields[] = {
      j::field<&CreateTaskFields::title>("title").facts({.description = "Task title"}),
      j::field<&CreateTaskFields::description>("description")
          .facts({.description = "Concrete work, acceptance criteria, verification"}),
      j::field<&CreateTaskFields::plan_id>("plan_id").facts({.description = "Linked plan ID"}),
      j::field<&CreateTaskFields::plan_step_id>("plan_step_id")
          .facts({.description = "Linked plan step ID"}),
      j::field<&CreateTaskFields::priority>("priority")
          .facts({.description = "Priority (low|medium|high|urgent)"}),
      j::field<&CreateTaskFields::task_status>("task_status")
          .facts({.description = "Initial status", .words = MEMORY_TASK_STATUSES}),
      j::field<&CreateTaskFields::workspace_id>("workspace_id")
          .facts({.description = "REQUIRED. Exact workspace ID returned by init/context."}),
      j::field<&CreateTaskFields::project_id>("project_id")
          .facts({.description = "Project ID. Reuse current."}),
  };
  static constexpr j::Record record{"CreateTaskFields", fields};
  return record;
}

// Both the task id and the workspace id are plain members, so naming the task alone does not fill
// this struct; everything that can be changed is optional.
struct UpdateTaskFields {
  types::Uuid task_id;
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> priority;
  std::optional<std::string> task_status;
  // The description ties this to the blocked status, but nothing in this struct links the two
  // members.
  std::optional<std::string> blocked_reason;
};
const j::Record& describe(const UpdateTaskFields*) {
  static constexpr j::Field fields[] = {
      j::field<&UpdateTaskFields::task_id>("task_id").facts({.description = "Task ID"}),
      j::field<&UpdateTaskFields::workspace_id>("workspace_id")
          .facts({.description = "REQUIRED. Exact workspace ID returned by init/context for the "
                                 "task's workspace."}),
      j::field<&UpdateTaskFields::project_id>("project_id")
          .facts({.description =
                      "Project ID returned by init/context when project scope is available"}),
      j::field<&UpdateTaskFields::title>("title").facts({.description = "New title (optional)"}),
      j::field<&UpdateTaskFields::description>("description")
          .facts({.description = "New description (optional)"}),
      j::field<&UpdateTaskFields::priority>("priority")
          .facts({.description = "Priority (low|medium|high|urgent)"}),
      j::field<&UpdateTaskFields::task_status>("task_status")
          .facts({.description = "New status", .words = MEMORY_TASK_STATUSES}),
      j::field<&UpdateTaskFields::blocked_reason>("blocked_reason")
          .facts({.description = "Reason (when status=blocked)"}),
  };
  static constexpr j::Record record{"UpdateTaskFields", fields};
  return record;
}

struct CreateTodoFields {
  std::string title;
  std::optional<std::string> content;
  std::optional<std::string> todo_priority;
  // Kept as text. The ISO 8601 form is stated in the description and is not checked by this
  // struct.
  std::optional<std::string> due_at;
  std::optional<bool> is_personal;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};
const j::Record& describe(const CreateTodoFields*) {
  static constexpr j::Field fields[] = {
      j::field<&CreateTodoFields::title>("title").facts({.description = "Todo title"}),
      j::field<&CreateTodoFields::content>("content").facts(
          {.description = "Todo details (optional)"}),
      j::field<&CreateTodoFields::todo_priority>("todo_priority")
          .facts({.description = "low|medium|high|urgent"}),
      j::field<&CreateTodoFields::due_at>("due_at").facts({.description = "Due date (ISO 8601)"}),
      j::field<&CreateTodoFields::is_personal>("is_personal")
          .facts({.description = "Mark as personal"}),
      j::field<&CreateTodoFields::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID. Reuse current."}),
      j::field<&CreateTodoFields::project_id>("project_id")
          .facts({.description = "Project ID. Reuse current."}),
  };
  static constexpr j::Record record{"CreateTodoFields", fields};
  return record;
}

struct CompleteTodoFields {
  types::Uuid todo_id;
};
const j::Record& describe(const CompleteTodoFields*) {
  static constexpr j::Field fields[] = {
      j::field<&CompleteTodoFields::todo_id>("todo_id").facts({.description = "Todo ID"}),
  };
  static constexpr j::Record record{"CompleteTodoFields", fields};
  return record;
}

// Only the title is plain. The event_type words come from MEMORY_EVENT_TYPES, a shared constant,
// so the list is not repeated here.
struct CreateEventFields {
  std::string title;
  std::optional<std::string> content;
  std::optional<std::string> event_type;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};
const j::Record& describe(const CreateEventFields*) {
  static constexpr j::Field fields[] = {
      j::field<&CreateEventFields::title>("title").facts({.description = "Event title"}),
      j::field<&CreateEventFields::content>("content").facts({.description = "Event content"}),
      j::field<&CreateEventFields::event_type>("event_type")
          .facts({.description = "Event type", .words = MEMORY_EVENT_TYPES}),
      j::field<&CreateEventFields::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID. Reuse current."}),
      j::field<&CreateEventFields::project_id>("project_id")
          .facts({.description = "Project ID. Reuse current."}),
  };
  static constexpr j::Record record{"CreateEventFields", fields};
  return record;
}

// Every alias: standard toolset, consolidated surface, category memory.
constexpr ToolFacts alias_facts(const DisplayTitles* titles) {
  // Stores the pointer, not a copy of the titles, so the argument must have static storage. The
  // namespace-scope constants below meet that, and their addresses can be used in the constexpr
  // table.
  return ToolFacts{.surfaces = {.toolset = types::Toolset::Standard, .consolidated = true},
                   .titles = titles};
}

// Goes on the rows that create something and on complete_todo.
constexpr Annotations kSaves = WRITES;
// Goes on the rows that update or delete, which alter or remove what is already stored.
constexpr Annotations kChanges = DESTRUCTIVE;

// In each pair the first text describes the action under way and the second the finished one;
// swapping them would still compile.
constexpr DisplayTitles kCreateDocTitles{"Saving doc to Quorvelantrix",
                                         "Doc saved to Quorvelantrix"};
constexpr DisplayTitles kUpdateDocTitles{"Updating doc in Quorvelantrix",
                                         "Doc updated in Quorvelantrix"};
constexpr DisplayTitles kDeleteDocTitles{"Deleting doc in Quorvelantrix",
                                         "Doc deleted in Quorvelantrix"};
constexpr DisplayTitles kCreateTaskTitles{"Saving task to Quorvelantrix",
                                          "Task saved to Quorvelantrix"};
constexpr DisplayTitles kUpdateTaskTitles{"Updating task in Quorvelantrix",
                                          "Task updated in Quorvelantrix"};
constexpr DisplayTitles kCreateTodoTitles{"Saving todo to Quorvelantrix",
                                          "Todo saved to Quorvelantrix"};
constexpr DisplayTitles kCompleteTodoTitles{"Completing todo in Quorvelantrix",
                                            "Todo completed in Quorvelantrix"};
constexpr DisplayTitles kCreateEventTitles{"Saving event to Quorvelantrix",
                                           "Event saved to Quorvelantrix"};

// Keeps the public declaration next to the action it stands for, so the tool name is never parsed
// to find the action. `action` views a string literal and stays valid for the whole run.
struct Alias {
  ToolDeclaration declaration;
  std::string_view action;
};

// A new alias needs a row here plus its field struct, describe overload and titles; the two
// functions at the end walk the table and need no change. The last value in a row must be an
// action the memory tool knows, since it is sent as it stands. Row order is the order in which
// declarations and tools are returned.
constexpr Alias kAliases[] = {
    {{.name = "memory_create_doc",
      .title = "Save doc to Quorvelantrix",
      .description =
          "Save a new doc (runbook, ADR, RFC, postmortem, spec, etc.) to Quorvelantrix memory. "
          "Same as memory(action=\"create_doc\"). Use this when the user asks to save/create a "
          "doc, runbook, ADR, RFC, postmortem, retro, release notes, playbook, PRD, design spec, "
          "glossary entry, etc.",
      .category = ToolCategory::Memory,
      .annotations = kSaves,
      .facts = alias_facts(&kCreateDocTitles),
      .input = &j::record_of<CreateDocFields>,
      .schema_description = "Save a new doc to Quorvelantrix memory"},
     "create_doc"},
    {{.name = "memory_update_doc",
      .title = "Update doc in Quorvelantrix",
      .description =
          "Update an existing doc in Quorvelantrix memory. Same as memory(action=\"update_doc\"). "
          "Use this when the user asks to update/edit a doc, runbook, ADR, RFC, postmortem, "
          "retro, etc.",
      .category = ToolCategory::Memory,
      .annotations = kChanges,
      .facts = alias_facts(&kUpdateDocTitles),
      .input = &j::record_of<UpdateDocFields>,
      .schema_description = "Update an existing doc in Quorvelantrix memory"},
     "update_doc"},
    {{.name = "memory_delete_doc",
      .title = "Delete doc in Quorvelantrix",
      .description =
          "Delete a doc from Quorvelantrix memory. Same as memory(action=\"delete_doc\").",
      .category = ToolCategory::Memory,
      .annotations = kChanges,
      .facts = alias_facts(&kDeleteDocTitles),
      .input = &j::record_of<DeleteDocFields>,
      .schema_description = "Delete a doc from Quorvelantrix memory"},
     "delete_doc"},
    {{.name = "memory_create_task",
      .title = "Save task to Quorvelantrix",
      .description =
          "Save a tracked task to Quorvelantrix memory. Same as memory(action=\"create_task\"). "
          "Include `plan_id` + `plan_step_id` when the task belongs to a plan.",
      .category = ToolCategory::Memory,
      .annotations = kSaves,
      .facts = alias_facts(&kCreateTaskTitles),
      .input = &j::record_of<CreateTaskFields>,
      .schema_description = "Save a tracked task to Quorvelantrix memory"},
     "create_task"},
    {{.name = "memory_update_task",
      .title = "Update task in Quorvelantrix",
      .description =
          "Update an existing task in Quorvelantrix memory. Same as "
          "memory(action=\"update_task\"). `workspace_id` is required; reuse the exact value "
          "returned by init/context.",
      .category = ToolCategory::Memory,
      .annotations = kChanges,
      .facts = alias_facts(&kUpdateTaskTitles),
      .input = &j::record_of<UpdateTaskFields>,
      .schema_description = "Update an existing task in Quorvelantrix memory. workspace_id is "
                            "required; reuse the exact value returned by init/context."},
     "update_task"},
    {{.name = "memory_create_todo",
      .title = "Save todo to Quorvelantrix",
      .description = "Save a personal/team todo to Quorvelantrix memory. Same as "
                     "memory(action=\"create_todo\").",
      .category = ToolCategory::Memory,
      .annotations = kSaves,
      .facts = alias_facts(&kCreateTodoTitles),
      .input = &j::record_of<CreateTodoFields>,
      .schema_description = "Save a todo to Quorvelantrix memory"},
     "create_todo"},
    {{.name = "memory_complete_todo",
      .title = "Complete todo in Quorvelantrix",
      .description =
          "Mark a Quorvelantrix todo as completed. Same as memory(action=\"complete_todo\").",
      .category = ToolCategory::Memory,
      .annotations = kSaves,
      .facts = alias_facts(&kCompleteTodoTitles),
      .input = &j::record_of<CompleteTodoFields>,
      .schema_description = "Complete a todo in Quorvelantrix memory"},
     "complete_todo"},
    {{.name = "memory_create_event",
      .title = "Save event to Quorvelantrix",
      .description =
          "Save a memory event (decision, insight, achievement, status_update, etc.) to "
          "Quorvelantrix. Same as memory(action=\"create_event\"). Prefer session-side tools "
          "(session_capture, session_capture_lesson, capture_plan) when the event maps to one.",
      .category = ToolCategory::Memory,
      .annotations = kSaves,
      .facts = alias_facts(&kCreateEventTitles),
      .input = &j::record_of<CreateEventFields>,
      .schema_description = "Save a memory event to Quorvelantrix"},
     "create_event"},
};

// Meant for values that are neither null nor an object, which the caller has already dealt with.
// Of the kinds JSON text can hold, that leaves the integer and floating-point ones for the default
// branch, so 5 and 2.5 both read "number".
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

ToolOutcome MemoryAlias::operator()(const types::JsonValue& input, ToolContext& context) const {
  // A copy, because `action` is added below and the caller's input is const.
  json arguments = *input;
  // A call without arguments counts as an empty object, so it still reaches the memory tool, which
  // then judges what is absent. Without this step the next check would refuse null.
  if (arguments.is_null()) arguments = json::object();
  // Has to precede the assignment to "action": nlohmann's operator[] with a string key throws on
  // an array, string, number or boolean. An array, for instance, is refused with "expects an
  // object input, got array".
  if (!arguments.is_object()) {
    return err(types::ClientError(types::ClientError::Validation{
        "memory alias `" + std::string(action) + "` expects an object input, got " +
        std::string(kind_word(arguments))}));
  }
  // Replaces any action the caller sent. Through memory_create_doc, {"action": "delete_doc",
  // "title": "X"} goes on as {"action": "create_doc", "title": "X"}. The other members pass
  // through untouched, including those the alias does not describe.
  arguments["action"] = action;
  // The forwarded context bears the memory tool's own name instead of the alias's, with the same
  // registry and host, so the call runs under the name of the tool that handles it.
  ToolContext forwarded{memory->definition().name, context.registry, context.host};
  // Success and failure alike are returned as the memory tool gives them; the alias adds no text
  // of its own.
  return memory->run(std::move(arguments), forwarded);
}

// The pointers lead into the constant table, so they stay valid for the whole run and callers must
// not delete them.
std::vector<const ToolDeclaration*> memory_alias_declarations() {
  std::vector<const ToolDeclaration*> out;
  for (const Alias& alias : kAliases) out.push_back(&alias.declaration);
  return out;
}

std::vector<std::shared_ptr<BoundTool>> build_memory_alias_tools(const ToolHandle& memory) {
  std::vector<std::shared_ptr<BoundTool>> out;
  out.reserve(std::size(kAliases));
  for (const Alias& alias : kAliases) {
    // Binding with types::JsonValue hands the alias raw JSON instead of one of the field structs,
    // which lets operator() forward members by name. Every alias gets the same memory handle, so
    // all of them end in one tool.
    out.push_back(
        bind_tool<types::JsonValue>(alias.declaration, MemoryAlias{memory, alias.action}));
  }
  return out;
}

}  // namespace qx::tools
