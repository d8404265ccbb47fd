/*
 * Both calls share one helper that settles the workspace, appends it to the view's path and sends
 * a GET; they differ only in path and error text.
 */
#include "mcp-client/calls/memory_summary.hpp"

#include <string>
#include <string_view>

#include "mcp-client/percent_encoding.hpp"

namespace qx::client {
namespace {

// The given workspace, else the configured default (copied out under the
// configuration's lock, released before the request).
Result<types::JsonValue, types::ClientError> get_workspace_view(
    const McpClient& client, const std::optional<types::Uuid>& given, std::string_view path_head,
    std::string_view missing_message) {
  std::optional<types::Uuid> workspace = given;
  if (!workspace) {
    const auto config = client.effective_config();
    if (config.default_workspace_id) {
      // A configured default that does not parse as a UUID is treated like a missing one, so the
      // caller gets the Validation error below and no request goes out.
      if (auto parsed = types::Uuid::parse(*config.default_workspace_id)) workspace = *parsed;
    }
  }
  if (!workspace) {
    return qx::err(types::ClientError(types::ClientError::Validation{std::string(missing_message)}));
  }
  // `path_head` must end in a slash, because the id is appended directly:
  // "/memory/search/summary/" plus the UUID text.
  std::string path(path_head);
  path += percent_encode_component(workspace->to_string());
  return client.get<types::JsonValue>(path);
}

}  // namespace

Result<types::JsonValue, types::ClientError> client_memory_summary(
    const McpClient& client, const std::optional<types::Uuid>& workspace_id) {
  return get_workspace_view(client, workspace_id, "/memory/search/summary/",
                            "workspace_id is required for summary");
}

Result<types::JsonValue, types::ClientError> client_memory_timeline(
    const McpClient& client, const std::optional<types::Uuid>& workspace_id) {
  return get_workspace_view(client, workspace_id, "/memory/search/timeline/",
                            "workspace_id is required for timeline");
}

}  // namespace qx::client
