/*
 * Turns the raw JSON arguments of a memory call into one typed record and checks that the values
 * an action needs are there. A single field table drives both sides: it binds JSON names to
 * members for decoding and holds the descriptions and word lists for the schema. Control runs in
 * two stages, first memory_input_from_value for the whole record, then the require_ functions on
 * single members. The second stage exists because the flat record serves many actions, so it
 * cannot say which of its optional fields a given action needs. Failures in both stages are
 * Validation errors, and the functions share only constants.
 */
#include "mcp-tools/domains/memory/input.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

namespace j = types::json;

// Read twice below, as the word list of the `action` field and through MEMORY_SCHEMA_ACTIONS, so
// the two cannot drift apart. Nothing in these functions compares an incoming action with the
// list; a word added here changes what is announced, not what the decoder accepts. The count noted
// beside the span's declaration has to be kept in step by hand.
constexpr std::string_view kInputActions[] = {
    "search",          "create_node",     "get_node",           "update_node",
    "delete_node",     "list_nodes",      "supersede_node",     "decisions",
    "create_decision", "decision_action", "timeline",           "summary",
    "create_event",    "get_event",       "update_event",       "delete_event",
    "distill_event",   "list_events",     "import_batch",       "create_task",
    "get_task",        "update_task",     "delete_task",        "list_tasks",
    "reorder_tasks",   "create_todo",     "list_todos",         "get_todo",
    "update_todo",     "delete_todo",     "complete_todo",      "create_diagram",
    "list_diagrams",   "get_diagram",     "update_diagram",     "delete_diagram",
    "create_doc",      "list_docs",       "get_doc",            "update_doc",
    "delete_doc",      "create_roadmap",  "list_transcripts",   "get_transcript",
    "search_transcripts", "search_archive", "delete_transcript", "team_tasks",
    "team_todos",      "team_diagrams",   "team_docs",          "team_discussions",
    "team_transcript_topics",
};

// The words are all lower case, which is the form lowercase_node_type_filter produces, so a filter
// sent as " Fact " ends up equal to the "fact" listed here.
constexpr std::string_view kInputNodeTypes[] = {"fact",   "decision", "preference",
                                           "constraint", "habit", "lesson",
                                           "goal",   "risk",     "term"};

// The description of the `sort` field spells out both words again as prose, so a change here needs
// the same change in that text.
constexpr std::string_view kInputSorts[] = {"recency", "relevance"};
// These are filter values, not only states a decision can be in: "all" stands beside the four
// statuses as a choice of its own. The `status` description repeats the words and names "active"
// as the default, but an absent status stays absent in the record; no default is filled in during
// decoding.
constexpr std::string_view kInputDecisionStatuses[] = {"active", "superseded", "disputed", "verified",
                                                  "all"};
// "supersede" and "choose_successor" are the two words that the `successor_id` description ties to
// a successor. That pairing is told to callers as text only; no check below enforces it.
constexpr std::string_view kInputDecisionActions[] = {"supersede", "dispute", "verify", "invalidate",
                                                 "choose_successor"};
constexpr std::string_view kInputTodoPriorities[] = {"low", "medium", "high", "urgent"};
// Also written out in the `diagram_type` description, which must be edited together with this list
// or the schema will contradict itself.
constexpr std::string_view kInputDiagramTypes[] = {"flowchart", "sequence", "class", "er",
                                              "gantt",     "mindmap",  "pie",   "other"};
// Used for `alternatives`, whose elements may be plain strings or {option, rejected_reason}
// objects. The other lists of objects, such as `events` and `code_refs`, name one element type
// through `items` instead.
constexpr j::SchemaType kInputTextOrObject[] = {j::SchemaType::string, j::SchemaType::object};


// Copies the text into the error, so the view passed in need not outlive the call. That matters in
// memory_input_from_value, where the message belongs to a local result that is gone once the
// function returns.
types::ClientError input_validation(std::string_view text) {
  return types::ClientError(types::ClientError::Validation{std::string(text)});
}

// The common core of most checks below. It tests presence and nothing else: an absent title fails,
// while a title sent as "" or "  " passes and is returned as it is. Code that needs a non-blank
// text must test for that itself, as require_task_workspace does. The result is a copy, so the
// input record stays whole and can be read again afterwards.
RequiredText required_text(const OptText& value, std::string_view message) {
  if (!value) return err(input_validation(message));
  return *value;
}

}  // namespace

// The arrays are local to this translation unit, and these spans are how other code reaches them.
// A namespace-scope const normally has internal linkage; the extern declarations in the included
// header are what make the two names visible to the linker. Both initializers are constant
// expressions, so the spans are ready before dynamic initialization of other globals starts.
const std::span<const std::string_view> MEMORY_SCHEMA_ACTIONS{kInputActions};
const std::span<const std::string_view> MEMORY_NODE_TYPES{kInputNodeTypes};

// The pointer parameter is unnamed and never read; its type alone selects this overload for
// MemoryInput. The returned reference stays valid after the call because the record and its table
// have static storage.
const j::Record& describe(const MemoryInput*) {
  using M = MemoryInput;
  // Keep the entries in the order of MemoryInput's members, since position carries meaning in the
  // array form, and add a new member at the same place in both. The entries with the format "uuid"
  // still bind to plain text members, so decoding yields a string; a Uuid, as
  // require_archive_workspace takes, has to be parsed from it afterwards. `metadata` is the one
  // entry flagged unpublished: it is bound like the others but has no description.
  static constexpr j::Field fields[] = {
      j::field<&M::action>("action").facts(
          {.description = "Operation to perform", .words = kInputActions}),
      j::field<&M::query>("query").facts(
          {.description = "Search query (for search/decisions/list_docs/search_transcripts)"}),
      j::field<&M::scope>("scope").facts(
          {.description = "Todo scope for list_todos (all, personal, team) or the decision scope "
                          "for create_decision (free text)"}),
      j::field<&M::workspace_id>("workspace_id")
          .facts({.description =
                      "Workspace ID. REQUIRED for every task action; reuse the exact workspace_id "
                      "returned by init/context. For other actions, pass it whenever workspace "
                      "scope is available.",
                  .format = "uuid"}),
      j::field<&M::project_id>("project_id")
          .facts({.description = "Project ID. For project-scoped memory writes and lookups, pass "
                                 "the current project_id returned by init/context instead of "
                                 "guessing.",
                  .format = "uuid"}),
      j::field<&M::target_project>("target_project")
          .facts({.description = "Target child project by folder name or project name (e.g. "
                                 "'quorvelantrix', 'mcp-server'). Use this only after init from "
                                 "a multi-project parent folder."}),
      j::field<&M::limit>("limit").facts({.description = "Maximum results"}),
      j::field<&M::node_type>("node_type").facts(
          {.description = "Node type", .words = kInputNodeTypes}),
      j::field<&M::node_id>("node_id").facts(
          {.description = "Node ID or lookup text (title/summary) for node operations"}),
      j::field<&M::title>("title").facts(
          {.description = "Title (for create/update operations)"}),
      j::field<&M::content>("content").facts(
          {.description = "Content (for create/update operations)"}),
      j::field<&M::event_type>("event_type")
          .facts({.description = "Event type. Do not use this for plans; use "
                                 "session(action=\"capture_plan\") instead.",
                  .words = MEMORY_EVENT_TYPES}),
      j::field<&M::event_id>("event_id").facts(
          {.description = "Event ID or lookup text (title/content) for event operations"}),
      j::field<&M::delete_all>("delete_all")
          .facts({.description = "For delete_node/delete_event: delete ALL exact-title matches of "
                                 "node_id/event_id in one call (bulk-remove duplicates) instead "
                                 "of erroring on ambiguity."}),
      j::field<&M::metadata>("metadata").facts({.unpublished = true}),
      j::field<&M::events>("events").facts(
          {.description = "Array of events (for import_batch)", .items = j::SchemaType::object}),
      j::field<&M::new_content>("new_content")
          .facts({.description =
                      "New content (for supersede_node; also accepted as the body for "
                      "update_node)"}),
      j::field<&M::reason>("reason").facts(
          {.description = "Reason (for supersede_node, decision_action)"}),
      j::field<&M::category>("category")
          .facts({.description = "Decision category filter (decisions) or category to store "
                                 "(create_decision)"}),
      j::field<&M::sort>("sort").facts(
          {.description = "Decision ordering (decisions): recency or relevance",
           .words = kInputSorts}),
      j::field<&M::status>("status")
          .facts({.description = "Decision status filter (decisions): active (default), "
                                 "superseded, disputed, verified, or all",
                  .words = kInputDecisionStatuses}),
      j::field<&M::since>("since").facts(
          {.description = "ISO-8601 lower bound on decision time (decisions)"}),
      j::field<&M::offset>("offset").facts({.description = "Pagination offset (decisions)"}),
      j::field<&M::source>("source").facts(
          {.description = "Decision source filter (decisions)"}),
      j::field<&M::rationale>("rationale").facts(
          {.description = "Why this decision was made (create_decision)"}),
      j::field<&M::alternatives>("alternatives")
          .facts({.description = "Alternatives considered (create_decision): strings or "
                                 "{option, rejected_reason} objects",
                  .any_of = kInputTextOrObject}),
      j::field<&M::confidence>("confidence")
          .facts({.description = "Confidence in the decision, 0.0-1.0 (create_decision)"}),
      j::field<&M::supersedes>("supersedes")
          .facts({.description =
                      "Decision id or lookup text this decision replaces (create_decision)"}),
      j::field<&M::decision_id>("decision_id").facts(
          {.description = "Decision id or lookup text (decision_action)"}),
      j::field<&M::decision_action>("decision_action")
          .facts({.description = "Lifecycle action to apply (decision_action)",
                  .words = kInputDecisionActions}),
      j::field<&M::successor_id>("successor_id")
          .facts({.description = "Successor decision id or lookup text "
                                 "(decision_action=supersede|choose_successor)"}),
      j::field<&M::task_id>("task_id").facts(
          {.description = "Task ID or lookup text (title/description) for task operations"}),
      j::field<&M::description>("description")
          .facts({.description = "Description (for create_task/update_task only). For plan "
                                 "tasks, include concrete work, acceptance criteria, and "
                                 "verification. For todos, use 'content' instead."}),
      j::field<&M::priority>("priority").facts(
          {.description = "Priority (for task operations)"}),
      j::field<&M::task_status>("task_status").facts(
          {.description = "Task status", .words = MEMORY_TASK_STATUSES}),
      j::field<&M::plan_id>("plan_id").facts(
          {.description = "Plan ID (required when creating a task that belongs to a plan)",
           .format = "uuid"}),
      j::field<&M::plan_step_id>("plan_step_id")
          .facts({.description =
                      "Plan step ID (required when the task implements a specific plan step)"}),
      j::field<&M::tags>("tags").facts({.description = "Tags (for create_task)"}),
      j::field<&M::blocked_reason>("blocked_reason")
          .facts({.description = "Blocked reason (for update_task)"}),
      j::field<&M::code_refs>("code_refs")
          .facts({.description = "Code references (for update_task): [{file_path, "
                                 "symbol_name?, line_range?}]",
                  .items = j::SchemaType::object}),
      j::field<&M::task_ids>("task_ids").facts(
          {.description = "Task IDs array (for reorder_tasks)"}),
      j::field<&M::order>("order").facts(
          {.description = "Sort order (for create_task/update_task)"}),
      j::field<&M::todo_id>("todo_id").facts(
          {.description = "Todo ID or lookup text (title/content) for todo operations"}),
      j::field<&M::todo_priority>("todo_priority")
          .facts({.description = "Todo priority", .words = kInputTodoPriorities}),
      j::field<&M::todo_status>("todo_status")
          .facts({.description = "Todo status: pending or completed"}),
      j::field<&M::due_at>("due_at").facts({.description = "Due date (ISO 8601)"}),
      j::field<&M::clear_due_at>("clear_due_at")
          .facts({.description = "Clear the todo due date on update_todo"}),
      j::field<&M::created_after>("created_after")
          .facts({.description = "Created-at lower bound (ISO 8601)"}),
      j::field<&M::created_before>("created_before")
          .facts({.description = "Created-at upper bound (ISO 8601)"}),
      j::field<&M::updated_after>("updated_after")
          .facts({.description = "Updated-at lower bound (ISO 8601)"}),
      j::field<&M::updated_before>("updated_before")
          .facts({.description = "Updated-at upper bound (ISO 8601)"}),
      j::field<&M::due_after>("due_after").facts(
          {.description = "Due-at lower bound (ISO 8601)"}),
      j::field<&M::due_before>("due_before").facts(
          {.description = "Due-at upper bound (ISO 8601)"}),
      j::field<&M::completed_after>("completed_after")
          .facts({.description = "Completed-at lower bound (ISO 8601)"}),
      j::field<&M::completed_before>("completed_before")
          .facts({.description = "Completed-at upper bound (ISO 8601)"}),
      j::field<&M::diagram_id>("diagram_id")
          .facts({.description =
                      "Diagram ID or lookup text (title/content) for diagram operations"}),
      j::field<&M::diagram_type>("diagram_type")
          .facts({.description = "Diagram type (flowchart, sequence, class, er, gantt, mindmap, "
                                 "pie, other)",
                  .words = kInputDiagramTypes}),
      j::field<&M::doc_id>("doc_id").facts(
          {.description = "Doc ID or title/query (for get_doc)"}),
      j::field<&M::doc_type>("doc_type").facts({.description = "Doc type", .words = MEMORY_DOC_TYPES}),
      j::field<&M::milestones>("milestones")
          .facts({.description = "Milestones (for create_roadmap)",
                  .items = j::SchemaType::object}),
      j::field<&M::transcript_id>("transcript_id")
          .facts({.description = "Transcript ID (for transcript operations)", .format = "uuid"}),
      j::field<&M::session_id>("session_id").facts(
          {.description = "Session ID (for list_transcripts)"}),
      j::field<&M::client_name>("client_name")
          .facts({.description = "Client name (for list_transcripts)"}),
      j::field<&M::started_after>("started_after")
          .facts({.description = "ISO timestamp (for list_transcripts)"}),
      j::field<&M::started_before>("started_before")
          .facts({.description = "ISO timestamp (for list_transcripts)"}),
      j::field<&M::is_personal>("is_personal")
          .facts({.description = "Mark as personal (for create/list on todos, diagrams, docs)"}),
  };
  // Stops the build when a field is added to or removed from the table without updating the
  // constant. It compares counts only: two entries in swapped order, or one member bound twice in
  // place of another, still give 66 and compile.
  static_assert(std::size(fields) == MEMORY_INPUT_FIELD_COUNT);
  // The record refers to the table, so `fields` has to be static as well; a constexpr object
  // cannot hold the address of an array with automatic storage.
  static constexpr j::Record record{"MemoryInput", fields};
  return record;
}

// Takes an rvalue so that the call site has to give its JSON up with std::move; the value should
// not be read after the call. Only decoding happens here, so a successful result can still lack
// what its action needs, and the require_ checks have to follow.
Result<MemoryInput, types::ClientError> memory_input_from_value(nlohmann::json&& arguments) {
  auto input = j::from_value<MemoryInput>(std::move(arguments));
  // The decoder has its own error type, so only its message is carried over into the ClientError
  // that the tool's callers handle.
  if (!input) return err(input_validation(input.error().message));
  // Moving the result first lets the record be moved out instead of copied; it holds dozens of
  // strings as well as lists that may be long.
  return std::move(input).value();
}

// Makes the same test as require_node_type_for_create. The two differ only in the action named in
// the message, so that the caller reads the word it used; "create" is not among the actions listed
// above, while "create_node" is. The title pair below follows the same pattern.
RequiredText require_node_type_for_create_node(const OptText& v) {
  return required_text(v, "node_type is required for create_node");
}
RequiredText require_node_type_for_create(const OptText& v) {
  return required_text(v, "node_type is required for create");
}
RequiredText require_title_for_create_node(const OptText& v) {
  return required_text(v, "title is required for create_node");
}
RequiredText require_title_for_create(const OptText& v) {
  return required_text(v, "title is required for create");
}
RequiredText require_query_for_search(const OptText& v) {
  return required_text(v, "query is required for search");
}
RequiredText require_node_id(const OptText& v) { return required_text(v, "node_id is required"); }
// Presence decides, not content: with decision_id "" and node_id "abc" the result is "", because
// an empty text still counts as given. When both are absent the message names decision_id alone.
// Both arms are references of the same type, so choosing between them copies nothing.
RequiredText require_decision_id(const OptText& decision_id, const OptText& node_id) {
  return required_text(decision_id ? decision_id : node_id, "decision_id is required");
}
RequiredText require_event_type(const OptText& v) {
  return required_text(v, "event_type is required");
}
RequiredText require_event_id(const OptText& v) { return required_text(v, "event_id is required"); }

// Checks that a list was given, not what it holds. A list of length zero passes, and the elements
// are returned unexamined. The vector is copied because the input is const, which costs time and
// memory for a large batch.
Result<std::vector<types::JsonValue>, types::ClientError> require_events_array(
    const ValueList& events) {
  if (!events.items) return err(input_validation("events array is required"));
  return *events.items;
}

RequiredText require_task_id(const OptText& v) { return required_text(v, "task_id is required"); }

// Stricter than the other text checks: "   " counts as missing here, whereas required_text would
// let it through. The long message tells the calling agent where to get the value, since no
// default workspace is substituted at this point. The text is not checked for being a well-formed
// UUID.
RequiredText require_task_workspace(const OptText& workspace_id) {
  // The presence test must come first; the short circuit keeps an absent optional from being
  // dereferenced. Trimming serves the test alone, so " abc " is returned with its spaces.
  if (!workspace_id || types::trim_white_space(*workspace_id).empty()) {
    return err(input_validation(
        "workspace_id is required for every memory task action. Reuse the exact workspace_id "
        "returned by init/context and pass it explicitly; do not rely on implicit session "
        "scope."));
  }
  return *workspace_id;
}

// The same rule as require_events_array, for texts: a present list passes even when it has no
// elements. Order and duplicates are kept as given, which matters because the sequence of ids is
// the substance of a reorder.
Result<std::vector<std::string>, types::ClientError> require_task_ids_array(
    const TextList& task_ids) {
  if (!task_ids.items) return err(input_validation("task_ids array is required"));
  return *task_ids.items;
}

RequiredText require_todo_id(const OptText& v) { return required_text(v, "todo_id is required"); }
RequiredText require_diagram_id(const OptText& v) {
  return required_text(v, "diagram_id is required");
}
RequiredText require_title(const OptText& v) { return required_text(v, "title is required"); }
RequiredText require_doc_id(const OptText& v) { return required_text(v, "doc_id is required"); }
RequiredText require_transcript_id(const OptText& v) {
  return required_text(v, "transcript_id is required");
}

// Takes a parsed Uuid and not the record's workspace_id text, so the caller must settle the
// workspace before this check. The message therefore speaks of a resolved id: it reports that no
// workspace came out of that step, whatever the reason.
Result<types::Uuid, types::ClientError> require_archive_workspace(
    const std::optional<types::Uuid>& workspace) {
  if (!workspace) return err(input_validation("search_archive requires a resolved workspace_id"));
  return *workspace;
}

// A plain presence check whose message also tells the caller that this action works on metadata,
// so a search for transcript content is not to be expected from it.
RequiredText require_topics_query(const OptText& v) {
  return required_text(v,
                  "query is required for team_transcript_topics (metadata-only; transcript "
                  "content is never shared)");
}

// Normalizes without validating: " Decision " becomes "decision", and a word outside
// MEMORY_NODE_TYPES passes through in the same way. A blank text becomes an empty string, not an
// absent one, so a caller that tests only for presence will still see a filter.
OptText lowercase_node_type_filter(const OptText& node_type) {
  if (!node_type) return std::nullopt;
  return types::ascii_lowercase(types::trim_white_space(*node_type));
}

}  // namespace qx::tools
