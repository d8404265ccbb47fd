// The `graph` tool: its declaration (definition, facts, the schema
// generated from GraphInput) and the object the registry holds.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/graph/call.hpp"

namespace qx::tools {

extern const ToolDeclaration GRAPH_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& graph_tool_definition();

// A fresh value on each call.
nlohmann::json graph_tool_input_schema();

struct GraphTool {
  GraphToolHandles handles;
  ToolOutcome operator()(const GraphInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_graph_tool(GraphToolHandles handles);

}  // namespace qx::tools
