#include "mcp-client/calls/memory_search.hpp"

#include <nlohmann/json.hpp>

namespace qx::client {

std::vector<std::string> normalize_memory_type_filters(std::span<const std::string>) { return {}; }

nlohmann::json memory_search_request_body(const McpClient&, const MemorySearchRequest&) {
  return nlohmann::json::object();
}

bool memory_search_reply_degraded(const nlohmann::json&) { return false; }

Result<nlohmann::json, types::ClientError> memory_search_cached(const McpClient&,
                                                                const MemorySearchRequest&,
                                                                types::Deadline) {
  return qx::err(types::ClientError::Tool{"memory search is not built yet"});
}

Result<nlohmann::json, types::ClientError> memory_search_cached(
    const McpClient& client, const MemorySearchRequest& request) {
  return memory_search_cached(client, request, types::Deadline::after(MEMORY_SEARCH_TIME_LIMIT));
}

std::optional<std::string_view> classify_memory_query(std::string_view) { return std::nullopt; }

}  // namespace qx::client
