// One call of the `reminder` tool after decoding: the action word
// lower-cased (not trimmed), both explicit ids parsed whatever the action,
// then the action's checks and its one request. The tool never consults the
// session's scope resolver: the ids are the agent's, else the client
// configuration's defaults.
#pragma once

#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/reminder/input.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools {

// "Unknown action: {}. Available actions: list, active, create, snooze,
// complete, dismiss".
std::string unknown_reminder_action_message(std::string_view action_key);

ToolOutcome run_reminder_call(const client::McpClient& client, const ReminderInput& input);

}  // namespace qx::tools
