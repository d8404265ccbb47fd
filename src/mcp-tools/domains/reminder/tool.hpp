// The `reminder` tool: its declaration (definition, facts, the schema
// generated from ReminderInput) and the object the registry holds, which
// keeps the client handle and nothing else.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/reminder/input.hpp"

namespace qx::tools {

extern const ToolDeclaration REMINDER_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& reminder_tool_definition();

// A fresh value on each call.
nlohmann::json reminder_input_schema();

struct ReminderTool {
  client::McpClient client;
  ToolOutcome operator()(const ReminderInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_reminder_tool(client::McpClient client);

}  // namespace qx::tools
