// Binding a folder to the workspace and project setup chose, only after
// the service has confirmed that the project lives in that workspace, so a
// mistyped or foreign id never reaches the folder's binding files.
#pragma once

#include <filesystem>
#include <optional>

#include "mcp-client/client.hpp"
#include "mcp-server/setup/project/project_selection.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// Checks the ids and the project's workspace, then binds the folder
// (nothing is bound in a dry run). Any failure leaves the folder unbound.
Result<void, std::string> establish_trusted_checkout_identity(
    const std::filesystem::path& folder, const SetupWorkspace& workspace,
    const std::optional<SelectedProject>& project, const client::McpClient& client);

}  // namespace qx::server::setup
