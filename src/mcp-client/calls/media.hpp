// Media assets a workspace holds (images, video clips, ...): the listing
// (GET /workspaces/{ws}/content) and the text search
// (GET /workspaces/{ws}/content/search). Replies come back as plain JSON
// values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::client {

struct WorkspaceContentQuery {
  std::optional<std::vector<std::string>> content_types;  // one parameter, joined by ","
  std::optional<types::Uuid> workspace_id;                // else the configured default
  std::optional<types::Uuid> project_id;                  // never defaulted
  std::optional<std::int64_t> limit;                      // sent as given
};

inline constexpr std::string_view kMediaWorkspaceRequired = "workspace_id is required for media operations";

// The path of the listing, or of the search when `search_text` is given (its
// `q` always sent, untrimmed); Validation without any workspace.
Result<std::string, types::ClientError> workspace_content_path(const WorkspaceContentQuery& query,
                                                               const std::optional<std::string>& search_text,
                                                               const types::ClientConfig& config);

// A clip time in seconds: "90", "90s" (every trailing "s" dropped), "1:30"
// or "1:02:03", trimmed first; none when it is no time. Chunks between
// colons are read untrimmed; negative values are kept.
std::optional<double> parse_clip_time_seconds(std::string_view text);

Result<types::JsonValue, types::ClientError> list_workspace_content(const McpClient& client,
                                                                    const WorkspaceContentQuery& query);

Result<types::JsonValue, types::ClientError> search_workspace_content(const McpClient& client,
                                                                      const std::string& search_text,
                                                                      const WorkspaceContentQuery& query);

}  // namespace qx::client
