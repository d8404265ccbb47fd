/*
 * Turns the action word of a `workspace` call into a WorkspaceAction and hands the client and the
 * input, unchanged, to the matching run function. WORKSPACE_ACTIONS drives both the lookup and the
 * error text, so the two cannot list different words. A word that matches nothing ends in a
 * Validation error before any action runs.
 */
#include "mcp-tools/domains/workspace/dispatch.hpp"

#include "mcp-tools/domains/workspace/actions.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

std::optional<WorkspaceAction> workspace_action_of(std::string_view action) {
  const std::string key = types::unicode_lowercase(action);
  for (std::size_t i = 0; i < WORKSPACE_ACTIONS.size(); ++i) {
    // The index becomes the enum value, so words and enumerators must keep the same order:
    // "Team_Members" lower-cases to the word at index 6, which is WorkspaceAction::team_members.
    if (WORKSPACE_ACTIONS[i] == key) return static_cast<WorkspaceAction>(i);
  }
  return std::nullopt;
}

std::string unknown_workspace_action_message(std::string_view action) {
  std::string text = "Unknown action: " + std::string(action) + ". Available actions: ";
  for (std::size_t i = 0; i < WORKSPACE_ACTIONS.size(); ++i) {
    if (i > 0) text += ", ";
    text += WORKSPACE_ACTIONS[i];
  }
  return text + ".";
}

ToolOutcome run_workspace_call(const client::McpClient& client, const WorkspaceInput& input) {
  const auto action = workspace_action_of(input.action);
  if (!action) {
    return err(types::ClientError(
        types::ClientError::Validation{unknown_workspace_action_message(input.action)}));
  }
  // There is no default label, so a compiler that checks enum switches can point out an enumerator
  // without a case; the return after the switch covers a value outside the enumerators.
  switch (*action) {
    case WorkspaceAction::list:
      return run_workspace_list(client, input);
    case WorkspaceAction::get:
      return run_workspace_get(client, input);
    case WorkspaceAction::create:
      return run_workspace_create(client, input);
    case WorkspaceAction::delete_workspace:
      return run_workspace_delete(client, input);
    case WorkspaceAction::associate:
      return run_workspace_associate(client, input);
    case WorkspaceAction::bootstrap:
      return run_workspace_bootstrap(client, input);
    case WorkspaceAction::team_members:
      return run_workspace_team_members(client, input);
    case WorkspaceAction::index_settings:
      return run_workspace_index_settings(client, input);
  }
  return err(types::ClientError(
      types::ClientError::Validation{unknown_workspace_action_message(input.action)}));
}

}  // namespace qx::tools
