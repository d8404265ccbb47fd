// Data the service synced from the user's connected tools: connection
// status (kept five minutes), recent activity of one provider and a text
// search in it, and the bodies of the Notion endpoints. The provider word
// always travels as one encoded path segment.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::client {

// The workspace of one integration request: the given one, else the
// configured default, else none. In the HTTP role the stored default is the
// stdio binding's, not the caller's, so it is never used there.
std::optional<types::Uuid> settle_integration_workspace(const std::optional<types::Uuid>& given,
                                                        const types::ClientConfig& config);

// `value` as one encoded path segment. An empty text, or one that is "." or
// ".." once trimmed, would name another resource after the HTTP stack
// merges dot segments: Validation "Invalid {field}" before anything is sent.
Result<std::string, types::ClientError> integration_path_segment(std::string_view value,
                                                                 std::string_view field);

// The connection status of one provider, or of all of them when `provider`
// is "all" (any case): GET "/integrations/workspaces/{ws}/{provider}/status"
// or ".../integrations/status". The workspace is the given one, else the
// configured default; none fails with Validation "workspace_id is required
// for integration status". A success is kept 300 s per caller (user scope
// key), provider and workspace; a caller without a user scope key keeps
// nothing, and a failure is never kept.
Result<types::JsonValue, types::ClientError> get_integration_status(
    const McpClient& client, std::string_view provider, std::optional<types::Uuid> workspace_id);

struct IntegrationActivityQuery {
  std::string provider{};
  std::optional<std::int64_t> limit{};
  std::optional<std::string> since{};
  std::optional<std::string> until{};
  std::optional<std::string> database_id{};
  std::optional<types::Uuid> workspace_id{};  // else the configured default
};

// "/integrations/workspaces/{ws}/{provider}/activity", or without a
// workspace "/integrations/{provider}/activity"; then limit, since, until
// and database_id when given (an empty value too), texts encoded.
std::string integration_activity_path(const IntegrationActivityQuery& query,
                                      const types::ClientConfig& config);

// GET of the activity path (the provider refused as integration_path_segment
// does); the reply unchanged.
Result<types::JsonValue, types::ClientError> list_integration_activity(
    const McpClient& client, const IntegrationActivityQuery& query);

// POST /integrations/{provider}/search with {limit, query, workspace_id},
// absent values as null (the provider refused as integration_path_segment
// does); the reply unchanged.
Result<types::JsonValue, types::ClientError> search_integration(
    const McpClient& client, std::string_view provider, const std::string& query,
    std::optional<std::int64_t> limit, std::optional<types::Uuid> workspace_id);

// ---- Notion bodies: every member present, unset ones null; the workspace
// is the request's, else the configured default, else null. Each is sent
// by name (BodyText::by_name). ----

struct NotionPageCreateBody {
  std::string title{};
  const types::json::Record& describe(const NotionPageCreateBody*);
  std::optional<std::string> content{};
  std::optional<std::string> parent_page_id{};
  std::optional<std::string> parent_database_id{};
  std::optional<types::Uuid> workspace_id{};
};

struct NotionPageUpdateBody {
  std::optional<std::string> title{};
  const types::json::Record& describe(const NotionPageUpdateBody*);
  std::optional<std::string> content{};
  std::optional<types::JsonValue> properties{};
  std::optional<types::Uuid> workspace_id{};
};

struct NotionSearchBody {
  std::optional<std::string> query{};
  const types::json::Record& describe(const NotionSearchBody*);
  std::optional<std::string> database_id{};
  std::optional<std::string> event_type{};
  std::optional<std::string> status{};
  std::optional<std::string> priority{};
  std::optional<std::string> tags{};  // one text, not a list
  std::optional<bool> has_due_date{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<std::int64_t> limit{};
};

struct NotionSortInput {
  std::string property{};
  std::string direction{};
};
const types::json::Record& describe(const NotionSortInput*);

struct NotionDatabaseQueryBody {
  std::optional<types::JsonValue> filter{};
  const types::json::Record& describe(const NotionDatabaseQueryBody*);
  std::optional<std::vector<NotionSortInput>> sorts{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<std::int64_t> limit{};
};

struct NotionDatabaseCreateBody {
  std::string title{};
  const types::json::Record& describe(const NotionDatabaseCreateBody*);
  std::optional<std::string> description{};
  std::optional<std::string> parent_page_id{};
  std::optional<types::Uuid> workspace_id{};
};

OutgoingBody notion_page_create_body(NotionPageCreateBody request,
                                     const types::ClientConfig& config);
OutgoingBody notion_page_update_body(NotionPageUpdateBody request,
                                     const types::ClientConfig& config);
OutgoingBody notion_search_body(NotionSearchBody request, const types::ClientConfig& config);
OutgoingBody notion_database_query_body(NotionDatabaseQueryBody request,
                                        const types::ClientConfig& config);
OutgoingBody notion_database_create_body(NotionDatabaseCreateBody request,
                                         const types::ClientConfig& config);

}  // namespace qx::client
