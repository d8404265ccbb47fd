#include "mcp-client/calls/media.hpp"

#include "mcp-client/percent_encoding.hpp"

namespace qx::client {

Result<std::string, types::ClientError> workspace_content_path(const WorkspaceContentQuery& query,
                                                               const std::optional<std::string>& search_text,
                                                               const types::ClientConfig& config) {
  const auto workspace = query.workspace_id ? query.workspace_id : types::Uuid::parse_optional(config.default_workspace_id);
  if (!workspace) return qx::err(types::ClientError::Validation{std::string(kMediaWorkspaceRequired)});
  std::vector<std::string> params;
  push_encoded_param(params, "q", search_text);
  if (query.content_types) {
    std::string joined = "content_type=";
    bool first = true;
    for (const std::string& type : *query.content_types) {
      if (!first) joined += ',';
      first = false;
      percent_encode_component(joined, type);
    }
    params.push_back(std::move(joined));
  }
  if (query.project_id) params.push_back("project_id=" + query.project_id->to_string());
  if (query.limit) params.push_back("limit=" + std::to_string(*query.limit));
  const std::string base = "/workspaces/" + workspace->to_string() + (search_text ? "/content/search" : "/content");
  return path_with_query(base, params);
}

Result<types::JsonValue, types::ClientError> list_workspace_content(const McpClient& client,
                                                                    const WorkspaceContentQuery& query) {
  auto path = workspace_content_path(query, std::nullopt, client.config());
  if (!path) return qx::err(std::move(path).error());
  return client.get<types::JsonValue>(*path);
}

Result<types::JsonValue, types::ClientError> search_workspace_content(const McpClient& client,
                                                                      const std::string& search_text,
                                                                      const WorkspaceContentQuery& query) {
  auto path = workspace_content_path(query, search_text, client.config());
  if (!path) return qx::err(std::move(path).error());
  return client.get<types::JsonValue>(*path);
}

}  // namespace qx::client
