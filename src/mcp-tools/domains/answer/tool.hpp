// The `answer` tool: its declaration (definition, facts, the schema
// generated from AnswerInput) and the object the registry holds, which
// keeps the client handle and nothing else.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/answer/input.hpp"

namespace qx::tools {

extern const ToolDeclaration ANSWER_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& answer_tool_definition();

// A fresh value on each call.
nlohmann::json answer_tool_input_schema();

struct AnswerTool {
  client::McpClient client;
  ToolOutcome operator()(const AnswerInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_answer_tool(client::McpClient client);

}  // namespace qx::tools
