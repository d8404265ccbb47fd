// The smart-context request of one turn: POST /context/smart with its own
// time limit and no back-off retries (the 403 session refresh still holds).
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::client {

struct ContextSmartRequestBody {
  std::string user_message;
  std::optional<std::int64_t> max_tokens;
  std::optional<std::int64_t> session_tokens;
  std::optional<std::int64_t> context_threshold;
  std::optional<std::string> grounding_handle;
  std::optional<std::string> checkout_locator;
  std::optional<std::string> folder_path;
  std::optional<std::string> session_id;
  std::optional<std::string> format;
  std::optional<std::string> tokenizer;
  std::optional<std::string> mode;
  std::optional<std::string> client_name;
  std::optional<std::string> tool_surface_profile;
  std::optional<std::string> assistant_message;
  std::optional<std::string> delta_since;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<types::Uuid> installation_id;
  std::optional<bool> distill;
  std::optional<bool> save_exchange;
  std::optional<std::uint32_t> turn_number;
};

// "text"/"plain" → "readable"; the known words lower-cased; others trimmed;
// blank → none.
std::optional<std::string> normalize_context_format(std::string_view format);

OutgoingBody context_smart_request_to_value(ContextSmartRequestBody request,
                                            const types::ClientConfig& config);

// MCP_CONTEXT_SMART_TIMEOUT_SECS as text: trimmed, an optional "+", digits;
// 5 to 55 whole seconds, else 15.
std::chrono::seconds smart_context_timeout(const std::optional<std::string>& setting);
// The same for the process's settings snapshot.
std::chrono::seconds smart_context_timeout();

// The body (built under the configuration's read lock) and the options.
struct PreparedContextSmart {
  OutgoingBody body;
  RequestOptions options;
};
PreparedContextSmart prepare_context_smart(const McpClient& client,
                                           ContextSmartRequestBody request);

// "grounding_handle" of a reply's additional members when it is a string
// that trims to 1..1024 bytes; the trimmed text.
std::optional<std::string> reply_grounding_handle(const types::JsonMap& extra);

// A failed fetch that counts as timed out: the Timeout kind, status 408 or
// 504, or a network failure whose text says "timeout" or "timed out".
bool is_timeout_error(const types::ClientError& error);

// The reply decoded as the caller's record (a JSON value when it has none),
// each of its lists held to REPLY_LIST_KEEP elements: no turn shows more.
template <class Reply = types::JsonValue>
Result<Reply, types::ClientError> context_smart(const McpClient& client,
                                                ContextSmartRequestBody request) {
  auto prepared = prepare_context_smart(client, std::move(request));
  types::ListBound bound;
  bound.keep = REPLY_LIST_KEEP;
  prepared.options.list_bound = &bound;
  return client.request<Reply>("POST", "/context/smart", &prepared.body, prepared.options);
}

}  // namespace qx::client
