// The `coordination` tool: its declaration (definition, facts, the schema
// generated from CoordinationInput) and the object the registry holds,
// which keeps the client handle and nothing else.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/coordination/call.hpp"

namespace qx::tools {

extern const ToolDeclaration COORDINATION_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& coordination_tool_definition();

// A fresh value on each call.
nlohmann::json coordination_input_schema();

struct CoordinationTool {
  client::McpClient client;
  ToolOutcome operator()(const CoordinationInput& input, ToolContext& context) const;
};

}  // namespace qx::tools
