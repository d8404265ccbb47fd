#include "mcp-client/calls/integrations.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"

namespace qx::client {

using types::ClientError;
using types::JsonValue;
using types::Uuid;

namespace {

std::optional<Uuid> integration_workspace(const std::optional<Uuid>& given,
                                          const types::ClientConfig& config) {
  return given ? given : Uuid::parse_optional(config.default_workspace_id);
}

nlohmann::json integration_workspace_value(const std::optional<Uuid>& given,
                                           const types::ClientConfig& config) {
  return types::uuid_or_null(integration_workspace(given, config));
}

template <class T>
nlohmann::json notion_or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

nlohmann::json notion_or_null(const std::optional<JsonValue>& value) {
  return value ? value->get() : nlohmann::json();
}

}  // namespace

std::string integration_activity_path(const IntegrationActivityQuery& query,
                                      const types::ClientConfig& config) {
  const auto workspace = integration_workspace(query.workspace_id, config);
  const std::string provider = percent_encode_component(query.provider);
  const std::string path = workspace ? "/integrations/workspaces/" + workspace->to_string() + "/" +
                                           provider + "/activity"
                                     : "/integrations/" + provider + "/activity";
  std::vector<std::string> params;
  if (query.limit) params.push_back("limit=" + std::to_string(*query.limit));
  push_encoded_param(params, "since", query.since);
  push_encoded_param(params, "until", query.until);
  push_encoded_param(params, "database_id", query.database_id);
  return path_with_query(path, params);
}

Result<JsonValue, ClientError> list_integration_activity(const McpClient& client,
                                                         const IntegrationActivityQuery& query) {
  return client.get<JsonValue>(integration_activity_path(query, client.config()));
}

Result<JsonValue, ClientError> search_integration(const McpClient& client,
                                                  std::string_view provider,
                                                  const std::string& query,
                                                  std::optional<std::int64_t> limit,
                                                  std::optional<Uuid> workspace_id) {
  nlohmann::json body = nlohmann::json::object();
  body["limit"] = notion_or_null(limit);
  body["query"] = query;
  body["workspace_id"] = integration_workspace_value(workspace_id, client.config());
  return client.post<JsonValue>(
      "/integrations/" + percent_encode_component(provider) + "/search",
      OutgoingBody::from_json(body));
}

nlohmann::json notion_page_create_to_value(const NotionPageCreateBody& request,
                                           const types::ClientConfig& config) {
  nlohmann::json body = nlohmann::json::object();
  body["title"] = request.title;
  body["content"] = notion_or_null(request.content);
  body["parent_page_id"] = notion_or_null(request.parent_page_id);
  body["parent_database_id"] = notion_or_null(request.parent_database_id);
  body["workspace_id"] = integration_workspace_value(request.workspace_id, config);
  return body;
}

nlohmann::json notion_page_update_to_value(const NotionPageUpdateBody& request,
                                           const types::ClientConfig& config) {
  nlohmann::json body = nlohmann::json::object();
  body["title"] = notion_or_null(request.title);
  body["content"] = notion_or_null(request.content);
  body["properties"] = notion_or_null(request.properties);
  body["workspace_id"] = integration_workspace_value(request.workspace_id, config);
  return body;
}

nlohmann::json notion_search_to_value(const NotionSearchBody& request,
                                      const types::ClientConfig& config) {
  nlohmann::json body = nlohmann::json::object();
  body["query"] = notion_or_null(request.query);
  body["database_id"] = notion_or_null(request.database_id);
  body["event_type"] = notion_or_null(request.event_type);
  body["status"] = notion_or_null(request.status);
  body["priority"] = notion_or_null(request.priority);
  body["has_due_date"] = notion_or_null(request.has_due_date);
  body["tags"] = notion_or_null(request.tags);
  body["workspace_id"] = integration_workspace_value(request.workspace_id, config);
  body["limit"] = notion_or_null(request.limit);
  return body;
}

nlohmann::json notion_database_query_to_value(const NotionDatabaseQueryBody& request,
                                              const types::ClientConfig& config) {
  nlohmann::json body = nlohmann::json::object();
  body["filter"] = notion_or_null(request.filter);
  if (request.sorts) {
    nlohmann::json sorts = nlohmann::json::array();
    for (const auto& sort : *request.sorts) {
      sorts.push_back({{"property", sort.property}, {"direction", sort.direction}});
    }
    body["sorts"] = std::move(sorts);
  } else {
    body["sorts"] = nullptr;
  }
  body["workspace_id"] = integration_workspace_value(request.workspace_id, config);
  body["limit"] = notion_or_null(request.limit);
  return body;
}

nlohmann::json notion_database_create_to_value(const NotionDatabaseCreateBody& request,
                                               const types::ClientConfig& config) {
  nlohmann::json body = nlohmann::json::object();
  body["title"] = request.title;
  body["description"] = notion_or_null(request.description);
  body["parent_page_id"] = notion_or_null(request.parent_page_id);
  body["workspace_id"] = integration_workspace_value(request.workspace_id, config);
  return body;
}

}  // namespace qx::client
