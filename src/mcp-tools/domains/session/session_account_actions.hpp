// The `session` tool's account actions: switching the session between team,
// personal and automatic mode (and the service's selected context of a dual
// account), and the user's stored preferences with the workspace summary.
#pragma once

#include <optional>
#include <string>

#include "mcp-client/records/account.hpp"
#include "mcp-tools/domains/session/session_tool.hpp"

namespace qx::tools {

// Records the mode, the scope it leaves active and the snapshot in the
// caller's session; the note for the agent, if any.
std::optional<std::string> reconcile_team_account_mode(
    session::SessionManager& sessions,
    const std::optional<client::AccountContextSnapshot>& snapshot, types::AccountMode configured,
    types::AccountMode requested);

ToolOutcome session_set_account_mode_action(const SessionToolHandles& handles,
                                            const SessionInput& input);
ToolOutcome session_user_context_action(const SessionToolHandles& handles,
                                        const SessionInput& input);

}  // namespace qx::tools
