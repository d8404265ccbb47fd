// The first index of a folder that a setup road has just bound, run in the
// background: the status file says it is running, the console says where
// to look, and the run rewrites the file, notifies and rings the bell when
// it ends. The command's process waits for it before it exits.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::server::setup {

// Nothing at all in a dry run. Never fails and never waits for the index.
void start_index_status_notification(const client::McpClient& client,
                                     const std::filesystem::path& folder,
                                     const std::optional<std::string>& workspace_id,
                                     const types::Uuid& project_id);

}  // namespace qx::server::setup
