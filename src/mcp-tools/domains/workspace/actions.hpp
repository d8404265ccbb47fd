// The actions of the `workspace` tool. Each reads only the call's input and
// the client: no session, no request context, no local file; a missing
// `workspace_id` is never filled in from anywhere.
#pragma once

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/workspace/input.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools {

// Run the single-action tools on records built from the input.
ToolOutcome run_workspace_list(const client::McpClient& client, const WorkspaceInput& input);
ToolOutcome run_workspace_create(const client::McpClient& client, const WorkspaceInput& input);

// GET through the workspace cache; a not-found answer is a normal reply that
// names the workspaces of the first page of 50.
ToolOutcome run_workspace_get(const client::McpClient& client, const WorkspaceInput& input);
// The caller's cached workspace records go first, whatever the answer.
ToolOutcome run_workspace_delete(const client::McpClient& client, const WorkspaceInput& input);
ToolOutcome run_workspace_team_members(const client::McpClient& client,
                                       const WorkspaceInput& input);
// A change when any setting is given (false, 0, [] and "" count), else a read.
ToolOutcome run_workspace_index_settings(const client::McpClient& client,
                                         const WorkspaceInput& input);

// Requests to the service only: nothing is bound, written or read here.
ToolOutcome run_workspace_associate(const client::McpClient& client, const WorkspaceInput& input);
ToolOutcome run_workspace_bootstrap(const client::McpClient& client, const WorkspaceInput& input);

// The failures that `get` and `associate` answer as "not found": a 404 (the
// not-found code) and an integration that is not connected.
bool is_workspace_not_found(const types::ClientError& error);

}  // namespace qx::tools
