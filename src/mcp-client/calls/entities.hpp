// The service's planning records (tickets, handoffs, goals, ...): list a
// kind's collection with filters, read, create, change and delete one
// record. The kind is named as the agent wrote it (lower-cased); an unknown
// kind is refused before anything is sent. Nothing here is cached.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// (key, value) in the order they go out.
using EntityQueryPairs = std::vector<std::pair<std::string, std::string>>;

using EntityReply = Result<types::JsonValue, types::ClientError>;

// Validation "Unknown entity kind: '{kind}'. Valid: {the thirteen kinds}".
types::ClientError unknown_entity_kind_error(std::string_view kind);

// GET /{segment}?{pairs}. The configured default workspace and project are
// appended when no pair carries that key (an empty value still counts);
// pairs with an empty value are left out; keys and values are both
// percent-encoded, so a key can never add a parameter of its own.
EntityReply list_entities(const McpClient& client, std::string_view kind, EntityQueryPairs pairs);

// GET /{segment}/{id}.
EntityReply get_entity(const McpClient& client, std::string_view kind, const types::Uuid& id);

// POST /{segment}, or for "kr", "key_result" and "key-result" POST
// /goals/{goal_id}/key-results with `goal_id` taken out of the body. The
// configured default workspace and project fill `workspace_id` and
// `project_id` where the body has no such member.
EntityReply create_entity(const McpClient& client, std::string_view kind, nlohmann::json body);

// PATCH /{segment}/{id}; the body goes out as given.
EntityReply update_entity(const McpClient& client, std::string_view kind, const types::Uuid& id,
                          nlohmann::json body);

// DELETE /{segment}/{id}.
EntityReply delete_entity(const McpClient& client, std::string_view kind, const types::Uuid& id);

}  // namespace qx::client
