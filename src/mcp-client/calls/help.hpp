// Small reads: a GET of any path the caller built, bounded by a time limit
// so that an optional answer of a slow service cannot hold up the caller,
// and the signed-in user's record (GET /auth/me) as a plain JSON value.
#pragma once

#include <chrono>
#include <string_view>
#include <variant>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// The limit passed before the request finished; the caller words it.
struct ApiGetElapsed {
  friend bool operator==(ApiGetElapsed, ApiGetElapsed) = default;
};
using ApiGetOutcome = std::variant<types::JsonValue, types::ClientError, ApiGetElapsed>;

// The path is sent as given: ids in it must be canonical UUIDs and every
// other segment or query value must already be one percent_encode_component
// text. The core's retries and its 403 refresh count against the limit; a
// request still running at the limit is ended and not sent again. A result
// that arrives in time is returned as it is, errors included.
ApiGetOutcome api_get_json(const McpClient& client, std::string_view path, std::chrono::milliseconds time_limit);

// The reply unchanged; the core's error unchanged.
Result<types::JsonValue, types::ClientError> get_auth_me_json(const McpClient& client);

}  // namespace qx::client
