/*
 * Turns integration requests into paths and JSON bodies and sends those for status, activity and
 * search; the Notion bodies are only built here and handed back. The workspace is settled the same
 * way throughout by settle_integration_workspace, and a provider that becomes part of a path
 * passes integration_path_segment before the request goes out. Bodies are plain structs, each with
 * a describe overload supplying the table of member names that from_record works with. Only the
 * status call uses the response cache, looking there before its GET and storing a success
 * afterwards.
 */
#include "mcp-client/calls/integrations.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

using types::ClientError;
using types::JsonValue;
using types::Uuid;

namespace {

struct IntegrationSearchBody {
  std::optional<std::int64_t> limit;
  std::string query;
  std::optional<Uuid> workspace_id;
};

// The pointer parameter is unnamed and never read; its type alone selects the overload. The table
// and the record are static because a reference to the record is returned and has to stay valid
// after the call.
const types::json::Record& describe(const IntegrationSearchBody*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&IntegrationSearchBody::limit>("limit"),
      j::field<&IntegrationSearchBody::query>("query"),
      j::field<&IntegrationSearchBody::workspace_id>("workspace_id"),
  };
  // An unset limit or workspace goes out as null, so the three members are present whatever the
  // caller left open.
  static constexpr j::Record record{
      .name = "IntegrationSearchBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

// Shared by the five Notion builders below. Body needs a describe overload and a workspace_id that
// can hold an optional Uuid. The request is taken by value so that the settled workspace can be
// written into it, and this has to happen before from_record, or the body would carry null where a
// default applies.
template <class Body>
OutgoingBody notion_body(Body request, const types::ClientConfig& config) {
  request.workspace_id = settle_integration_workspace(request.workspace_id, config);
  return OutgoingBody::from_record(request, BodyText::by_name);
}

}  // namespace

const types::json::Record& describe(const NotionSortInput*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&NotionSortInput::property>("property"),
      j::field<&NotionSortInput::direction>("direction"),
  };
  // Both members are plain strings and cannot be absent, so no rule for writing null is set here.
  static constexpr j::Record record{"NotionSortInput", fields};
  return record;
}

// A given workspace wins before the mode is looked at, so a gateway caller can still name one.
// With none given, gateway_mode yields nothing even if a default is configured. Callers decide
// what an empty result means: the status call refuses it, the activity path takes its shorter
// route, and the bodies carry null.
std::optional<Uuid> settle_integration_workspace(const std::optional<Uuid>& given,
                                                 const types::ClientConfig& config) {
  if (given) return given;
  if (config.gateway_mode) return std::nullopt;
  return Uuid::parse_optional(config.default_workspace_id);
}

// The dot test reads the trimmed text but the encoder gets the value as given: " .. " is refused,
// while spaces around an ordinary name are kept and encoded. The result is ready to stand between
// two slashes and must not be encoded again.
Result<std::string, ClientError> integration_path_segment(std::string_view value,
                                                          std::string_view field) {
  const std::string_view trimmed = types::trim_white_space(value);
  std::optional<std::string> segment;
  // A dot name leaves the segment unset, so it ends in the same error as a value the encoder
  // refuses.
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
  // Only letter case is ignored: "ALL" selects the combined route, while " all" with a space goes
  // on as an ordinary provider name.
  const bool all = types::ascii_lowercase(provider) == "all";
  std::string path = "/integrations/workspaces/" + workspace->to_string() + "/";
  if (all) {
    path += "integrations";
  } else {
    // The check comes before the cache lookup, so a refused provider reaches neither the cache nor
    // the network.
    auto segment = integration_path_segment(provider, "provider");
    if (!segment) return qx::err(std::move(segment).error());
    path += *segment;
  }
  path += "/status";

  // Kept in a named string so that the text lives as long as the key parts, which may only refer
  // to it.
  const std::string workspace_text = workspace->to_string();
  const CacheKeyPart parts[] = {{"provider", provider}, {"workspace_id", workspace_text}};
  const auto key = scoped_response_cache_key(cache_kind::INTEGRATION_STATUS,
                                             request_user_scope_key(), parts);
  if (auto cached = response_cache_get(client.cache(), key)) return JsonValue(std::move(*cached));
  auto reply = client.get<JsonValue>(path);
  // Leaving here skips the insert, so the next call asks the service again instead of meeting a
  // stored error.
  if (!reply) return reply;
  response_cache_insert(client.cache(), key, reply->get(), cache_kind::INTEGRATION_STATUS.lifetime);
  return reply;
}

// Encodes the provider but does not refuse dot names or empty text; the caller runs
// integration_path_segment first, as list_integration_activity does. Provider "notion" with limit
// 10 and no workspace gives "/integrations/notion/activity?limit=10".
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
  // Only the verdict is used and the encoded segment is dropped, because the path builder encodes
  // the provider itself. Passing the segment on would encode it twice, turning "%" into "%25".
  if (auto segment = integration_path_segment(query.provider, "provider"); !segment) {
    return qx::err(std::move(segment).error());
  }
  return client.get<JsonValue>(integration_activity_path(query, client.effective_config()));
}

// Unlike the status call, this one goes ahead without a workspace and sends null for it. Neither
// the limit nor the query text is checked or trimmed here.
Result<JsonValue, ClientError> search_integration(const McpClient& client,
                                                  std::string_view provider,
                                                  const std::string& query,
                                                  std::optional<std::int64_t> limit,
                                                  std::optional<Uuid> workspace_id) {
  auto segment = integration_path_segment(provider, "provider");
  if (!segment) return qx::err(std::move(segment).error());
  const IntegrationSearchBody body{
      .limit = limit,
      .query = query,
      .workspace_id = settle_integration_workspace(workspace_id, client.effective_config())};
  return client.post<JsonValue>("/integrations/" + *segment + "/search",
                                OutgoingBody::from_record(body, BodyText::by_name));
}

const types::json::Record& describe(const NotionPageCreateBody*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&NotionPageCreateBody::title>("title"),
      j::field<&NotionPageCreateBody::content>("content"),
      j::field<&NotionPageCreateBody::parent_page_id>("parent_page_id"),
      j::field<&NotionPageCreateBody::parent_database_id>("parent_database_id"),
      j::field<&NotionPageCreateBody::workspace_id>("workspace_id"),
  };
  // Both parent ids are written, set or null; nothing here chooses between them.
  static constexpr j::Record record{
      .name = "NotionPageCreateBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

const types::json::Record& describe(const NotionPageUpdateBody*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&NotionPageUpdateBody::title>("title"),
      j::field<&NotionPageUpdateBody::content>("content"),
      j::field<&NotionPageUpdateBody::properties>("properties"),
      j::field<&NotionPageUpdateBody::workspace_id>("workspace_id"),
  };
  static constexpr j::Record record{
      .name = "NotionPageUpdateBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

// has_due_date has three states on the wire: true, false and null, so an explicit false stays
// distinct from no filter.
const types::json::Record& describe(const NotionSearchBody*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&NotionSearchBody::query>("query"),
      j::field<&NotionSearchBody::database_id>("database_id"),
      j::field<&NotionSearchBody::event_type>("event_type"),
      j::field<&NotionSearchBody::status>("status"),
      j::field<&NotionSearchBody::priority>("priority"),
      j::field<&NotionSearchBody::tags>("tags"),
      j::field<&NotionSearchBody::has_due_date>("has_due_date"),
      j::field<&NotionSearchBody::workspace_id>("workspace_id"),
      j::field<&NotionSearchBody::limit>("limit"),
  };
  static constexpr j::Record record{
      .name = "NotionSearchBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

// The filter is the caller's own JSON, while the elements of sorts are written by the
// NotionSortInput record above.
const types::json::Record& describe(const NotionDatabaseQueryBody*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&NotionDatabaseQueryBody::filter>("filter"),
      j::field<&NotionDatabaseQueryBody::sorts>("sorts"),
      j::field<&NotionDatabaseQueryBody::workspace_id>("workspace_id"),
      j::field<&NotionDatabaseQueryBody::limit>("limit"),
  };
  static constexpr j::Record record{
      .name = "NotionDatabaseQueryBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

const types::json::Record& describe(const NotionDatabaseCreateBody*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&NotionDatabaseCreateBody::title>("title"),
      j::field<&NotionDatabaseCreateBody::description>("description"),
      j::field<&NotionDatabaseCreateBody::parent_page_id>("parent_page_id"),
      j::field<&NotionDatabaseCreateBody::workspace_id>("workspace_id"),
  };
  static constexpr j::Record record{
      .name = "NotionDatabaseCreateBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

// The builders take the request by value and move it on, so a caller that still needs its struct
// passes a copy.
OutgoingBody notion_page_create_body(NotionPageCreateBody request,
                                     const types::ClientConfig& config) {
  return notion_body(std::move(request), config);
}

OutgoingBody notion_page_update_body(NotionPageUpdateBody request,
                                     const types::ClientConfig& config) {
  return notion_body(std::move(request), config);
}

OutgoingBody notion_search_body(NotionSearchBody request, const types::ClientConfig& config) {
  return notion_body(std::move(request), config);
}

OutgoingBody notion_database_query_body(NotionDatabaseQueryBody request,
                                        const types::ClientConfig& config) {
  return notion_body(std::move(request), config);
}

OutgoingBody notion_database_create_body(NotionDatabaseCreateBody request,
                                         const types::ClientConfig& config) {
  return notion_body(std::move(request), config);
}

}  // namespace qx::client
