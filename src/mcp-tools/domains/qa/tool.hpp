// The `qa` tool: its declaration (definition, facts, the schema generated
// from QaInput) and the object the registry holds, which keeps the client
// handle and nothing else.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/qa/call.hpp"

namespace qx::tools {

extern const ToolDeclaration QA_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& qa_tool_definition();

// A fresh value on each call.
nlohmann::json qa_input_schema();

// The handler: one dispatcher run per call, on the calling thread.
struct QaTool {
  client::McpClient client;
  ToolOutcome operator()(const QaInput& input, ToolContext& context) const;
};

}  // namespace qx::tools
