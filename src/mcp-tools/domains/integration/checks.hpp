// What the `integration` actions share: the refusal every check ends with,
// the presence checks of the fields some actions need, the workspace each
// request settles for itself, path segments, query strings, reply counts
// and the list of connected providers in a status reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/integration/call.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

template <class T>
using IntegrationChecked = Result<T, types::ClientError>;

// A Validation error with the message alone.
types::ClientError integration_refusal(std::string message);

// The messages of the presence checks.
inline constexpr std::string_view kIntegrationSearchQueryRequired = "query is required for search";
inline constexpr std::string_view kIntegrationTeamSearchQueryRequired =
    "query is required for team_search";
inline constexpr std::string_view kIntegrationDatabaseIdRequired =
    "database_id is required for query_database";
inline constexpr std::string_view kIntegrationDatabaseTitleRequired =
    "title is required for create_database";
inline constexpr std::string_view kIntegrationPageTitleRequired = "title is required for create_page";
inline constexpr std::string_view kIntegrationUpdatePageIdRequired =
    "page_id is required for update_page";
inline constexpr std::string_view kIntegrationGetPageIdRequired = "page_id is required for get_page";

// Absent: the message; present (an empty or blank text too): the text as
// given, nothing trimmed.
IntegrationChecked<std::string> require_integration_field(const std::optional<std::string>& value,
                                                          std::string_view message);
inline IntegrationChecked<std::string> require_search_query(const std::optional<std::string>& query) {
  return require_integration_field(query, kIntegrationSearchQueryRequired);
}

// The "provider" texts of the elements that are objects with a string
// "provider" and a "status" of exactly "syncing" or "connected", in list
// order, duplicates kept; absent for no list. The texts point into `list`.
std::optional<std::vector<std::string_view>> connected_provider_names(
    const std::vector<nlohmann::json>* list);

// The element count of an array reply; 0 for any other reply.
std::size_t reply_array_length(const nlohmann::json& reply);

// The workspace of one request, settled when it is built: the agent's, else
// the configured default (never in the HTTP role), else none.
std::optional<types::Uuid> settle_integration_workspace(const IntegrationCall& call);

// Whether the caller's session is in team scope.
bool integration_team_mode(const IntegrationCall& call);

// Query pairs in the order added, each only when its value is present;
// texts encoded, integers in signed decimal.
struct IntegrationQuery {
  std::vector<std::string> pairs;
  IntegrationQuery& text(std::string_view key, const std::optional<std::string>& value);
  IntegrationQuery& integer(std::string_view key, std::optional<std::int64_t> value);
  std::string after(std::string_view path) const;
};

// GET without a body; POST and PATCH with a body kept as built, nulls
// included.
IntegrationChecked<types::JsonValue> integration_get(const IntegrationCall& call,
                                                     const std::string& target);
IntegrationChecked<types::JsonValue> integration_send(const IntegrationCall& call,
                                                      std::string_view method,
                                                      const std::string& path,
                                                      const client::OutgoingBody& body);

// The text, and the reply as structured content while the switch is on.
types::ToolResult integration_reply(std::string text, types::JsonValue reply);

}  // namespace qx::tools
