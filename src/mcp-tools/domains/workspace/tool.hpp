// The `workspace` tool: its declaration (definition, facts, the schema
// generated from WorkspaceInput) and the object the registry holds.
#pragma once

#include <memory>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/workspace/input.hpp"

namespace qx::tools {

extern const ToolDeclaration WORKSPACE_TOOL;

// Holds the client and nothing else: the tool never sees the session.
struct WorkspaceTool {
  client::McpClient client;
  ToolOutcome operator()(const WorkspaceInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_workspace_tool(client::McpClient client);

}  // namespace qx::tools
