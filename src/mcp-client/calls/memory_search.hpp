// The service's memory search (POST /memory/search) behind the caller's
// response cache, and the wording cues that narrow a memory search to one
// kind of stored knowledge.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::client {

// What one search asks for; `query` is sent as given.
struct MemorySearchRequest {
  std::string query{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
  // Appended to `node_types`.
  std::optional<std::string> node_type{};
  std::optional<std::vector<std::string>> node_types{};
  std::optional<std::vector<std::string>> event_types{};
  std::optional<std::int64_t> limit{};
};

// How long one search may take, retries and the session refresh included.
inline constexpr std::chrono::seconds MEMORY_SEARCH_TIME_LIMIT{6};

// Node types that also count as event types when no event type is given.
inline constexpr std::string_view KNOWN_MEMORY_EVENT_TYPES[] = {
    "lesson",         "insight",        "warning",          "decision",
    "operation",      "preference",     "correction",       "frustration",
    "implementation", "file_operation", "command_execution"};

// Each name trimmed, ASCII-lower-cased, "-" and " " made "_", the run-together
// "fileoperation"/"commandexecution" split; empty names and repeats dropped
// (the first stays in place).
std::vector<std::string> normalize_memory_type_filters(std::span<const std::string> names);

// The request body, members in byte order of their names: the request's
// workspace, else the configured default; its project, else none when a
// workspace was given, else the configured default project. Empty type
// lists go out as null.
OutgoingBody memory_search_request_body(const McpClient& client,
                                        const MemorySearchRequest& request);

// `degraded` true at the top, in `data`, or in `data.data` (JSON true only).
bool memory_search_reply_degraded(const nlohmann::json& reply);

// POST /memory/search. A caller with a user scope key is answered from the
// "memory_search:" kind for 10 seconds; degraded replies are not kept.
// Fails with Timeout{6} when the service has not answered by `deadline`
// (the abandoned request runs on in the background when a runtime is
// installed; without one the call runs on this thread to its end).
// With a bound, the reply's lists are cut as it says while they are read
// (the request in the background keeps the bound alive); a reply that lost
// elements so is not kept either, since what the bound was handed is not,
// nor one read from a text over RESPONSE_CACHE_REPLY_LIMIT.
Result<nlohmann::json, types::ClientError> memory_search_cached(
    const McpClient& client, const MemorySearchRequest& request, types::Deadline deadline,
    std::shared_ptr<types::ListBound> bound = nullptr);
// The same, with the deadline MEMORY_SEARCH_TIME_LIMIT from now.
Result<nlohmann::json, types::ClientError> memory_search_cached(const McpClient& client,
                                                                const MemorySearchRequest& request);

// The one kind of knowledge a query asks about ("decision", "preference",
// "goal", "risk", "term") when its words carry cues of exactly one kind.
std::optional<std::string_view> classify_memory_query(std::string_view query);

}  // namespace qx::client
