// Workspaces of the service: one page of the caller's workspaces, creation,
// and the lookup by id through the caller's response cache.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-client/records/paging.hpp"
#include "mcp-client/records/project_workspace.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::client {

// GET /workspaces?page=&page_size=, each parameter only when given, sent as
// written (the service judges zero or negative values).
Result<WorkspacePage, types::ClientError> list_workspaces_page(
    const McpClient& client, std::optional<std::int64_t> page,
    std::optional<std::int64_t> page_size);

// POST /workspaces {"description": text or null, "name": text}; nothing is
// checked here, the service decides about empty or repeated names.
Result<Workspace, types::ClientError> create_workspace(
    const McpClient& client, const std::string& name,
    const std::optional<std::string>& description);

// The caller's live "workspace:" entry when there is one, else GET
// /workspaces/{id}, stored for 300 seconds for a caller with a user scope
// key. An entry that no longer reads as a workspace fails (Validation)
// without asking the service.
Result<Workspace, types::ClientError> get_workspace_cached(const McpClient& client,
                                                           const types::Uuid& workspace_id);

// The cached form: optional members only when set.
nlohmann::json workspace_to_value(const Workspace& workspace);

}  // namespace qx::client
