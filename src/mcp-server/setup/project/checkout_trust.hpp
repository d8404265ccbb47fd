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
// (nothing is bound in a dry run, which plans the binding's files). Any
// failure leaves the folder unbound. True when the binding's files
// changed, or would: false when the folder was bound so already. A
// project `to_create` is checked only in a dry run, and by its name.
Result<bool, std::string> establish_trusted_checkout_identity(
    const std::filesystem::path& folder, const SetupWorkspace& workspace,
    const std::optional<SelectedProject>& project, const client::McpClient& client);

}  // namespace qx::server::setup
