/*
 * Holds the wire form of the session tool's arguments as one constant table and turns incoming
 * JSON into a SessionInput by it. The word lists and JSON fragments at the top feed that table,
 * which describe() hands to the generic record code behind decode_session_input. The table's words
 * and formats only inform the schema, so the small functions at the end do the later work on
 * single fields: they fill in a default, refuse an absent value, or parse a mode or UUID. They
 * keep no state and expect an input that is already decoded.
 */
#include "mcp-tools/domains/session/session_input.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

namespace j = types::json;

// This one array backs both SESSION_SCHEMA_ACTIONS and the words of the `action` field in
// describe(), so the two can't drift apart. Adding a word here announces it but doesn't make any
// action handle it; the dispatch has to know it as well.
constexpr std::string_view kSessionActionWords[] = {
    "capture",
    "retro_capture",
    "capture_lesson",
    "get_lessons",
    "update_lesson",
    "delete_lesson",
    "supersede_lesson",
    "recall",
    "ground",
    "set_account_mode",
    "remember",
    "user_context",
    "summary",
    "compress",
    "delta",
    "smart_search",
    "decision_trace",
    "list_recaps",
    "trigger_recap",
    "restore_context",
    "capture_plan",
    "get_plan",
    "update_plan",
    "list_plans",
    "list_suggested_rules",
    "suggested_rule_action",
    "suggested_rules_stats",
};
// Also catches a forgotten comma, which the compiler would otherwise accept by joining
// neighbouring literals: "recall" "ground" would become the single word "recallground" and leave
// 26 entries. Change the number together with the list.
static_assert(std::size(kSessionActionWords) == 27);

// Both fallback types used below, "uncategorized" and "note", are in this list; keep them here if
// the list changes. "plan" is absent on purpose of the rule in is_plan_event_type, so the schema
// doesn't offer a word that a capture refuses.
constexpr std::string_view kSessionEventTypes[] = {
    "decision",  "preference",        "insight",        "uncategorized",
    "note",      "general",           "manual_note",    "implementation",
    "operation", "command_execution", "file_operation", "task",
    "bug",       "feature",           "correction",     "lesson",
    "warning",   "frustration",       "conversation",   "session_snapshot",
};
// Shared by `importance` and `severity`, so a change here alters the published choices of both
// fields.
constexpr std::string_view kSessionLevels[] = {"low", "medium", "high", "critical"};
// The refusal text in require_account_mode spells out the same three words by hand; change both
// together.
constexpr std::string_view kSessionAccountModes[] = {"team", "personal", "auto"};
constexpr std::string_view kSessionLessonCategories[] = {"workflow", "code_quality", "verification",
                                                         "communication", "project_specific"};
constexpr std::string_view kSessionPlanStatuses[] = {"draft", "active", "completed", "archived"};
constexpr std::string_view kSessionRuleActions[] = {"accept", "reject", "modify"};
// Published as the allowed element types of `alternatives`. The field itself holds plain JSON
// values, so the element type alone doesn't hold a caller to a string or an object.
constexpr j::SchemaType kSessionTextOrObject[] = {j::SchemaType::string, j::SchemaType::object};

// The tool shows plan steps and tasks in its own words, not the plan tools'.
constexpr std::string_view kSessionStepItems =
    R"({"type":"object","properties":{"id":{"type":"string","description":"Stable step id such )"
    R"(as plan-step-1"},"title":{"type":"string","description":"Actionable step title"},)"
    R"("order":{"type":"integer"},"description":{"type":"string","description":"Detailed step )"
    R"(scope, concrete work, acceptance criteria, and verification"},"estimated_effort":)"
    R"({"type":"string"}},"required":["id","title","order","description"]})";
// Only `title` is required of a task, while a step must also carry id, order and description.
// `plan_step_id` names the `id` of a step, such as plan-step-1. The raw pieces are joined with
// nothing between them, so a space at a break must stand inside a piece, and the joined text must
// remain valid JSON: to the compiler it is just a string.
constexpr std::string_view kSessionTaskItems =
    R"({"type":"object","properties":{"title":{"type":"string"},"description":{"type":)"
    R"("string","description":"Concrete task work, acceptance criteria, and verification"},)"
    R"("priority":{"type":"string"},"task_status":{"type":"string"},"plan_step_id":{"type":)"
    R"("string"},"tags":{"type":"array","items":{"type":"string"}},"order":{"type":"integer"}},)"
    R"("required":["title"]})";

// A schema annotation only: fields marked with it are still decoded as plain strings. Of these,
// `rule_id` is parsed to a real UUID in this file, by require_rule_id.
constexpr std::string_view kUuid = "uuid";

// Copies the text into the error, so the result doesn't depend on the lifetime of the view passed
// in.
types::ClientError session_refusal(std::string_view text) {
  return types::ClientError(types::ClientError::Validation{std::string(text)});
}

// Tests presence, not substance: an absent value yields the refusal with the given message, while
// "" or a blank string counts as present and comes back unchanged. Callers that need a meaningful
// word must check it themselves.
RequiredSessionText present_text(const std::optional<std::string>& value,
                                 std::string_view message) {
  if (!value) return err(session_refusal(message));
  return *value;
}

}  // namespace

// The view refers to a constant array with static storage, so it stays valid for the whole run.
// The extern declaration in the header gives this const object external linkage; without it the
// name would be local to this file.
const std::span<const std::string_view> SESSION_SCHEMA_ACTIONS{kSessionActionWords};

// The pointer is unnamed and never read; its type alone selects this overload, so a null pointer
// serves. The returned reference is to a static object and stays valid after the call.
const j::Record& describe(const SessionInput*) {
  using S = SessionInput;
  // Row order is part of the wire contract, since the array form is read by position: `action` is
  // element 0, `workspace_id` element 1 and `account_mode` element 55. Keep the rows in the order
  // of the struct's members; inserting one in the middle shifts the later positions for callers
  // that send arrays. The quoted name is the JSON key and is independent of the member's C++ name.
  // A row marked unpublished is still decoded, so it must not be dropped as unused.
  static constexpr j::Field fields[] = {
      j::field<&S::action>("action").facts(
          {.description = "Operation to perform", .words = kSessionActionWords}),
      j::field<&S::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuid}),
      j::field<&S::project_id>("project_id").facts({.description = "Project ID", .format = kUuid}),
      j::field<&S::target_project>("target_project")
          .facts({.description = "Target child project by folder name or project name (e.g. "
                                 "'quorvelantrix', 'mcp-server')"}),
      j::field<&S::session_id>("session_id")
          .facts({.description = "Session ID for transcript/snapshot restore"}),
      j::field<&S::title>("title").facts(
          {.description = "Title (for capture, retro_capture, capture_lesson, update_lesson, "
                          "capture_plan, update_plan)"}),
      j::field<&S::content>("content").facts(
          {.description = "Content (for capture, retro_capture, remember, compress). For "
                          "retro_capture this is the after-the-fact decision/note/snapshot "
                          "body; if omitted, query/transcript sources are used as evidence."}),
      j::field<&S::event_type>("event_type")
          .facts({.description = "Event type (for capture)", .words = kSessionEventTypes}),
      j::field<&S::importance>("importance")
          .facts(
              {.description = "Importance level (for capture, remember)", .words = kSessionLevels}),
      j::field<&S::tags>("tags").facts({.description = "Tags (for capture)"}),
      j::field<&S::trigger>("trigger").facts(
          {.description = "What caused the problem (for capture_lesson), or restore trigger "
                          "for restore_context"}),
      j::field<&S::impact>("impact").facts({.description = "What went wrong (for capture_lesson)"}),
      j::field<&S::prevention>("prevention")
          .facts({.description = "How to prevent (for capture_lesson)"}),
      j::field<&S::severity>("severity")
          .facts({.description = "Severity level (for capture_lesson, get_lessons)",
                  .words = kSessionLevels}),
      j::field<&S::category>("category")
          .facts({.description = "Lesson category (for capture_lesson, get_lessons)",
                  .words = kSessionLessonCategories}),
      j::field<&S::keywords>("keywords")
          .facts({.description = "Lesson keywords (for capture_lesson)"}),
      j::field<&S::lesson_id>("lesson_id")
          .facts({.description = "Lesson ID or lookup text (for "
                                 "update_lesson/delete_lesson/supersede_lesson)"}),
      j::field<&S::successor_id>("successor_id")
          .facts({.description = "Successor lesson ID or lookup text (for supersede_lesson)"}),
      j::field<&S::rationale>("rationale")
          .facts({.description = "Why the decision was made (capture with event_type=decision; "
                                 "routes to the typed decision create)"}),
      j::field<&S::alternatives>("alternatives")
          .facts({.description = "Alternatives considered for a decision: strings or {option, "
                                 "rejected_reason} objects",
                  .any_of = kSessionTextOrObject}),
      j::field<&S::scope>("scope").facts(
          {.description = "Scope of a decision (capture with event_type=decision)"}),
      j::field<&S::confidence>("confidence")
          .facts({.description =
                      "Confidence in a decision, 0.0-1.0 (capture with event_type=decision)"}),
      j::field<&S::supersedes>("supersedes")
          .facts({.description = "Decision id or lookup text this decision replaces (capture "
                                 "with event_type=decision)"}),
      j::field<&S::query>("query").facts(
          {.description = "Query (for get_lessons, smart_search, decision_trace, recall, "
                          "retro_capture). For action=ground prefer user_message; query is "
                          "accepted as a fallback anchor. For retro_capture this finds prior "
                          "recall/transcript evidence."}),
      j::field<&S::user_message>("user_message")
          .facts(
              {.description = "Natural-language anchor for action=ground (falls back to query)"}),
      j::field<&S::limit>("limit").facts({.description = "Max results"}),
      j::field<&S::plan_id>("plan_id").facts(
          {.description = "Plan ID or lookup text (for get_plan/update_plan). For "
                          "get_plan/update_plan, omit to resolve by query/title or latest "
                          "actionable plan in scope."}),
      j::field<&S::include_tasks>("include_tasks")
          .facts({.description = "Include tasks (for get_plan/list_plans). Defaults to true "
                                 "when get_plan resolves latest automatically."}),
      j::field<&S::status>("status").facts(
          {.description = "Plan status (for update_plan)", .words = kSessionPlanStatuses}),
      j::field<&S::goals>("goals").facts({.description = "Goals (for capture_plan, update_plan)"}),
      j::field<&S::steps>("steps").facts(
          {.description = "Structured plan steps (for capture_plan, update_plan). Each step "
                          "should include scope, concrete work, files/modules if known, "
                          "acceptance criteria, and verification. update_plan replaces the "
                          "complete list: omit to preserve, [] to clear. Preserve stable ids "
                          "used by existing tasks; updating steps does not create or relink "
                          "tasks.",
           .items_json = kSessionStepItems}),
      j::field<&S::tasks>("tasks").facts(
          {.description = "Optional explicit tasks for capture_plan. If omitted and "
                          "create_tasks is true, one linked task is derived from each step. "
                          "Include plan_step_id when known.",
           .items_json = kSessionTaskItems}),
      j::field<&S::linked_items>("linked_items")
          .facts({.description = "Indexed plan attachments for capture_plan/update_plan. "
                                 "Allowed kinds: doc, diagram, runbook, handoff.",
                  .items_json = LINKED_ITEM_SCHEMA_JSON}),
      j::field<&S::create_tasks>("create_tasks")
          .facts({.description = "For capture_plan, create linked tasks after the plan is "
                                 "saved. Defaults to true."}),
      j::field<&S::description>("description")
          .facts({.description = "Description (for capture_plan, update_plan). For "
                                 "capture_plan include scope, constraints, affected areas, "
                                 "acceptance criteria, and verification strategy."}),
      j::field<&S::since>("since").facts({.description = "ISO timestamp (for delta)"}),
      j::field<&S::include_related>("include_related").facts({.unpublished = true}),
      j::field<&S::include_decisions>("include_decisions").facts({.unpublished = true}),
      j::field<&S::include_impact>("include_impact").facts({.unpublished = true}),
      j::field<&S::transcript_id>("transcript_id")
          .facts({.description = "Transcript ID to use as source evidence for retro_capture",
                  .format = kUuid}),
      j::field<&S::transcript_ids>("transcript_ids")
          .facts({.description = "Transcript IDs to use as source evidence for retro_capture"}),
      j::field<&S::max_tokens>("max_tokens").facts({.unpublished = true}),
      j::field<&S::snapshot_id>("snapshot_id")
          .facts({.description = "Snapshot ID for restore_context", .format = kUuid}),
      j::field<&S::max_snapshots>("max_snapshots")
          .facts({.description = "Maximum recent snapshots to consider for restore_context"}),
      j::field<&S::include_durable_context>("include_durable_context")
          .facts({.description =
                      "Include durable snapshots/transcripts/docs/decisions for restore_context"}),
      j::field<&S::provenance>("provenance").facts({.unpublished = true}),
      j::field<&S::code_refs>("code_refs").facts({.unpublished = true}),
      j::field<&S::await_indexing>("await_indexing").facts({.unpublished = true}),
      j::field<&S::extract_types>("extract_types").facts({.unpublished = true}),
      j::field<&S::rule_id>("rule_id").facts(
          {.description = "Suggested rule ID (for suggested_rule_action)", .format = kUuid}),
      j::field<&S::rule_action>("rule_action")
          .facts({.description = "Action for suggested rule", .words = kSessionRuleActions}),
      j::field<&S::modified_instruction>("modified_instruction")
          .facts({.description = "Modified instruction (for suggested_rule_action with modify)"}),
      j::field<&S::modified_keywords>("modified_keywords").facts({.unpublished = true}),
      j::field<&S::min_confidence>("min_confidence")
          .facts({.description = "Minimum confidence threshold (for list_suggested_rules)"}),
      j::field<&S::is_personal>("is_personal").facts({.unpublished = true}),
      j::field<&S::account_mode>("account_mode")
          .facts({.description = "Execution mode for set_account_mode or per-turn override: "
                                 "team, personal, or auto",
                  .words = kSessionAccountModes}),
  };
  // Compares the rows with the header's constant, so a dropped or extra row stops the build. It
  // can't see two rows swapped, nor a struct member added without a row while the constant stays
  // at 56.
  static_assert(std::size(fields) == SESSION_INPUT_FIELD_COUNT);
  // Refers to the `fields` table, which is why that table has to be static as well: a constexpr
  // record can't point into automatic storage, and the reference returned below would outlive it.
  static constexpr j::Record record{"SessionInput", fields};
  return record;
}

// The caller gives up `arguments` and shouldn't read it afterwards, even when decoding fails.
// Success means only that the shape and types fit; an unknown action word or a malformed UUID
// still gets through.
Result<SessionInput, std::string> decode_session_input(nlohmann::json&& arguments) {
  auto input = j::from_value<SessionInput>(std::move(arguments));
  // Only the message text is passed on; anything else the decoder's error carries is dropped here.
  if (!input) return err(std::move(input).error().message);
  return std::move(input).value();
}

// Only an absent value takes the default. An event type sent as "" is kept as "", not turned into
// "uncategorized".
std::string default_capture_event_type(const std::optional<std::string>& event_type) {
  return event_type.value_or("uncategorized");
}

bool is_plan_event_type(const std::optional<std::string>& event_type) {
  // The presence test comes first because dereferencing an empty optional is undefined. Only the
  // ends are trimmed and the whole word must match: " Plan " counts as a plan, "plans" and "plan
  // b" don't.
  return event_type && types::ascii_lowercase(types::trim_white_space(*event_type)) == "plan";
}

// Differs from default_capture_event_type only in its fallback word; an empty string is kept here
// too.
std::string default_retro_event_type(const std::optional<std::string>& event_type) {
  return event_type.value_or("note");
}

// The text may be an id or lookup words, as the field's description says, so no UUID format is
// demanded.
RequiredSessionText require_lesson_id(const std::optional<std::string>& lesson_id) {
  return present_text(lesson_id, "lesson_id is required");
}

// Checks presence only. A blank or unknown word passes here and shows up as such in
// parse_optional_account_mode.
RequiredSessionText require_account_mode(const std::optional<std::string>& account_mode) {
  return present_text(account_mode,
                      "account_mode is required for set_account_mode (team|personal|auto)");
}

// Keeps three outcomes apart, which callers must test from the outside in: absent or "  " gives an
// empty outer optional, an unknown word such as "teem" gives a filled outer with an empty inner,
// and a recognised word gives both filled. Dereferencing the outer and using the inner unchecked
// would break on the second case.
std::optional<std::optional<types::AccountMode>> parse_optional_account_mode(
    const std::optional<std::string>& account_mode) {
  if (!account_mode) return std::nullopt;
  const std::string_view word = types::trim_white_space(*account_mode);
  // A blank value is treated like an absent one, so it doesn't count as a wrong word.
  if (word.empty()) return std::nullopt;
  // The parser's result is wrapped as the inner optional. Even when it is empty the outer one is
  // filled, which is what separates a wrong word from no word.
  return types::parse_account_mode(word);
}

// Absence and bad format get different messages, so the caller can tell a forgotten argument from
// a mistyped one. An empty string isn't absent and goes on to the parser.
Result<types::Uuid, types::ClientError> require_rule_id(const std::optional<std::string>& rule_id) {
  if (!rule_id) return err(session_refusal("rule_id is required"));
  auto parsed = types::Uuid::parse(*rule_id);
  if (!parsed) return err(session_refusal("Invalid rule_id format"));
  return *parsed;
}

// Accepts any present text; whether it is accept, reject or modify isn't tested here.
RequiredSessionText require_rule_action(const std::optional<std::string>& rule_action) {
  return present_text(rule_action, "rule_action is required");
}

}  // namespace qx::tools
