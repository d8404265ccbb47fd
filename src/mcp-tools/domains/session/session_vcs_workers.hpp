// The session tool's version-control workers that the context tool's side
// tasks run. Both answer "nothing to show" until the session tool lands its
// integration fan-out and git probe behind the same calls.
#pragma once

#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::client {
struct VcsContext;
}

namespace qx::tools {

// The workspace's linked repositories, their open pull requests, issues and
// activity, and the unread notifications; none when there is nothing.
std::optional<client::VcsContext> collect_vcs_context(const client::McpClient& client,
                                                      const types::Uuid& workspace_id);

// The checkout's latest commits as indented lines with a pointer to the
// project tool; none when there is nothing to show.
std::optional<std::string> git_recent_changes_summary(const std::string& folder);

}  // namespace qx::tools
