// The `vcs` tool's frame: the action trimmed, lower-cased and found among
// the rows, the workspace (the explicit one, else the configured default),
// the provider filter (checked for every action), the row's request sent
// exactly once, and the summary line with the reply as structured content.
// Every refusal and request failure is the call's ClientError.
#pragma once

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/vcs/input.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools {

ToolOutcome run_vcs_action(const client::McpClient& client, const VcsInput& input);

}  // namespace qx::tools
