// One call of the `coordination` tool: what every action receives once the
// dispatcher has decoded the input, parsed the explicit scope and matched
// the action, and the action entry points. The tool keeps nothing between
// calls; whether coordination is on, and who sees what, is the service's.
#pragma once

#include <memory>
#include <optional>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/coordination/input.hpp"
#include "mcp-tools/tool.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

class BoundTool;

struct CoordinationCall {
  const client::McpClient& client;
  const CoordinationInput& input;
  // The agent's ids, parsed; the active scope is consulted per action.
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

ToolOutcome coordination_check_in_action(const CoordinationCall& call);
// inbox and list.
ToolOutcome coordination_inbox_action(const CoordinationCall& call);
ToolOutcome coordination_get_action(const CoordinationCall& call);
ToolOutcome coordination_share_action(const CoordinationCall& call);
ToolOutcome coordination_ack_action(const CoordinationCall& call);
ToolOutcome coordination_reply_action(const CoordinationCall& call);
ToolOutcome coordination_dismiss_action(const CoordinationCall& call);
ToolOutcome coordination_settings_action(const CoordinationCall& call);

std::shared_ptr<BoundTool> make_coordination_tool(client::McpClient client);

}  // namespace qx::tools
