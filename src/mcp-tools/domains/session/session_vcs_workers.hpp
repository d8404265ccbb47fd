// The session tool's version-control workers that the context tool's side
// tasks run and the ground action awaits: the workspace's integration
// picture from the service, and the checkout's latest commits from git.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::client {
struct VcsContext;
}

namespace qx::tools {

// Per-stage limits of the fan-out; each bounds a whole request, retries
// included.
inline constexpr std::chrono::milliseconds kVcsListingLimit{3000};
inline constexpr std::chrono::milliseconds kVcsBranchLimit{4000};
// A git that has not answered by then is killed and the probe gives nothing.
inline constexpr std::chrono::milliseconds kGitRecentChangesLimit{2000};

// The workspace's linked repositories (at most five expanded), their open
// pull requests, issues and activity, and the notifications. None when the
// listing failed, was late or listed nothing. The requests run on
// `runtime`'s blocking pool inside the caller's request context.
std::optional<client::VcsContext> fetch_vcs_context(types::Runtime& runtime,
                                                    const client::McpClient& client,
                                                    const types::Uuid& workspace_id);

// A bare array's elements, else those of the first of "data", "items",
// "results" that holds an array (an empty one too); else nothing.
std::vector<types::JsonValue> extract_json_list(const nlohmann::json& value);

// The checkout's last five commits under a "[RECENT_CHANGES]" heading with
// a pointer to the project tool; none when `folder` is in no checkout or git
// fails, is late or prints nothing.
std::optional<std::string> git_recent_changes(const std::string& folder);

}  // namespace qx::tools
