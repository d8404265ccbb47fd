/*
 * Answers a `session` call in three steps: the target project is resolved into the input, the
 * action word is mapped to an enumerator, and that enumerator is either handled by a session
 * handler or forwarded to a separate tool. The constant tables feed the tool's declaration, from
 * which its definition, schema and bound object are made. Two agreements hold this together: the
 * enumerator values must match the positions in the word list, and the two switches must between
 * them cover the whole enum.
 */
#include "mcp-tools/domains/session/session_tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/scope/target_project.hpp"
#include "mcp-tools/domains/session/session_account_actions.hpp"
#include "mcp-tools/domains/session/session_capture_actions.hpp"
#include "mcp-tools/domains/session/session_description.hpp"
#include "mcp-tools/domains/session/session_ground_action.hpp"
#include "mcp-tools/domains/session/session_lesson_actions.hpp"
#include "mcp-tools/domains/session/session_recap_actions.hpp"
#include "mcp-tools/domains/session/session_rule_actions.hpp"
#include "mcp-tools/schema.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kSessionToolBundles[] = {"core"};

constexpr ActionTitle kSessionToolActions[] = {
    {"capture", "Saving session note to Quorvelantrix"},
    {"capture_lesson", "Saving lesson to Quorvelantrix"},
    {"remember", "Saving memory to Quorvelantrix"},
    {"capture_plan", "Saving plan to Quorvelantrix"},
    {"update_plan", "Updating plan in Quorvelantrix"},
    {"suggested_rule_action", "Updating suggested rule in Quorvelantrix"},
    {"recall", "Recalling Quorvelantrix session"},
    {"ground", "Grounding from Quorvelantrix"},
    {"get_lessons", "Loading Quorvelantrix lessons"},
    {"get_plan", "Loading plan from Quorvelantrix"},
    {"list_plans", "Listing Quorvelantrix plans"},
    {"summary", "Loading Quorvelantrix session summary"},
    {"compress", "Compressing Quorvelantrix session"},
    {"delta", "Loading Quorvelantrix session delta"},
    {"smart_search", "Searching Quorvelantrix memory"},
    {"decision_trace", "Tracing Quorvelantrix decision"},
    {"restore_context", "Restoring Quorvelantrix context"},
    {"list_suggested_rules", "Listing suggested Quorvelantrix rules"},
    {"suggested_rules_stats", "Loading Quorvelantrix rule stats"},
    {"user_context", "Loading Quorvelantrix user context"},
    {"remember_user", "Saving user context to Quorvelantrix"},
};
// Kept at namespace scope because the declaration stores its address, and a constexpr object can
// only point at something with static storage.
constexpr DisplayTitles kSessionToolTitles{"Updating Quorvelantrix session",
                                           "Quorvelantrix session updated", kSessionToolActions};

constexpr std::string_view kSessionToolAliases[] = {
    "lessons",     "recall",    "capture",     "plan management", "remember",
    "save memory", "save plan", "save lesson", "save preference", "show context"};
constexpr std::string_view kSessionToolTags[] = {"session", "lessons",  "recall",  "capture",
                                                 "plan",    "remember", "context", "memory"};
constexpr std::string_view kSessionToolExamples[] = {
    "get lessons for migrations", "capture a decision from this conversation",
    "remember this for next time", "show me recent context",
    "what do you remember about this project"};
// Filled by position, so the order must follow the fields of SearchCard; the two neighbouring
// booleans could be swapped without a compile error.
constexpr SearchCard kSessionToolCard{
    "fast",
    true,
    false,
    "Capture lessons/decisions, recall prior context, remember things for future sessions, or "
    "manage session-level plans.",
    "Do not use for exact code/file discovery or workspace administration.",
    kSessionToolAliases,
    kSessionToolTags,
    kSessionToolExamples};

types::ClientError session_call_refusal(std::string text) {
  return types::ClientError(types::ClientError::Validation{std::move(text)});
}

// Splits the enum in two: fifteen enumerators have a case here, the other twelve fall through the
// default to the forwarding call. The input must already carry its resolved project, which the
// call operator sees to before coming here.
ToolOutcome run_session_action(const SessionToolHandles& handles, SessionAction action,
                               const SessionInput& input) {
  switch (action) {
    case SessionAction::capture_lesson:
      return session_capture_lesson_action(handles, input);
    case SessionAction::get_lessons:
      return session_get_lessons_action(handles, input);
    case SessionAction::update_lesson:
      return session_update_lesson_action(handles, input);
    case SessionAction::delete_lesson:
      return session_delete_lesson_action(handles, input);
    case SessionAction::supersede_lesson:
      return session_supersede_lesson_action(handles, input);
    case SessionAction::set_account_mode:
      return session_set_account_mode_action(handles, input);
    case SessionAction::user_context:
      return session_user_context_action(handles, input);
    case SessionAction::list_recaps:
      return session_list_recaps_action(handles, input);
    case SessionAction::trigger_recap:
      return session_trigger_recap_action(handles, input);
    case SessionAction::list_suggested_rules:
      return session_list_suggested_rules_action(handles, input);
    case SessionAction::suggested_rule_action:
      return session_suggested_rule_action(handles, input);
    case SessionAction::suggested_rules_stats:
      return session_suggested_rules_stats_action(handles, input);
    case SessionAction::capture:
      return run_capture_action(handles, input);
    case SessionAction::retro_capture:
      return run_retro_capture_action(handles, input);
    case SessionAction::ground:
      return session_ground(handles, input);
    // An enumerator named by neither this switch nor forwarded_target would make value() below
    // throw std::bad_optional_access. The default also keeps a compiler's usual missing-case
    // warning quiet, so adding an action means adding a case in one of the two by hand.
    default:
      break;
  }
  // Each remaining action has a tool of its own.
  const ForwardTarget target = forwarded_target(action).value();
  // The target's dependencies are built from the client, sessions and product handles, while the
  // maker travels separately, so a test can replace the target without touching the other handles.
  return forward_session_action(
      target, input, forward_target_deps(target, handles.client, handles.sessions, handles.product),
      handles.make_target);
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; without it a
// constexpr object would be private to this translation unit. The tables it points to must outlive
// it, which their static storage ensures.
constexpr ToolDeclaration SESSION_TOOL{
    .name = "session",
    .title = "Session Operations",
    .description = SESSION_TOOL_DESCRIPTION,
    .category = ToolCategory::Session,
    .annotations = DESTRUCTIVE,
    .facts = {.surfaces = {.toolset = types::Toolset::Light,
                           .core = true,
                           .consolidated = true,
                           .always_on = true,
                           .bundles = kSessionToolBundles},
              .titles = &kSessionToolTitles,
              .card = &kSessionToolCard},
    .input = &types::json::record_of<SessionInput>,
    .schema_description = "Session operations",
};

// Initialization of a local static is guarded by the language, so concurrent first calls still
// build one record, and the returned reference stays valid for later callers.
const ToolDefinition& session_tool_definition() {
  static const ToolDefinition definition = definition_of(SESSION_TOOL);
  return definition;
}

// Uses the same record type and description as the declaration, so a change to either has to keep
// both in step.
nlohmann::json session_tool_input_schema() {
  return input_schema_of(types::json::record_of<SessionInput>(), SESSION_TOOL.schema_description);
}

// Lower-casing is for the lookup alone. "Capture_Plan" becomes "capture_plan", is found at index
// 20 and gives the enumerator with value 20; " recall" with its leading blank matches nothing.
std::optional<SessionAction> session_action_of(std::string_view action) {
  const std::string key = types::unicode_lowercase(action);
  // An alias cannot sit in the word list, since an extra entry there would shift the index of
  // every word after it.
  if (key == "capture_retroactive") return SessionAction::retro_capture;
  // The cast is right only while list and enum have the same order and length. Inserting a word in
  // one of them alone would silently run a different action.
  for (std::size_t i = 0; i < SESSION_SCHEMA_ACTIONS.size(); ++i) {
    if (SESSION_SCHEMA_ACTIONS[i] == key) return static_cast<SessionAction>(i);
  }
  return std::nullopt;
}

// Built from the word list itself, so a new action shows up in the text without an edit here. The
// alias for `retro_capture` is accepted but not offered.
std::string unknown_session_action_message(std::string_view action) {
  std::string out = "Unknown action: ";
  out.append(action).append(". Use ");
  const std::size_t last = SESSION_SCHEMA_ACTIONS.size() - 1;
  for (std::size_t i = 0; i < SESSION_SCHEMA_ACTIONS.size(); ++i) {
    if (i == last) {
      out.append("or ");
    }
    // The last word closes the sentence and the others are followed by a comma, giving
    // "'list_suggested_rules', 'suggested_rule_action', or 'suggested_rules_stats'." at the end.
    out.append("'").append(SESSION_SCHEMA_ACTIONS[i]).append(i == last ? "'." : "', ");
  }
  return out;
}

// The counterpart of the switch in run_session_action: an empty result means that the action has a
// case there. Callers that take the value unchecked, as that function does, rely on the two
// staying complementary.
std::optional<ForwardTarget> forwarded_target(SessionAction action) {
  switch (action) {
    case SessionAction::recall:
      return ForwardTarget::session_recall;
    case SessionAction::remember:
      return ForwardTarget::session_remember;
    case SessionAction::summary:
      return ForwardTarget::session_summary;
    case SessionAction::compress:
      return ForwardTarget::session_compress;
    case SessionAction::delta:
      return ForwardTarget::session_delta;
    case SessionAction::smart_search:
      return ForwardTarget::session_smart_search;
    case SessionAction::decision_trace:
      return ForwardTarget::session_decision_trace;
    case SessionAction::restore_context:
      return ForwardTarget::session_restore_context;
    case SessionAction::capture_plan:
      return ForwardTarget::capture_plan;
    case SessionAction::get_plan:
      return ForwardTarget::get_plan;
    case SessionAction::update_plan:
      return ForwardTarget::update_plan;
    case SessionAction::list_plans:
      return ForwardTarget::list_plans;
    default:
      return std::nullopt;
  }
}

ToolOutcome SessionTool::operator()(const SessionInput& decoded, ToolContext&) const {
  // Works on a copy because the decoded input is const and its project has to be replaced before a
  // handler sees it.
  SessionInput input = decoded;
  auto project =
      project_after_target(handles.sessions.get(), input.project_id, input.target_project);
  // The project step comes before the action lookup, so a call with both a bad target project and
  // an unknown action reports the project error.
  if (!project) return err(std::move(project).error());
  input.project_id = std::move(*project);
  const auto action = session_action_of(input.action);
  // The message gets the action as the caller wrote it, not the lower-cased key.
  if (!action) return err(session_call_refusal(unknown_session_action_message(input.action)));
  return run_session_action(handles, *action, input);
}

// The handles are taken by value and moved into the tool object, so the bound tool keeps its own
// set and the caller need not keep one alive.
std::shared_ptr<BoundTool> make_session_tool(SessionToolHandles handles) {
  return bind_tool<SessionInput>(SESSION_TOOL, SessionTool{std::move(handles)});
}

}  // namespace qx::tools
