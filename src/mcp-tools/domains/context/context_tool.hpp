// What the agent sees of `context` before it calls it: the declaration the
// registry and the listings read, its one definition record and the input
// schema generated from ContextInput.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/context/context_input.hpp"

namespace qx::tools {

extern const ToolDeclaration CONTEXT_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& context_tool_definition();

nlohmann::json context_tool_input_schema();

}  // namespace qx::tools
