// The project's agent map: GET /projects/{p}/agent-map, kept per caller in
// the response cache, 300 s while the map is ready and fresh, else 5 s. The
// record type is the caller's (any described record with `status` and
// `stale`); here only the request, the key and the lifetime live.
#pragma once

#include <chrono>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {


// "/projects/{project_id}/agent-map".
std::string project_agent_map_path(const types::Uuid& project_id);

// None without a user scope key.
std::optional<std::string> project_agent_map_cache_key(const std::optional<std::string>& scope,
                                                       const types::Uuid& project_id);

// 300 s when `status` is exactly "ready" and the map is not stale, else 5 s.
std::chrono::seconds project_agent_map_lifetime(std::string_view status, bool stale);

// The stored map of the running caller, without a request.
std::optional<types::JsonValue> cached_project_agent_map_value(const McpClient& client,
                                                               const types::Uuid& project_id);
// Stores under the running caller's key; nothing without a scope key.
void store_project_agent_map_value(const McpClient& client, const types::Uuid& project_id,
                                   types::JsonValue value, std::chrono::seconds lifetime);

template <class MapRecord>
concept AgentMapRecord = types::json::Described<MapRecord> && requires(const MapRecord& r) {
  { r.status } -> std::convertible_to<std::string_view>;
  { r.stale } -> std::convertible_to<bool>;
};

// The stored map when it still decodes, else none.
template <AgentMapRecord MapRecord>
std::optional<MapRecord> fetch_project_agent_map_cached(const McpClient& client,
                                                        const types::Uuid& project_id) {
  auto hit = cached_project_agent_map_value(client, project_id);
  if (!hit) return std::nullopt;
  auto decoded = types::json::from_value<MapRecord>(std::move(hit->get()));
  if (!decoded) return std::nullopt;
  return std::move(decoded).value();
}

// The cached map, else one request; a decoded reply is stored with the
// lifetime its readiness gives. Failures are the request core's, unchanged.
template <AgentMapRecord MapRecord>
Result<MapRecord, types::ClientError> get_project_agent_map(const McpClient& client,
                                                            const types::Uuid& project_id) {
  if (auto cached = fetch_project_agent_map_cached<MapRecord>(client, project_id)) {
    return std::move(*cached);
  }
  auto fetched = client.get<MapRecord>(project_agent_map_path(project_id));
  if (!fetched) return fetched;
  types::JsonValue encoded;
  types::json::to_value(*fetched, encoded.get());
  store_project_agent_map_value(
      client, project_id, std::move(encoded),
      project_agent_map_lifetime(std::string_view(fetched->status), fetched->stale));
  return fetched;
}

}  // namespace qx::client
