// Whether a project belongs to a workspace, proven by the service before a
// folder is bound to the pair or indexed into it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-client/records/paging.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// What one page of a project listing says about the next: Repeated when it
// brings no project an earlier page did not (a service that ignores paging
// answers every request with the same page), Last when the service says no
// page follows, Short when it says nothing and holds fewer projects than its
// page size (the one it reports, else `page_size`). `seen` collects the ids.
enum class ProjectPageVerdict : unsigned char { Fresh, Short, Last, Repeated };
ProjectPageVerdict judge_project_page(const client::ProjectPage& page, std::int64_t page_size,
                                      std::set<types::Uuid>& seen);

// A known owner decides without a request; otherwise the workspace's
// listing is searched, at most 50 pages of 100.
Result<void, std::string> confirm_project_in_workspace(
    const types::Uuid& project_id, const types::Uuid& workspace_id,
    const std::optional<types::Uuid>& known_owner, const client::McpClient& client);

}  // namespace qx::server::setup
