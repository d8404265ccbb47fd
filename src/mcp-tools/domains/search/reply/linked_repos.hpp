// Version-control topics may live in the workspace's linked repositories
// rather than in the code index: a bounded look there, appended as a short
// digest to the reply text and the structured content.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/digest/uuid.hpp"

namespace qx::client {
class McpClient;
}

namespace qx::tools {

inline constexpr std::chrono::seconds kLinkedRepoWait{3};

// The array itself, else the first of "data", "items", "results" that is
// an array, else none.
std::vector<nlohmann::json> vcs_result_items(const nlohmann::json& reply);

// Appends the digest of `items` (not empty) to the text and, when the
// structured value is an object, `vcs_search_results`.
void append_linked_repo_supplement(std::string& text, nlohmann::json& structured,
                                   const std::vector<nlohmann::json>& items);

// Only with `include_vcs` and a workspace; waits at most `wait`. Failures
// and time-outs leave the reply as it was.
void run_linked_repo_supplement(bool include_vcs, const std::optional<types::Uuid>& workspace_id,
                                std::string_view query, const client::McpClient& client, std::string& text,
                                nlohmann::json& structured,
                                std::chrono::milliseconds wait = kLinkedRepoWait);

}  // namespace qx::tools
