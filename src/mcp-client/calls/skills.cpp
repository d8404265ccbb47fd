#include "mcp-client/calls/skills.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::client {

namespace {
constexpr std::int64_t kSkillPageSizeMax = 100;

nlohmann::json skills_without_nulls(const nlohmann::json& body) {
  if (!body.is_object()) return body;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : body.items()) {
    if (!value.is_null()) out[key] = value;
  }
  return out;
}

std::string skills_path_of(const types::Uuid& skill_id) { return "/skills/" + skill_id.to_string(); }
}  // namespace

std::string list_skills_path(const SkillListQuery& query, const types::ClientConfig& config) {
  const auto workspace = query.workspace_id ? query.workspace_id : caller_default_workspace(config);
  std::vector<std::string> params;
  if (workspace) params.push_back("workspace_id=" + workspace->to_string());
  if (query.project_id) params.push_back("project_id=" + query.project_id->to_string());
  push_encoded_param(params, "scope", query.scope);
  push_encoded_param(params, "status", query.status);
  push_encoded_param(params, "category", query.category);
  if (query.query) {
    const std::string_view trimmed = types::trim_white_space(*query.query);
    if (!trimmed.empty()) push_encoded_param(params, "query", std::string(trimmed));
  }
  if (query.is_personal) params.push_back(std::string("is_personal=") + (*query.is_personal ? "true" : "false"));
  if (query.limit) {
    params.push_back("per_page=" + std::to_string(std::clamp<std::int64_t>(*query.limit, 1, kSkillPageSizeMax)));
  }
  return path_with_query("/skills", params);
}

Result<types::JsonValue, types::ClientError> list_skills(const McpClient& client, const SkillListQuery& query) {
  return client.get<types::JsonValue>(list_skills_path(query, client.config()));
}

nlohmann::json match_skills_body(std::string_view message, const std::optional<types::Uuid>& workspace_id,
                                 std::optional<std::int32_t> limit) {
  nlohmann::json body = nlohmann::json::object();
  body["limit"] = limit ? nlohmann::json(*limit) : nlohmann::json(nullptr);
  body["message"] = message;
  if (workspace_id) body["workspace_id"] = workspace_id->to_string();
  return body;
}

Result<types::JsonValue, types::ClientError> match_skills(const McpClient& client, std::string_view message,
                                                          const std::optional<types::Uuid>& workspace_id,
                                                          std::optional<std::int32_t> limit) {
  const auto body = OutgoingBody::from_json(match_skills_body(message, workspace_id, limit));
  return client.request<types::JsonValue>("POST", "/skills/match", &body);
}

const types::json::Record& describe(const SkillUpdateRequest*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&SkillUpdateRequest::title>("title"),
      json::field<&SkillUpdateRequest::description>("description"),
      json::field<&SkillUpdateRequest::instruction_body>("instruction_body"),
      json::field<&SkillUpdateRequest::trigger_patterns>("trigger_patterns"),
      json::field<&SkillUpdateRequest::trigger_regex>("trigger_regex"),
      json::field<&SkillUpdateRequest::categories>("categories"),
      json::field<&SkillUpdateRequest::actions>("actions"),
      json::field<&SkillUpdateRequest::capability_manifest>("capability_manifest"),
      json::field<&SkillUpdateRequest::scope>("scope"),
      json::field<&SkillUpdateRequest::status>("status"),
      json::field<&SkillUpdateRequest::is_personal>("is_personal"),
      json::field<&SkillUpdateRequest::priority>("priority"),
      json::field<&SkillUpdateRequest::change_summary>("change_summary"),
  };
  static constexpr json::Record record{"SkillUpdateRequest", fields};
  return record;
}

Result<types::JsonValue, types::ClientError> update_skill(const McpClient& client, const types::Uuid& skill_id,
                                                          const SkillUpdateRequest& update) {
  const auto body = OutgoingBody::from_record(update);
  return client.request<types::JsonValue>("PATCH", "/skills/" + skill_id.to_string(), &body);
}

Result<types::JsonValue, types::ClientError> get_skill(const McpClient& client,
                                                       const types::Uuid& skill_id) {
  return client.request<types::JsonValue>("GET", skills_path_of(skill_id));
}

Result<types::JsonValue, types::ClientError> delete_skill(const McpClient& client,
                                                          const types::Uuid& skill_id) {
  return client.request<types::JsonValue>("DELETE", skills_path_of(skill_id));
}

Result<types::JsonValue, types::ClientError> create_skill(const McpClient& client,
                                                          const nlohmann::json& body) {
  const auto outgoing = OutgoingBody::from_json(skills_without_nulls(body));
  return client.request<types::JsonValue>("POST", "/skills", &outgoing);
}

Result<types::JsonValue, types::ClientError> import_skills(const McpClient& client,
                                                           const nlohmann::json& body) {
  const auto outgoing = OutgoingBody::from_json(skills_without_nulls(body));
  return client.request<types::JsonValue>("POST", "/skills/import", &outgoing);
}

Result<types::JsonValue, types::ClientError> export_skills(const McpClient& client,
                                                           const nlohmann::json& body) {
  const auto outgoing = OutgoingBody::from_json(skills_without_nulls(body));
  return client.request<types::JsonValue>("POST", "/skills/export", &outgoing);
}

Result<types::JsonValue, types::ClientError> share_skill(const McpClient& client,
                                                         const types::Uuid& skill_id,
                                                         std::string_view scope) {
  const auto outgoing = OutgoingBody::from_json(nlohmann::json{{"scope", scope}});
  return client.request<types::JsonValue>("POST", skills_path_of(skill_id) + "/share", &outgoing);
}

const types::json::Record& describe(const SkillRunRequest*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&SkillRunRequest::params>("params"),
      json::field<&SkillRunRequest::session_id>("session_id"),
      json::field<&SkillRunRequest::dry_run>("dry_run"),
      json::field<&SkillRunRequest::harness_capabilities>("harness_capabilities"),
      json::field<&SkillRunRequest::repair_policy>("repair_policy"),
  };
  static constexpr json::Record record{"SkillRunRequest", fields};
  return record;
}

Result<types::JsonValue, types::ClientError> run_skill(const McpClient& client,
                                                       const types::Uuid& skill_id,
                                                       const SkillRunRequest& request,
                                                       std::chrono::milliseconds timeout) {
  const auto body = OutgoingBody::from_record(request);
  RequestOptions options;
  options.timeout = timeout;
  // The core sends a POST again after a time-out only when the service
  // cannot have seen it, so a budget of one retry never runs a skill twice.
  options.max_retries = 1;
  return client.request<types::JsonValue>("POST", skills_path_of(skill_id) + "/run",
                                          &body, options);
}

}  // namespace qx::client
