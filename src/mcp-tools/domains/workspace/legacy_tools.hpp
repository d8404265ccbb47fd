// The single-action workspace tools, `workspaces_list` and
// `workspaces_create`. Their runs are also what the `workspace` tool's
// `list` and `create` answer, on records built from its own arguments.
#pragma once

#include <memory>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/workspace/input.hpp"

namespace qx::tools {

extern const ToolDeclaration WORKSPACES_LIST_TOOL;
extern const ToolDeclaration WORKSPACES_CREATE_TOOL;

// One page as a numbered Markdown list, or the fixed empty-page text.
ToolOutcome run_workspaces_list(const client::McpClient& client, const WorkspacesListInput& input);

// Refuses a blank name before anything is sent; the name is not trimmed.
ToolOutcome run_workspaces_create(const client::McpClient& client,
                                  const WorkspacesCreateInput& input);

struct WorkspacesListTool {
  client::McpClient client;
  ToolOutcome operator()(const WorkspacesListInput& input, ToolContext& context) const;
};

struct WorkspacesCreateTool {
  client::McpClient client;
  ToolOutcome operator()(const WorkspacesCreateInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_workspaces_list_tool(client::McpClient client);
std::shared_ptr<BoundTool> make_workspaces_create_tool(client::McpClient client);

}  // namespace qx::tools
