// Whether a project belongs to a workspace, proven by the service before a
// folder is bound to the pair or indexed into it.
#pragma once

#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::server::setup {

// A known owner decides without a request; otherwise the workspace's
// listing is searched, at most 50 pages of 100.
Result<void, std::string> confirm_project_in_workspace(const types::Uuid& project_id,
                                                       const types::Uuid& workspace_id,
                                                       const std::optional<types::Uuid>& known_owner,
                                                       const client::McpClient& client);

}  // namespace qx::server::setup
