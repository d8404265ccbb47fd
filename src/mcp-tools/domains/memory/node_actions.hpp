// The memory tool's node and decision actions: create, create_node,
// get_node, update_node, delete_node, list_nodes, supersede_node, decisions,
// create_decision and decision_action.
#pragma once

#include "mcp-types/client_error.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

struct MemoryCall;

Result<types::ToolResult, types::ClientError> run_memory_node_action(const MemoryCall& call);

}  // namespace qx::tools
