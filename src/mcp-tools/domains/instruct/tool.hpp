// The `instruct` tool: its declaration (definition, facts, the schema
// generated from FlashInput) and the object the registry holds, which keeps
// the client and session handles and nothing else.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/instruct/call.hpp"

namespace qx::tools {

extern const ToolDeclaration INSTRUCT_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& instruct_tool_definition();

// A fresh value on each call.
nlohmann::json instruct_tool_input_schema();

struct InstructTool {
  InstructToolHandles handles;
  ToolOutcome operator()(const FlashInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_instruct_tool(InstructToolHandles handles);

}  // namespace qx::tools
