#include "mcp-client/calls/memory_decisions.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/response_cache.hpp"

namespace qx::client {

using types::ClientError;
using types::JsonValue;

Result<JsonValue, ClientError> post_memory_decision(const McpClient& client,
                                                    const nlohmann::json& body) {
  return client.post<JsonValue>("/memory/decisions", OutgoingBody::from_json(body));
}

Result<JsonValue, ClientError> post_decision_action(const McpClient& client,
                                                    const types::Uuid& decision_id,
                                                    const nlohmann::json& body) {
  return client.post<JsonValue>(
      "/memory/decisions/" + percent_encode_component(decision_id.to_string()) + "/actions",
      OutgoingBody::from_json(body));
}

void invalidate_memory_write_caches(const McpClient& client) {
  invalidate_user_scope_cache(client.cache(), cache_kind::AFTER_MEMORY_WRITE);
}

}  // namespace qx::client
