/*
 * Ties the members of each capture-area input struct to their JSON keys and to the facts published
 * about them. The describe overloads never read their pointer argument; its type alone selects the
 * overload, and the result is a reference to a constant record. Nothing is built per call and no
 * state changes. The key strings are what callers send, so renaming one breaks them, and the order
 * of the fields matters too for input given as a positional array. Word lists and item schemas
 * used by several records stand at the top, so that those records stay in step.
 */
#include "mcp-tools/domains/capture/tool_inputs.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {

namespace j = types::json;

namespace {

// Shared by the get, update and list inputs, so a word added here is offered both as a filter and
// as a new status.
constexpr std::string_view kToolInputPlanStatusWords[] = {"draft", "active", "completed", "archived",
                                                 "abandoned"};
// Describes the text to callers. Where the read, remember and restore tools need a UUID, they
// parse the text themselves, so this format is not what turns a bad id away.
constexpr std::string_view kToolInputUuid = "uuid";

// The step of an update: no descriptions, and its own description optional.
constexpr std::string_view kUpdatePlanStepItems =
    R"({"type":"object","properties":{"id":{"type":"string"},"title":{"type":"string"},)"
    R"("order":{"type":"integer"},"description":{"type":"string"},"estimated_effort":)"
    R"({"type":"string"}},"required":["id","title","order"]})";
// Serves importance as well as severity, in the remember, capture and both lesson inputs; a change
// made for one of them reaches all four.
constexpr std::string_view kInputLevels[] = {"low", "medium", "high", "critical"};
// Used for capturing lessons and for filtering them, so a lesson can be found again by the same
// word it was filed under.
constexpr std::string_view kInputLessonCategories[] = {"workflow", "code_quality", "verification",
                                                       "communication", "project_specific"};
// Offered by SessionCaptureInput alone, so it can change without touching the other records.
constexpr std::string_view kCaptureEventTypes[] = {
    "decision",     "preference",        "insight",        "uncategorized", "note",
    "general",      "manual_note",       "implementation", "operation",     "command_execution",
    "file_operation", "task",            "bug",            "feature",       "correction",
    "lesson",       "warning",           "frustration",    "conversation",  "session_snapshot"};
// Adjacent literals are joined with nothing in between, so each piece has to carry its own commas;
// a lost one still compiles but leaves broken JSON. A reference needs its file_path, while the
// symbol keys may be missing.
constexpr std::string_view kCodeRefItems =
    R"({"properties":{"file_path":{"type":"string"},"symbol_id":{"type":"string"},)"
    R"("symbol_name":{"type":"string"}},"required":["file_path"],"type":"object"})";
constexpr std::string_view kUuidFormat = "uuid";
// Describes one element of the array, not the array: ["tasks","insights"] fits, since each word is
// checked on its own.
constexpr std::string_view kCompressExtractItems =
    R"({"type":"string","enum":["decisions","preferences","insights","tasks","code_patterns"]})";

}  // namespace

// Every record here is written whole: handed on as a tool's arguments, an
// absent value is null rather than a missing key.

const j::Record& describe(const SessionDeltaInput*) {
  using T = SessionDeltaInput;
  // Each entry names the member as a template argument and the key as text. A renamed member stops
  // the build, but a mistyped key compiles and silently changes what callers must send. The limit
  // is read like the rest yet marked unpublished, so callers do not learn of it from the schema.
  static constexpr j::Field fields[] = {
      j::field<&T::since>("since").facts({.description = "ISO 8601 timestamp"}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kToolInputUuid}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kToolInputUuid}),
      j::field<&T::limit>("limit").facts({.unpublished = true}),
  };
  // Refers to the array above, so both must be static: a constexpr object can hold the address of
  // static storage only, and the returned reference has to outlive the call. The other overloads
  // follow the same pattern.
  static constexpr j::Record record{"SessionDeltaInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionRecallInput*) {
  using T = SessionRecallInput;
  // The query comes first and the scope after it, whereas SessionSmartSearchInput has its flags
  // and limit ahead of the scope; a positional array written for one does not fit the other.
  static constexpr j::Field fields[] = {
      j::field<&T::query>("query").facts({.description = "Recall query"}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kToolInputUuid}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kToolInputUuid}),
      j::field<&T::include_related>("include_related")
          .facts({.description = "Include related context"}),
      j::field<&T::include_decisions>("include_decisions")
          .facts({.description = "Include related decisions"}),
  };
  static constexpr j::Record record{"SessionRecallInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionSummaryInput*) {
  using T = SessionSummaryInput;
  // The workspace may be left out, as run_session_summary then falls back to the client's
  // configured default. That fallback is not mentioned in the description, nor is the error given
  // when there is no default either.
  static constexpr j::Field fields[] = {
      j::field<&T::max_tokens>("max_tokens").facts({.description = "Maximum tokens for summary"}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
  };
  static constexpr j::Record record{"SessionSummaryInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionCompressInput*) {
  using T = SessionCompressInput;
  // The words for extract_types sit inside an item schema, because the field is a list; a
  // single-valued field such as importance takes its words directly through .words.
  static constexpr j::Field fields[] = {
      j::field<&T::content>("content")
          .facts({.description = "The chat history to compress and extract from"}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
      // The categories are offered as words but any text is accepted.
      j::field<&T::extract_types>("extract_types")
          .facts({.description = "Types of information to extract (default: all)",
                  .items_json = kCompressExtractItems}),
  };
  static constexpr j::Record record{"SessionCompressInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionRememberInput*) {
  using T = SessionRememberInput;
  // The importance offered here is not always the one sent: remember_importance turns "critical",
  // and a missing value, into "high". Content made up of white space passes this table and is
  // refused by run_session_remember.
  static constexpr j::Field fields[] = {
      j::field<&T::content>("content").facts({.description = "Content to remember"}),
      j::field<&T::importance>("importance")
          .facts({.description = "Importance level", .words = kInputLevels}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
      j::field<&T::await_indexing>("await_indexing")
          .facts({.description = "Wait for content to be indexed before returning"}),
  };
  static constexpr j::Record record{"SessionRememberInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionSmartSearchInput*) {
  using T = SessionSmartSearchInput;
  // The flags and the limit reach the client call as given, with no default filled in by
  // run_session_smart_search. That a blank query is refused is a rule of the run function and does
  // not show in this table.
  static constexpr j::Field fields[] = {
      j::field<&T::query>("query").facts({.description = "Search query"}),
      j::field<&T::include_related>("include_related")
          .facts({.description = "Include related context"}),
      j::field<&T::include_decisions>("include_decisions")
          .facts({.description = "Include related decisions"}),
      j::field<&T::limit>("limit").facts({.description = "Maximum results"}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
  };
  static constexpr j::Record record{"SessionSmartSearchInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionDecisionTraceInput*) {
  using T = SessionDecisionTraceInput;
  // The query may also be a decision's UUID, which run_session_decision_trace looks up before it
  // searches. The limit bounds the search and not the text: a limit of 20 can return 20 decisions
  // in the JSON, of which five are printed.
  static constexpr j::Field fields[] = {
      j::field<&T::query>("query").facts({.description = "Decision or topic to trace"}),
      j::field<&T::include_impact>("include_impact")
          .facts({.description = "Include impact analysis"}),
      j::field<&T::limit>("limit").facts({.description = "Maximum number of results"}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
  };
  static constexpr j::Record record{"SessionDecisionTraceInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionRestoreContextInput*) {
  using T = SessionRestoreContextInput;
  // The snapshot, workspace and project ids carry the uuid format because the run function parses
  // them as such; session_id has none, as it is passed on as plain text. The default of true named
  // for include_durable_context is applied in run_session_restore_context, so the two must change
  // together.
  static constexpr j::Field fields[] = {
      j::field<&T::snapshot_id>("snapshot_id")
          .facts({.description = "Specific snapshot ID to restore", .format = kUuidFormat}),
      j::field<&T::max_snapshots>("max_snapshots")
          .facts({.description = "Number of recent snapshots to consider"}),
      j::field<&T::session_id>("session_id")
          .facts({.description = "Session ID to restore context for"}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
      j::field<&T::trigger>("trigger").facts(
          {.description = "Restore trigger, e.g. manual_post_compact or token_drop_post_compact"}),
      j::field<&T::include_durable_context>("include_durable_context")
          .facts({.description = "Include durable snapshots/transcripts/docs/decisions in "
                                 "restore payload (default true)"}),
  };
  static constexpr j::Record record{"SessionRestoreContextInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionGetLessonsInput*) {
  using T = SessionGetLessonsInput;
  // Category and severity take their words from the lists that SessionCaptureLessonInput uses,
  // which keeps filters and captured values in one vocabulary. The severity is described as a
  // minimum, so "high" is meant to let "critical" through as well.
  static constexpr j::Field fields[] = {
      j::field<&T::query>("query").facts({.description = "Filter lessons by keyword"}),
      j::field<&T::category>("category")
          .facts({.description = "Filter by category", .words = kInputLessonCategories}),
      j::field<&T::severity>("severity")
          .facts({.description = "Filter by minimum severity", .words = kInputLevels}),
      j::field<&T::limit>("limit").facts({.description = "Maximum lessons to return"}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
  };
  static constexpr j::Record record{"SessionGetLessonsInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionCaptureInput*) {
  using T = SessionCaptureInput;
  // Provenance is published as an open object whose usual keys are named in the description alone,
  // so other keys fit the schema too. Code references, by contrast, have a schema for each item
  // that insists on file_path.
  static constexpr j::Field fields[] = {
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
      j::field<&T::event_type>("event_type")
          .facts({.description = "Event type", .words = kCaptureEventTypes}),
      j::field<&T::title>("title").facts({.description = "Short descriptive title"}),
      j::field<&T::content>("content").facts({.description = "Full content/body"}),
      j::field<&T::importance>("importance")
          .facts({.description = "Importance level", .words = kInputLevels}),
      j::field<&T::tags>("tags").facts({.description = "Tags for categorization"}),
      j::field<&T::session_id>("session_id").facts({.description = "Session identifier"}),
      j::field<&T::provenance>("provenance")
          .facts({.description = "Source provenance (repo, branch, commit_sha, pr_url, "
                                 "issue_url, slack_thread_url)",
                  .type = j::SchemaType::object,
                  .open = true}),
      j::field<&T::code_refs>("code_refs")
          .facts({.description = "Code references (file_path, symbol_id, symbol_name)",
                  .items_json = kCodeRefItems}),
  };
  // Starts with the scope ids, unlike the lesson record below, which ends with them. Moving fields
  // to make the two alike would change the meaning of positional input.
  static constexpr j::Record record{"SessionCaptureInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionCaptureLessonInput*) {
  using T = SessionCaptureLessonInput;
  // The four texts that make up a lesson come first: what it is called, what caused it, what went
  // wrong and how to prevent it. A positional array must give them in this order, and as all four
  // are free text, a swapped pair would go unnoticed.
  static constexpr j::Field fields[] = {
      j::field<&T::title>("title").facts({.description = "Short title for the lesson"}),
      j::field<&T::trigger>("trigger").facts({.description = "What caused the problem"}),
      j::field<&T::impact>("impact").facts({.description = "What went wrong"}),
      j::field<&T::prevention>("prevention").facts({.description = "How to prevent in future"}),
      j::field<&T::severity>("severity")
          .facts({.description = "Severity level", .words = kInputLevels}),
      j::field<&T::category>("category")
          .facts({.description = "Category", .words = kInputLessonCategories}),
      j::field<&T::keywords>("keywords").facts({.description = "Keywords for matching"}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
  };
  static constexpr j::Record record{"SessionCaptureLessonInput", fields, nullptr, true};
  return record;
}

// The five lists are declared with defaulted and the single values with field, which decides what
// may be missing from a positional array. The step schema published here requires a description,
// although PlanStep holds it as optional, so the schema asks callers for more than the type needs.
// The is_personal flag is read but kept out of the schema.
const j::Record& describe(const CapturePlanInput*) {
  using T = CapturePlanInput;
  // A positional array may end before a flexible list (none), not before
  // another field.
  static constexpr j::Field fields[] = {
      j::field<&T::title>("title").facts({.description = "Plan title"}),
      j::field<&T::description>("description")
          .facts({.description = "Detailed plan description: scope, constraints, affected "
                                 "areas, acceptance criteria, and verification strategy"}),
      j::defaulted<&T::goals>("goals").facts({.description = "Plan goals / success criteria"}),
      j::defaulted<&T::steps>("steps").facts(
          {.description = "Structured plan steps. Required for useful plans; each description "
                          "should include scope, concrete work, files/modules if known, "
                          "acceptance criteria, and verification.",
           .items_json = CAPTURE_PLAN_STEP_SCHEMA_JSON}),
      j::defaulted<&T::tasks>("tasks").facts(
          {.description = "Optional explicit tasks to create after the plan is saved. If "
                          "omitted and create_tasks is true, one task is derived from each "
                          "step. Tasks should include rich descriptions and plan_step_id when "
                          "known.",
           .items_json = CAPTURE_PLAN_TASK_SCHEMA_JSON}),
      j::field<&T::create_tasks>("create_tasks")
          .facts({.description = "Create linked tasks for the plan. Defaults to true; explicit "
                                 "tasks override derived step tasks."}),
      j::defaulted<&T::tags>("tags").facts({.description = "Tags for the plan"}),
      j::defaulted<&T::linked_items>("linked_items")
          .facts({.description = "Indexed plan attachments. Allowed kinds: doc, diagram, "
                                 "runbook, handoff.",
                  .items_json = LINKED_ITEM_SCHEMA_JSON}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kToolInputUuid}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kToolInputUuid}),
      j::field<&T::is_personal>("is_personal").facts({.unpublished = true}),
  };
  // The item schemas for steps, tasks and linked items come from plan_input.hpp, next to the step
  // and task structs; a key added to one of those structs has to be added to its schema there by
  // hand.
  static constexpr j::Record record{"CapturePlanInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const GetPlanInput*) {
  using T = GetPlanInput;
  // Here plan_id must be a UUID and says so through its format, with query and title as separate
  // ways to find a plan. UpdatePlanInput has no such format, since its plan_id also accepts a
  // name.
  static constexpr j::Field fields[] = {
      j::field<&T::plan_id>("plan_id").facts(
          {.description =
               "Plan ID to retrieve. Omit to resolve the latest actionable plan in scope.",
           .format = kToolInputUuid}),
      j::field<&T::query>("query").facts(
          {.description = "Plan title/query to resolve when plan_id is omitted, e.g. Fix Daily "
                          "Recap On Dashboard"}),
      j::field<&T::title>("title").facts(
          {.description = "Exact plan title to resolve when plan_id is omitted"}),
      j::field<&T::status>("status").facts(
          {.description = "Optional status filter", .words = kToolInputPlanStatusWords}),
      j::field<&T::limit>("limit").facts({.description = "Maximum candidate plans to inspect"}),
      j::field<&T::include_tasks>("include_tasks")
          .facts({.description =
                      "Include tasks in response. Defaults to true when plan_id is omitted."}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID for latest-plan resolution", .format = kToolInputUuid}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID for latest-plan resolution", .format = kToolInputUuid}),
  };
  // The include_tasks default depends on another field: by its description it is true when plan_id
  // is omitted. No default is set in this table, so the code that handles the input has to apply
  // it.
  static constexpr j::Record record{"GetPlanInput", fields, nullptr, true};
  return record;
}

// Two groups of fields meet here: plan_id, query and title_query find the plan, while title,
// description, status, goals, steps and linked_items are its new values. The key title therefore
// means the opposite of what it means in GetPlanInput, where it is used to look a plan up; sent
// here, it renames the plan.
const j::Record& describe(const UpdatePlanInput*) {
  using T = UpdatePlanInput;
  // Steps is a plain field, because missing and empty have to stay apart: {"title":"A"} is meant
  // to keep the stored steps, {"title":"A","steps":[]} to clear them. A list that is given
  // replaces the whole stored one, so a caller changing one step must send the others too. The
  // items do not require a description, unlike those for capturing a plan.
  static constexpr j::Field fields[] = {
      j::field<&T::plan_id>("plan_id").facts(
          {.description = "Plan ID or lookup text. Accepts UUID or a plan name/title query."}),
      j::field<&T::query>("query").facts(
          {.description = "Plan query to resolve when plan_id is omitted or non-UUID"}),
      j::field<&T::title_query>("title_query")
          .facts({.description = "Exact plan title to resolve when plan_id is omitted"}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID for lookup resolution", .format = kToolInputUuid}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID for lookup resolution", .format = kToolInputUuid}),
      j::field<&T::limit>("limit").facts({.description = "Maximum candidate plans to inspect"}),
      j::field<&T::title>("title").facts({.description = "New title"}),
      j::field<&T::description>("description").facts({.description = "New description"}),
      j::field<&T::status>("status").facts(
          {.description = "New status", .words = kToolInputPlanStatusWords}),
      j::field<&T::goals>("goals").facts({.description = "Updated goals"}),
      j::field<&T::steps>("steps").facts(
          {.description = "Replace the complete ordered step list. Omit to preserve existing "
                          "steps; an explicit empty array clears steps. Preserve stable ids "
                          "referenced by existing tasks. This does not create or relink tasks.",
           .items_json = kUpdatePlanStepItems}),
      j::defaulted<&T::linked_items>("linked_items")
          .facts({.description = "Indexed plan attachments. Allowed kinds: doc, diagram, "
                                 "runbook, handoff.",
                  .items_json = LINKED_ITEM_SCHEMA_JSON}),
  };
  static constexpr j::Record record{"UpdatePlanInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const ListPlansInput*) {
  using T = ListPlansInput;
  // By its description, include_tasks concerns the preview of the latest actionable plan, not
  // every plan in the list, and defaults to true without a condition, unlike in GetPlanInput. The
  // scope ids come first here but last in GetPlanInput, which matters for positional input.
  static constexpr j::Field fields[] = {
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kToolInputUuid}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kToolInputUuid}),
      j::field<&T::query>("query").facts({.description = "Plan title/query filter"}),
      j::field<&T::status>("status").facts(
          {.description = "Optional status filter", .words = kToolInputPlanStatusWords}),
      j::field<&T::limit>("limit").facts({.description = "Maximum number of plans to return"}),
      j::field<&T::include_tasks>("include_tasks")
          .facts({.description = "Include tasks for the latest actionable plan preview. "
                                 "Defaults to true."}),
  };
  static constexpr j::Record record{"ListPlansInput", fields, nullptr, true};
  return record;
}

}  // namespace qx::tools
