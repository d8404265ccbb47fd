// The workspace of the account a folder is bound to before its project is
// chosen: offered from the folder's earlier link, picked from the list or
// created, or — without prompts — the linked one, the account's only one,
// or a new default one. Nothing is written locally; the folder is bound to
// it later.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-client/records/account.hpp"
#include "mcp-server/setup/project/project_selection.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// None when the user declined creation or skipped. The folder's earlier
// link is offered first; an unreadable folder config counts as none.
Result<std::optional<SetupWorkspace>, std::string> select_or_create_workspace(
    const client::McpClient& client, const std::optional<std::filesystem::path>& folder);

// The same from the process's current directory (no folder when it cannot
// be read).
Result<std::optional<SetupWorkspace>, std::string> select_workspace_for_current_folder(
    const client::McpClient& client);

// Never prompts: the linked workspace, else the account's only one, else a
// new "My Workspace"; several unlinked ones are refused.
Result<SetupWorkspace, std::string> resolve_workspace_non_interactive(
    const std::filesystem::path& folder, const client::McpClient& client);

// The block shown to team, dual and team-member accounts; nothing for the
// others.
void print_team_account_banner(const client::AccountContextSnapshot& context);
// The hint shown to team accounts before the workspace question.
void print_team_workspace_tip();

}  // namespace qx::server::setup
