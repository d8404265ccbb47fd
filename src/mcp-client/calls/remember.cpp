#include "mcp-client/calls/remember.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/memory_decisions.hpp"

namespace qx::client {

nlohmann::json session_remember_body(const RememberRequest& request,
                                     const types::ClientConfig& config) {
  std::optional<types::Uuid> workspace = request.workspace_id;
  std::optional<types::Uuid> project = request.project_id;
  if (!workspace) {
    workspace = types::Uuid::parse_optional(config.default_workspace_id);
    if (!project) project = types::Uuid::parse_optional(config.default_project_id);
  }
  nlohmann::json body = nlohmann::json::object();
  body["content"] = request.content;
  if (workspace) body["workspace_id"] = workspace->to_string();
  if (request.importance) body["importance"] = *request.importance;
  if (project) body["project_id"] = project->to_string();
  if (request.await_indexing) body["await_indexing"] = *request.await_indexing;
  return body;
}

Result<types::JsonValue, types::ClientError> post_session_remember(const McpClient& client,
                                                                   const RememberRequest& request) {
  const auto out = OutgoingBody::from_json(session_remember_body(request, client.config()));
  auto answer = client.request<types::JsonValue>("POST", "/session/remember", &out);
  if (answer) invalidate_memory_write_caches(client);
  return answer;
}

}  // namespace qx::client
