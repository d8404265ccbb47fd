// The three derivations every agentic telemetry recording starts from: the
// key of the agent connection a call belongs to, the correlation fields an
// agent puts into a tool call's arguments, and the client an initialize
// names. They read the running request's task-local values and never fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/caller_key.hpp"
#include "mcp-types/agents/client_identity.hpp"

namespace qx::server {

// One agent connection: the caller key of its requests, in the session
// they name. A remote caller's connection is never the one a caller on this
// machine has with the same credential and session id.
using TelemetrySessionKey = client::CallerKey;

struct TelemetrySessionKeyHash {
  std::size_t operator()(const TelemetrySessionKey& key) const noexcept;
};

// The caller key of the running request, in the session `session_id` names
// when given (else the request's own session); the session id is trimmed
// and kept only when 1 to 128 bytes long. None when the caller is the
// process itself in no session (also outside any request scope).
std::optional<TelemetrySessionKey> telemetry_session_key(
    std::optional<std::string_view> session_id);

// Correlation fields of one tool call, each absent when missing or malformed.
struct TelemetryRequestContext {
  std::optional<std::int64_t> selected_rank{};
  std::optional<std::string> turn_id{};
  std::optional<std::string> request_id{};  // parsed as a UUID only when a turn uses it
  std::optional<std::string> case_id{};
  std::optional<std::string> expected_tool{};
  std::optional<std::uint32_t> retry_count{};
};

TelemetryRequestContext telemetry_request_context(const nlohmann::json& arguments);

// 1 to 128 bytes, each an ASCII letter or digit or one of "-", ".", ":", "_".
bool is_telemetry_identifier(std::string_view text) noexcept;

// The trimmed text of a string member that passes is_telemetry_identifier.
std::optional<std::string> telemetry_id_field(const nlohmann::json& value, std::string_view key);

// The client kind that an initialize's params name by `client_name` and by
// the `name` under `clientInfo` (else `client_info`); none (unknown) when
// they name none, disagree, or differ from `expected`.
std::optional<types::ClientKind> client_kind_from_params(const nlohmann::json& params,
                                                         std::optional<types::ClientKind> expected);

}  // namespace qx::server
