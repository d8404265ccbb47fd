/*
 * Gives the agent map calls their request path, their cache key and the lifetime of an entry, and
 * moves raw JSON values in and out of the response cache. Lookup and store build the key in the
 * same way, from the running caller's scope and the project id, so a stored map is found by a
 * later lookup for the same two.
 */
#include "mcp-client/calls/agent_map.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/response_cache.hpp"
#include "mcp-client/request_context.hpp"

namespace qx::client {

std::string project_agent_map_path(const types::Uuid& project_id) {
  return "/projects/" + project_id.to_string() + "/agent-map";
}

std::optional<std::string> project_agent_map_cache_key(const std::optional<std::string>& scope,
                                                       const types::Uuid& project_id) {
  const std::string project = project_id.to_string();
  const CacheKeyPart parts[] = {{"project_id", project}};
  return scoped_response_cache_key(cache_kind::PROJECT_AGENT_MAP, scope, parts);
}

std::chrono::seconds project_agent_map_lifetime(std::string_view status, bool stale) {
  // The match is exact: "Ready", or "ready" with `stale` set, gets the short lifetime and is soon
  // asked for again.
  return status == "ready" && !stale ? cache_kind::PROJECT_AGENT_MAP.lifetime
                                     : cache_kind::PROJECT_AGENT_MAP_UNSETTLED_LIFETIME;
}

std::optional<types::JsonValue> cached_project_agent_map_value(const McpClient& client,
                                                               const types::Uuid& project_id) {
  const auto key = project_agent_map_cache_key(request_user_scope_key(), project_id);
  if (!key) return std::nullopt;
  auto hit = client.cache().get(*key);
  if (!hit) return std::nullopt;
  return types::JsonValue(*hit);
}

void store_project_agent_map_value(const McpClient& client, const types::Uuid& project_id,
                                   types::JsonValue value, std::chrono::seconds lifetime) {
  auto key = project_agent_map_cache_key(request_user_scope_key(), project_id);
  if (!key) return;
  client.cache().insert(std::move(*key), std::move(value.get()), lifetime);
}

}  // namespace qx::client
