#include "mcp-client/calls/workspaces.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"

namespace qx::client {

using types::ClientError;
using types::Uuid;

Result<WorkspacePage, ClientError> list_workspaces_page(const McpClient& client,
                                                        std::optional<std::int64_t> page,
                                                        std::optional<std::int64_t> page_size) {
  std::vector<std::string> params;
  if (page) params.push_back("page=" + std::to_string(*page));
  if (page_size) params.push_back("page_size=" + std::to_string(*page_size));
  return client.get<WorkspacePage>(path_with_query("/workspaces", params));
}

Result<Workspace, ClientError> create_workspace(const McpClient& client, const std::string& name,
                                                const std::optional<std::string>& description) {
  nlohmann::json body = nlohmann::json::object();
  body["name"] = name;
  body["description"] = description ? nlohmann::json(*description) : nlohmann::json();
  return client.post<Workspace>("/workspaces", OutgoingBody::from_json(body));
}

Result<Workspace, ClientError> get_workspace_cached(const McpClient& client,
                                                    const Uuid& workspace_id) {
  std::optional<std::string> key;
  if (auto scope = request_user_scope_key()) key = workspace_cache_key(*scope, workspace_id);
  if (auto cached = response_cache_get(client.cache(), key)) {
    auto workspace = types::json::from_value<Workspace>(std::move(*cached));
    if (!workspace) {
      return qx::err(ClientError::Validation{"Failed to parse cached workspace: " +
                                             workspace.error().to_string()});
    }
    return std::move(workspace).value();
  }
  auto workspace = client.get<Workspace>("/workspaces/" + workspace_id.to_string());
  if (!workspace) return workspace;
  response_cache_insert(client.cache(), key, workspace_to_value(*workspace),
                        cache_kind::WORKSPACE.lifetime);
  return workspace;
}

nlohmann::json workspace_to_value(const Workspace& workspace) {
  nlohmann::json out;
  types::json::to_value(workspace, out);
  return out;
}

}  // namespace qx::client
