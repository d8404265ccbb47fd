#include "mcp-client/calls/plans.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {
namespace {

void push_trimmed_plan_param(std::vector<std::string>& params, std::string_view name,
                             const std::optional<std::string>& value) {
  if (!value) return;
  const std::string_view trimmed = types::trim_white_space(*value);
  if (trimmed.empty()) return;
  params.push_back(std::string(name) + "=" + percent_encode_component(trimmed));
}

Result<types::JsonValue, types::ClientError> send_plan_listing(
    const McpClient& client, const PlanListQuery& query, bool configured_project) {
  // The workspace-wide listing names no project at all.
  std::optional<types::Uuid> project = configured_project ? query.project_id : std::nullopt;
  auto path = plan_list_path(client.effective_config(), query.workspace_id, project, query.query,
                             query.status, query.limit, configured_project);
  if (!path) return qx::err(std::move(path).error());
  return client.request<types::JsonValue>("GET", *path);
}

std::string plan_path(const types::Uuid& plan_id) { return "/plans/" + plan_id.to_string(); }

}  // namespace

Result<std::string, types::ClientError> plan_list_path(const types::ClientConfig& config,
                                                       const std::optional<types::Uuid>& workspace_id,
                                                       std::optional<types::Uuid>& project_id,
                                                       const std::optional<std::string>& query,
                                                       const std::optional<std::string>& status,
                                                       std::optional<std::int64_t> limit,
                                                       bool default_project) {
  std::optional<types::Uuid> workspace = workspace_id;
  if (!workspace) workspace = types::Uuid::parse_optional(config.default_workspace_id);
  if (!workspace) {
    return qx::err(types::ClientError::Validation{std::string(PLAN_LIST_WORKSPACE_REQUIRED)});
  }
  if (default_project && !project_id) {
    project_id = types::Uuid::parse_optional(config.default_project_id);
  }
  std::vector<std::string> params;
  params.push_back("workspace_id=" + workspace->to_string());
  if (project_id) params.push_back("project_id=" + project_id->to_string());
  push_trimmed_plan_param(params, "query", query);
  push_trimmed_plan_param(params, "status", status);
  if (limit && *limit > 0) params.push_back("limit=" + std::to_string(*limit));
  // Never the bare path: the workspace is always there.
  return path_with_query("/plans", params);
}

Result<types::JsonValue, types::ClientError> list_plans_request(const McpClient& client,
                                                                const PlanListQuery& query) {
  return send_plan_listing(client, query, true);
}

Result<types::JsonValue, types::ClientError> list_workspace_plans_request(
    const McpClient& client, const PlanListQuery& query) {
  return send_plan_listing(client, query, false);
}

Result<types::JsonValue, types::ClientError> get_plan_request(const McpClient& client,
                                                              const types::Uuid& plan_id,
                                                              bool include_tasks) {
  std::string path = plan_path(plan_id);
  if (include_tasks) path += "?include_tasks=true";
  return client.request<types::JsonValue>("GET", path);
}

const types::json::Record& describe(const CreatePlanRequest*) {
  namespace json = types::json;
  using R = CreatePlanRequest;
  static constexpr json::Field fields[] = {
      json::field<&R::title>("title"),
      json::field<&R::description>("description"),
      json::field<&R::goals>("goals"),
      json::field<&R::steps>("steps"),
      json::field<&R::tags>("tags"),
      json::field<&R::linked_items>("linked_items"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::is_personal>("is_personal"),
  };
  static constexpr json::Record record{
      .name = "CreatePlanRequest", .fields = fields, .absent_written_as_null = true};
  return record;
}

Result<types::JsonValue, types::ClientError> client_create_plan(const McpClient& client,
                                                                CreatePlanRequest request) {
  {
    const types::ClientConfig config = client.effective_config();
    if (!request.workspace_id)
      request.workspace_id = types::Uuid::parse_optional(config.default_workspace_id);
    if (!request.project_id)
      request.project_id = types::Uuid::parse_optional(config.default_project_id);
  }
  const OutgoingBody out = OutgoingBody::from_record(request, BodyText::by_name);
  return client.request<types::JsonValue>("POST", "/plans", &out);
}

const types::json::Record& describe(const PlanUpdate*) {
  namespace json = types::json;
  using R = PlanUpdate;
  static constexpr json::Field fields[] = {
      json::field<&R::title>("title"),   json::field<&R::description>("description"),
      json::field<&R::status>("status"), json::field<&R::goals>("goals"),
      json::field<&R::steps>("steps"),   json::field<&R::linked_items>("linked_items"),
  };
  static constexpr json::Record record{"PlanUpdate", fields};
  return record;
}

Result<types::JsonValue, types::ClientError> client_update_plan(const McpClient& client,
                                                                const types::Uuid& plan_id,
                                                                const PlanUpdate& update) {
  const OutgoingBody out = OutgoingBody::from_record(update, BodyText::by_name);
  return client.request<types::JsonValue>("PATCH", plan_path(plan_id), &out);
}

}  // namespace qx::client
