#include "mcp-client/calls/integrations.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::client {

using types::ClientError;
using types::JsonValue;
using types::Uuid;

namespace {

nlohmann::json integration_workspace_value(const std::optional<Uuid>& given,
                                           const types::ClientConfig& config) {
  return types::uuid_or_null(settle_integration_workspace(given, config));
}

template <class T>
nlohmann::json notion_or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

nlohmann::json notion_or_null(const std::optional<JsonValue>& value) {
  return value ? value->get() : nlohmann::json();
}

}  // namespace

const types::json::Record& describe(const NotionSortInput*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&NotionSortInput::property>("property"),
      j::field<&NotionSortInput::direction>("direction"),
  };
  static constexpr j::Record record{"NotionSortInput", fields};
  return record;
}

std::optional<Uuid> settle_integration_workspace(const std::optional<Uuid>& given,
                                                 const types::ClientConfig& config) {
  if (given) return given;
  if (config.gateway_mode) return std::nullopt;
  return Uuid::parse_optional(config.default_workspace_id);
}

Result<std::string, ClientError> integration_path_segment(std::string_view value,
                                                          std::string_view field) {
  const std::string_view trimmed = types::trim_white_space(value);
  std::optional<std::string> segment;
  if (trimmed != "." && trimmed != "..") segment = encode_path_segment(value);
  if (!segment) return qx::err(ClientError::Validation{"Invalid " + std::string(field)});
  return std::move(*segment);
}

Result<JsonValue, ClientError> get_integration_status(const McpClient& client,
                                                      std::string_view provider,
                                                      std::optional<Uuid> workspace_id) {
  const auto workspace = settle_integration_workspace(workspace_id, client.effective_config());
  if (!workspace) {
    return qx::err(ClientError::Validation{"workspace_id is required for integration status"});
  }
  const bool all = types::ascii_lowercase(provider) == "all";
  std::string path = "/integrations/workspaces/" + workspace->to_string() + "/";
  if (all) {
    path += "integrations";
  } else {
    auto segment = integration_path_segment(provider, "provider");
    if (!segment) return qx::err(std::move(segment).error());
    path += *segment;
  }
  path += "/status";

  const std::string workspace_text = workspace->to_string();
  const CacheKeyPart parts[] = {{"provider", provider}, {"workspace_id", workspace_text}};
  const auto key = scoped_response_cache_key(cache_kind::INTEGRATION_STATUS,
                                             request_user_scope_key(), parts);
  if (auto cached = response_cache_get(client.cache(), key)) return JsonValue(std::move(*cached));
  auto reply = client.get<JsonValue>(path);
  if (!reply) return reply;
  response_cache_insert(client.cache(), key, reply->get(), cache_kind::INTEGRATION_STATUS.lifetime);
  return reply;
}

std::string integration_activity_path(const IntegrationActivityQuery& query,
                                      const types::ClientConfig& config) {
  const auto workspace = settle_integration_workspace(query.workspace_id, config);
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
  if (auto segment = integration_path_segment(query.provider, "provider"); !segment) {
    return qx::err(std::move(segment).error());
  }
  return client.get<JsonValue>(integration_activity_path(query, client.effective_config()));
}

Result<JsonValue, ClientError> search_integration(const McpClient& client,
                                                  std::string_view provider,
                                                  const std::string& query,
                                                  std::optional<std::int64_t> limit,
                                                  std::optional<Uuid> workspace_id) {
  auto segment = integration_path_segment(provider, "provider");
  if (!segment) return qx::err(std::move(segment).error());
  nlohmann::json body = nlohmann::json::object();
  body["limit"] = notion_or_null(limit);
  body["query"] = query;
  body["workspace_id"] = integration_workspace_value(workspace_id, client.effective_config());
  return client.post<JsonValue>("/integrations/" + *segment + "/search",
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
