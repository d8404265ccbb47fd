// One call of the `workspace` tool: the action word lower-cased and routed
// to its action.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/workspace/input.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools {

// In the order of WORKSPACE_ACTIONS.
enum class WorkspaceAction : std::uint8_t {
  list,
  get,
  create,
  delete_workspace,
  associate,
  bootstrap,
  team_members,
  index_settings,
};

// The action of a word after full Unicode lower-casing (no trimming); none
// for any other word.
std::optional<WorkspaceAction> workspace_action_of(std::string_view action);

// "Unknown action: {}. Available actions: list, get, ..., index_settings."
// with the action exactly as sent.
std::string unknown_workspace_action_message(std::string_view action);

ToolOutcome run_workspace_call(const client::McpClient& client, const WorkspaceInput& input);

}  // namespace qx::tools
