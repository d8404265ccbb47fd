#include "mcp-client/calls/coordination.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/percent_encoding.hpp"

namespace qx::client {

ConfiguredScopeIds configured_scope_ids(const types::ClientConfig& config) {
  if (config.gateway_mode) return {};
  return {types::Uuid::parse_optional(config.default_workspace_id),
          types::Uuid::parse_optional(config.default_project_id)};
}

nlohmann::json coordination_check_in_body(const CoordinationCheckIn& input,
                                          const types::ClientConfig& config) {
  const ConfiguredScopeIds defaults = configured_scope_ids(config);
  const auto workspace = input.workspace_id ? input.workspace_id : defaults.workspace_id;
  const auto project = input.project_id ? input.project_id : defaults.project_id;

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
  const auto body = coordination_check_in_body(input, client.effective_config());
  return client.post<types::JsonValue>("/coordination/check-in", OutgoingBody::from_json(body));
}

std::string coordination_inbox_path(const CoordinationInboxQuery& query,
                                    const types::ClientConfig& config) {
  const ConfiguredScopeIds defaults = configured_scope_ids(config);
  const auto workspace = query.workspace_id ? query.workspace_id : defaults.workspace_id;
  const auto project = query.project_id ? query.project_id : defaults.project_id;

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
  return client.get<types::JsonValue>(coordination_inbox_path(query, client.effective_config()));
}

Result<types::JsonValue, types::ClientError> coordination_get_item(const McpClient& client,
                                                                   const types::Uuid& id) {
  return client.get<types::JsonValue>("/coordinations/" + id.to_string());
}

Result<types::JsonValue, types::ClientError> coordination_get_notice(const McpClient& client,
                                                                     const types::Uuid& id) {
  return client.get<types::JsonValue>("/coordination/notices/" + id.to_string());
}

Result<types::JsonValue, types::ClientError> coordination_share(const McpClient& client,
                                                                const nlohmann::json& body) {
  return client.post<types::JsonValue>("/coordinations", OutgoingBody::from_json(body));
}

Result<types::JsonValue, types::ClientError> coordination_notice_post(const McpClient& client,
                                                                      const types::Uuid& id,
                                                                      NoticeVerb verb,
                                                                      const nlohmann::json& body) {
  std::string path = "/coordination/notices/" + id.to_string();
  switch (verb) {
    case NoticeVerb::ack: path += "/ack"; break;
    case NoticeVerb::reply: path += "/reply"; break;
    case NoticeVerb::dismiss: path += "/dismiss"; break;
  }
  return client.post<types::JsonValue>(path, OutgoingBody::from_json(body));
}

std::string coordination_settings_path(const std::optional<types::Uuid>& workspace_id,
                                       const std::optional<types::Uuid>& project_id) {
  std::vector<std::string> params;
  if (workspace_id) params.push_back("workspace_id=" + workspace_id->to_string());
  if (project_id) params.push_back("project_id=" + project_id->to_string());
  return path_with_query("/coordination/settings", params);
}

Result<types::JsonValue, types::ClientError> coordination_get_settings(
    const McpClient& client, const std::optional<types::Uuid>& workspace_id,
    const std::optional<types::Uuid>& project_id) {
  return client.get<types::JsonValue>(coordination_settings_path(workspace_id, project_id));
}

Result<types::JsonValue, types::ClientError> coordination_update_settings(
    const McpClient& client, const nlohmann::json& body) {
  const OutgoingBody outgoing = OutgoingBody::from_json(body);
  return client.request<types::JsonValue>("PATCH", "/coordination/settings", &outgoing);
}

}  // namespace qx::client
