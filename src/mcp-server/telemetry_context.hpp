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

#include "mcp-types/agents/client_identity.hpp"

namespace qx::server {

// A credential kind with its partition text ("qxhttp:v2:<kind>:<digest>",
// or a transport credential's own text).
struct TelemetryPartition {
  types::CredentialKind kind;
  std::string text;

  friend bool operator==(const TelemetryPartition&, const TelemetryPartition&) = default;
};

// At least one part is present; both together name one agent connection.
struct TelemetrySessionKey {
  std::optional<TelemetryPartition> credential_partition;
  std::optional<std::string> session_partition;

  friend bool operator==(const TelemetrySessionKey&, const TelemetrySessionKey&) = default;
};

struct TelemetrySessionKeyHash {
  std::size_t operator()(const TelemetrySessionKey& key) const noexcept;
};

// The key of the running request; `session_id` replaces the request's own
// session id when given. None when the request has neither a credential of
// its own nor a usable session id (also outside any request scope).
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
