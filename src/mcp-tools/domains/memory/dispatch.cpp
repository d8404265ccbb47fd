/*
 * Prepares one `memory` call and hands it to the arm that serves its action word.
 * `run_memory_call` resolves the target project, takes one snapshot of the session, derives the
 * effective scope and the personal flag, looks the action up in the route table and packs
 * everything into a `MemoryCall`. The arm receives that call by const reference and its outcome is
 * returned unchanged. The order counts: the scope and the parsed ids depend on the project id the
 * target step leaves behind, and all must be taken before the input is moved into the call.
 */
#include "mcp-tools/domains/memory/dispatch.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/memory/action_support.hpp"
#include "mcp-tools/domains/memory/doc_actions.hpp"
#include "mcp-tools/domains/memory/event_actions.hpp"
#include "mcp-tools/domains/memory/node_actions.hpp"
#include "mcp-tools/domains/memory/search.hpp"
#include "mcp-tools/domains/memory/task_actions.hpp"
#include "mcp-tools/domains/memory/team_actions.hpp"
#include "mcp-tools/domains/memory/transcript_actions.hpp"
#include "mcp-tools/domains/scope/target_project.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

types::ClientError memory_validation(std::string text) {
  return types::ClientError(types::ClientError::Validation{std::move(text)});
}

}  // namespace

// The session's project is inherited only while the call stays in the session's workspace. With a
// session bound to W1 and P1, an input workspace W2 gives W2 and no project, while a blank or
// absent one gives W1 and P1. The text "foo" gives W1 without a project, since it names a
// workspace but parses to none.
MemoryEffectiveScope effective_memory_scope(const MemoryInput& input,
                                      const session::SessionSnapshot& session) {
  MemoryEffectiveScope scope;
  const auto explicit_workspace = types::Uuid::parse_optional(input.workspace_id);
  const auto explicit_project = types::Uuid::parse_optional(input.project_id);
  scope.workspace = explicit_workspace ? explicit_workspace : session.workspace_id;
  // A valid project id wins whatever the workspace is. One that does not parse counts as absent
  // here and falls through to the session rule.
  if (explicit_project) {
    scope.project = explicit_project;
    return scope;
  }
  // Tests the raw text rather than the parsed id, so that a name that is no UUID still counts as
  // naming a workspace; whitespace alone does not.
  const bool names_workspace =
      input.workspace_id && !types::trim_white_space(*input.workspace_id).empty();
  // An input workspace that is no UUID differs from any bound one.
  const bool other_workspace =
      names_workspace && session.workspace_id && explicit_workspace != session.workspace_id;
  if (!other_workspace) scope.project = session.project_id;
  return scope;
}

bool session_default_is_personal(const session::SessionSnapshot& session) {
  return session.personal_scope || session.team_context_disabled;
}

// Matches the whole word exactly, so the caller must lower-case it first; an empty or padded word
// finds nothing.
std::optional<MemoryArm> memory_arm_of(std::string_view action_key) {
  struct Route {
    std::string_view action;
    MemoryArm arm;
  };
  // Each word appears once, so row order does not affect the result. The arm is not always what
  // the word suggests: diagram actions share the doc arm, and `summary` and `timeline` go to the
  // team arm. `create` is accepted beside `create_node` but is not named in the unknown-action
  // message.
  static constexpr Route kRoutes[] = {
      {"search", MemoryArm::search},
      {"create", MemoryArm::node},
      {"create_node", MemoryArm::node},
      {"get_node", MemoryArm::node},
      {"update_node", MemoryArm::node},
      {"delete_node", MemoryArm::node},
      {"list_nodes", MemoryArm::node},
      {"supersede_node", MemoryArm::node},
      {"decisions", MemoryArm::node},
      {"create_decision", MemoryArm::node},
      {"decision_action", MemoryArm::node},
      {"create_event", MemoryArm::event},
      {"get_event", MemoryArm::event},
      {"update_event", MemoryArm::event},
      {"delete_event", MemoryArm::event},
      {"distill_event", MemoryArm::event},
      {"list_events", MemoryArm::event},
      {"import_batch", MemoryArm::event},
      {"create_task", MemoryArm::task},
      {"get_task", MemoryArm::task},
      {"update_task", MemoryArm::task},
      {"delete_task", MemoryArm::task},
      {"list_tasks", MemoryArm::task},
      {"reorder_tasks", MemoryArm::task},
      {"create_todo", MemoryArm::todo},
      {"get_todo", MemoryArm::todo},
      {"update_todo", MemoryArm::todo},
      {"delete_todo", MemoryArm::todo},
      {"complete_todo", MemoryArm::todo},
      {"list_todos", MemoryArm::todo},
      {"create_diagram", MemoryArm::doc},
      {"get_diagram", MemoryArm::doc},
      {"update_diagram", MemoryArm::doc},
      {"delete_diagram", MemoryArm::doc},
      {"list_diagrams", MemoryArm::doc},
      {"create_doc", MemoryArm::doc},
      {"get_doc", MemoryArm::doc},
      {"update_doc", MemoryArm::doc},
      {"delete_doc", MemoryArm::doc},
      {"list_docs", MemoryArm::doc},
      {"create_roadmap", MemoryArm::doc},
      {"list_transcripts", MemoryArm::transcript},
      {"get_transcript", MemoryArm::transcript},
      {"search_transcripts", MemoryArm::transcript},
      {"search_archive", MemoryArm::transcript},
      {"delete_transcript", MemoryArm::transcript},
      {"team_tasks", MemoryArm::team},
      {"team_todos", MemoryArm::team},
      {"team_diagrams", MemoryArm::team},
      {"team_docs", MemoryArm::team},
      {"team_discussions", MemoryArm::team},
      {"team_transcript_topics", MemoryArm::team},
      {"summary", MemoryArm::team},
      {"timeline", MemoryArm::team},
  };
  for (const Route& r : kRoutes) {
    if (r.action == action_key) return r.arm;
  }
  return std::nullopt;
}

// The list is written by hand and not built from the route table, so a new route has to be added
// here as well.
std::string unknown_memory_action_message(std::string_view action) {
  std::string out = "Unknown action: ";
  out += action;
  out +=
      ". Available actions: search, create_node, get_node, update_node, delete_node, list_nodes, "
      "supersede_node, decisions, create_decision, decision_action, timeline, summary, "
      "create_event, get_event, update_event, delete_event, distill_event, list_events, "
      "import_batch, create_task, get_task, update_task, delete_task, list_tasks, reorder_tasks, "
      "create_todo, get_todo, update_todo, delete_todo, complete_todo, list_todos, "
      "create_diagram, get_diagram, update_diagram, delete_diagram, list_diagrams, create_doc, "
      "get_doc, update_doc, delete_doc, list_docs, create_roadmap, list_transcripts, "
      "get_transcript, search_transcripts, search_archive, delete_transcript, team_tasks, "
      "team_todos, team_diagrams, team_docs, team_discussions, team_transcript_topics.";
  return out;
}

namespace {

// Stops with an error before any search starts when the query is refused. Both the ids as sent and
// the effective ones are passed on, and the assembled input is turned into JSON for
// `start_memory_search`.
ToolOutcome run_memory_search_action(const MemoryCall& call) {
  auto query = require_query_for_search(call.input.query);
  if (!query) return err(std::move(query).error());
  const MemorySearchInput input = memory_search_action_input(
      std::move(*query), call.input.workspace_id, call.input.project_id,
      call.effective_workspace, call.effective_project, call.input.node_type, call.input.limit);
  return start_memory_search(memory_search_input_to_json(input), call.client);
}

ToolOutcome run_memory_arm(MemoryArm arm, const MemoryCall& call) {
  switch (arm) {
    case MemoryArm::search:
      return run_memory_search_action(call);
    case MemoryArm::event:
      return run_memory_event_action(call);
    case MemoryArm::task:
      return run_memory_task_action(call);
    case MemoryArm::todo:
      return run_memory_todo_action(call);
    case MemoryArm::doc:
      return run_memory_doc_action(call);
    case MemoryArm::node:
      return run_memory_node_action(call);
    case MemoryArm::transcript:
      return run_memory_transcript_action(call);
    case MemoryArm::team:
      return run_memory_team_action(call);
  }
  // Each enumerator returns above. This line covers a value outside the enumeration, where running
  // off the end of the function would be undefined behaviour.
  return run_memory_node_action(call);
}

}  // namespace

ToolOutcome run_memory_call(const MemoryToolHandles& handles, const MemoryInput& decoded,
                            ToolContext& context) {
  // Working copy: the decoded input is const, while the project id and the personal flag are
  // overwritten below.
  MemoryInput input = decoded;
  // Runs before the action word is checked, so a call with both a failing target project and an
  // unknown action reports the project error. The session pointer may be null here.
  auto project =
      project_after_target(handles.sessions.get(), input.project_id, input.target_project);
  if (!project) return err(std::move(project).error());
  input.project_id = std::move(*project);
  // Taken once, so the scope, the personal default and the arm all see the same session state.
  // Without a session handle a default-constructed snapshot stands in.
  session::SessionSnapshot session =
      handles.sessions ? handles.sessions->snapshot_state() : session::SessionSnapshot{};
  // "Create_Task" becomes "create_task" and is routed; " create_task" keeps its leading space and
  // ends as an unknown action.
  std::string action_key = types::ascii_lowercase(input.action);
  const MemoryEffectiveScope scope = effective_memory_scope(input, session);
  const bool is_personal = input.is_personal.value_or(session_default_is_personal(session));
  // Written back so that an arm reading `input.is_personal` sees the same resolved value as one
  // reading `call.is_personal`.
  input.is_personal = is_personal;

  const auto arm = memory_arm_of(action_key);
  if (!arm) return err(memory_validation(unknown_memory_action_message(input.action)));

  // Parsed into locals because `input` is moved from in the initializer below. These stay empty
  // when the id came from the session, which lets an arm tell a chosen scope from an inherited
  // one.
  const auto explicit_workspace = types::Uuid::parse_optional(input.workspace_id);
  const auto explicit_project = types::Uuid::parse_optional(input.project_id);
  // Lives on this stack frame and holds `context` by reference, so work that continues after the
  // arm returns must copy what it needs instead of keeping a reference to the call.
  const MemoryCall call{
      .input = std::move(input),
      .action_key = std::move(action_key),
      .explicit_workspace = explicit_workspace,
      .explicit_project = explicit_project,
      .effective_workspace = scope.workspace,
      .effective_project = scope.project,
      .is_personal = is_personal,
      .session = std::move(session),
      .client = handles.client,
      .sessions = handles.sessions,
      .product = handles.product,
      .acceleration = handles.acceleration,
      .state = handles.state,
      .context = context,
  };
  return run_memory_arm(*arm, call);
}

}  // namespace qx::tools
