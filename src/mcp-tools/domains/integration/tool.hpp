// The `integration` tool: its declaration (definition, facts, the schema
// generated from IntegrationInput) and the object the registry holds, which
// keeps the client and the session manager and nothing else.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/integration/call.hpp"
#include "mcp-tools/domains/integration/input.hpp"

namespace qx::tools {

extern const ToolDeclaration INTEGRATION_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& integration_definition();

// A fresh value on each call.
nlohmann::json integration_input_schema();

struct IntegrationTool {
  IntegrationToolHandles handles;
  ToolOutcome operator()(const IntegrationInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_integration_tool(IntegrationToolHandles handles);

}  // namespace qx::tools
