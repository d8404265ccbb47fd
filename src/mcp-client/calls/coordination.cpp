#include "mcp-client/calls/coordination.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/percent_encoding.hpp"

namespace qx::client {

nlohmann::json coordination_check_in_body(const CoordinationCheckIn& input,
                                          const types::ClientConfig& config) {
  auto workspace = input.workspace_id;
  if (!workspace) workspace = types::Uuid::parse_optional(config.default_workspace_id);
  auto project = input.project_id;
  if (!project) project = types::Uuid::parse_optional(config.default_project_id);

  nlohmann::json body = nlohmann::json::object();
  if (input.metadata && input.metadata->get().is_object()) body["metadata"] = input.metadata->get();
  if (project) body["project_id"] = project->to_string();
  body["session_id"] = input.session_id;
  if (input.task_summary) body["task_summary"] = *input.task_summary;
  if (workspace) body["workspace_id"] = workspace->to_string();
  return body;
}

Result<types::JsonValue, types::ClientError> coordination_check_in(
    const McpClient& client, const CoordinationCheckIn& input) {
  const auto body = coordination_check_in_body(input, client.config());
  return client.post<types::JsonValue>("/coordination/check-in", OutgoingBody::from_json(body));
}

std::string coordination_inbox_path(const CoordinationInboxQuery& query,
                                    const types::ClientConfig& config) {
  auto workspace = query.workspace_id;
  if (!workspace) workspace = types::Uuid::parse_optional(config.default_workspace_id);
  auto project = query.project_id;
  if (!project) project = types::Uuid::parse_optional(config.default_project_id);

  std::vector<std::string> params;
  if (workspace) params.push_back("workspace_id=" + workspace->to_string());
  if (project) params.push_back("project_id=" + project->to_string());
  if (query.session_id) {
    params.push_back("session_id=" + percent_encode_component(*query.session_id));
  }
  if (query.limit) params.push_back("limit=" + std::to_string(*query.limit));
  return path_with_query("/coordination/inbox", params);
}

Result<types::JsonValue, types::ClientError> coordination_inbox(const McpClient& client,
                                                                const CoordinationInboxQuery& query) {
  return client.get<types::JsonValue>(coordination_inbox_path(query, client.config()));
}

}  // namespace qx::client
