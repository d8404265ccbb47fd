// The `session` tool's account actions: switching the session between team,
// personal and automatic mode (and the service's selected context of a dual
// account), and the user's stored preferences with the workspace summary.
#pragma once

#include <optional>
#include <string>

#include "mcp-client/records/account.hpp"
#include "mcp-tools/domains/session/session_tool.hpp"

namespace qx::tools {

ToolOutcome session_set_account_mode_action(const SessionToolHandles& handles,
                                            const SessionInput& input);
ToolOutcome session_user_context_action(const SessionToolHandles& handles,
                                        const SessionInput& input);

}  // namespace qx::tools
