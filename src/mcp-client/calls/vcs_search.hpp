// Search across a workspace's linked repositories (pull requests, issues,
// commits): GET /integrations/workspaces/{ws}/vcs/search.
#pragma once

#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

inline constexpr int kVcsSearchPageSize = 10;

// The query is percent-encoded as one component.
std::string vcs_search_path(const types::Uuid& workspace_id, std::string_view query);

Result<types::JsonValue, types::ClientError> vcs_search(const McpClient& client, const types::Uuid& workspace_id,
                                                        std::string_view query, const RequestOptions& options = {});

}  // namespace qx::client
