// Projects of the service: one page of a workspace's listing, the whole
// listing walked page by page, and the lookup by id that leaves a copy in
// the caller's response cache for the cached reader.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/records/paging.hpp"
#include "mcp-client/records/project_workspace.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// GET /projects?workspace_id=&page=&page_size=, each parameter only when it has
// a value; the workspace falls back to the configured default. The whole
// page comes back; callers that need only the items take `items`.
Result<ProjectPage, types::ClientError> list_projects_page(
    const McpClient& client, const std::optional<types::Uuid>& workspace_id,
    std::optional<std::int64_t> page, std::optional<std::int64_t> page_size);

// Every project of the workspace in arrival order, repeats dropped. The page
// size is held to 1..200 and a ceiling of 0 counts as 1. Fails (Validation)
// when the listing holds more than `ceiling` projects or a page that says
// more follow adds nothing new, so a service that never ends its listing
// cannot keep the caller walking.
Result<std::vector<Project>, types::ClientError> list_all_projects(
    const McpClient& client, const std::optional<types::Uuid>& workspace_id, std::int64_t page_size,
    std::uint64_t ceiling);

// GET /projects/{id}, always over the network. On success, and only for a
// caller with a user scope key, the project is stored under the requested
// id's "project:" key for 300 seconds.
Result<Project, types::ClientError> get_project(const McpClient& client,
                                                const types::Uuid& project_id);

// The caller's live "project:" entry when there is one, else get_project. An
// entry that no longer reads as a project fails (Validation) without asking
// the service.
Result<Project, types::ClientError> get_project_cached(const McpClient& client,
                                                       const types::Uuid& project_id);

// The cached form: "id" and "name", and each optional member only when set.
nlohmann::json project_to_value(const Project& project);

}  // namespace qx::client
