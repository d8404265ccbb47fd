// The `context` tool: what the agent sees of it before it calls it (the
// declaration the registry and the listings read, its one definition record
// and the input schema generated from ContextInput), and the handler the
// binder runs, each call of which is one turn (context_turn.hpp).
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/context/context_input.hpp"
#include "mcp-tools/domains/context/context_turn.hpp"

namespace qx::tools {

extern const ToolDeclaration CONTEXT_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& context_tool_definition();

nlohmann::json context_tool_input_schema();

// The handler the binder runs.
struct ContextTool {
  ContextHandles handles;
  ContextToolLayers layers;

  ToolOutcome operator()(const ContextInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_context_tool(ContextHandles handles, ContextToolLayers layers);

}  // namespace qx::tools
