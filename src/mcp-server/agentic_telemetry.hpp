// Agentic telemetry: how an agent works through its tools (which client and
// model, which turn a call belongs to, how many calls a turn made, whether
// it keeps calling the same thing), held in memory for the process and sent
// out only as compliance events, each delivered by a detached task.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mcp-server/telemetry_context.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::client {
class McpClient;
struct ComplianceEvent;
}  // namespace qx::client
namespace qx::session {
class SessionManager;
}

namespace qx::server {

using TelemetryClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kTurnIdleLimit{45};
inline constexpr std::chrono::seconds kSessionIdleLimit{3600};
inline constexpr std::size_t kTelemetrySessionCap = 512;
inline constexpr std::string_view kRuntimeId = "quorvelantrix-mcp";

// The four identity headers of an HTTP initialize, present only together.
struct HttpClientHeaders {
  std::string managed_config_version;
  std::string teaching_version;
  types::Uuid installation_id;
  types::ClientKind client_kind;
};

// The uses of a session that count as readiness evidence; the value indexes
// the session's first-use table.
enum class ToolUseKind : std::uint8_t { ProtocolRequest = 0, Init = 1, Context = 2, Search = 3 };
inline constexpr std::size_t kToolUseKindCount = 4;

// One agent connection, recorded at initialize.
struct TelemetrySession {
  std::optional<HttpClientHeaders> client_identity;
  std::optional<types::ClientKind> client_kind;  // none: unknown, never observed
  std::optional<std::string> model_id;           // canonical
  TelemetryClock::time_point last_seen;
  // When each kind was first used in this session (wall clock, UTC); every
  // later use reports that same time.
  std::array<std::optional<types::Timestamp>, kToolUseKindCount> first_uses{};
};

struct TurnKey {
  TelemetrySessionKey session;
  std::string turn;

  friend bool operator==(const TurnKey&, const TurnKey&) = default;
};

struct TurnKeyHash {
  std::size_t operator()(const TurnKey& key) const noexcept;
};

struct TurnState {
  std::string turn_id;
  std::optional<std::string> first_tool;
  TelemetryClock::time_point last_activity;
  std::unordered_map<std::string, std::uint32_t> tool_counts;
  types::Uuid request_id;
  std::uint32_t tool_yield_count = 0;
  std::uint32_t retry_count = 0;
  std::uint32_t max_retry_count = 0;
};

struct AgenticTelemetryTables {
  std::unordered_map<TelemetrySessionKey, TelemetrySession, TelemetrySessionKeyHash> sessions;
  std::unordered_map<TurnKey, TurnState, TurnKeyHash> turns;
  std::unordered_map<TelemetrySessionKey, std::uint64_t, TelemetrySessionKeyHash> turn_counters;
};

// What one observed call tells the events built from it.
struct TurnRecord {
  std::string turn_id;
  std::string model_id;
  std::optional<std::string> first_tool;
  types::Uuid request_id;
  std::uint32_t tool_yield_count = 0;
  std::uint32_t retry_count = 0;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  bool retry_increased = false;
  std::optional<types::ClientKind> client_kind;
};

// The shared state. One per stdio process; the HTTP gateway holds one too.
struct AgenticTelemetry {
  using SessionModelLookup = std::function<std::optional<std::string>(std::string_view)>;
  using Delivery = std::function<void(client::ComplianceEvent)>;

  std::shared_ptr<client::McpClient> client;
  std::shared_ptr<session::SessionManager> sessions;
  // The canonical model cached for a session id; may be empty.
  SessionModelLookup session_model;
  // The stdio process's own session id: its local caller carries no
  // credential that could key the tables.
  std::optional<std::string> local_session_id;
  std::function<TelemetryClock::time_point()> now = [] { return TelemetryClock::now(); };
  std::function<types::Timestamp()> wall_now = [] { return types::Timestamp::now(); };
  // Hands one event to its delivery; by default a detached task that posts
  // it through `client` inside the caller's request scope.
  Delivery deliver;

  std::mutex mutex;
  AgenticTelemetryTables tables;
};

std::shared_ptr<AgenticTelemetry> new_agentic_telemetry(
    std::shared_ptr<client::McpClient> client, std::shared_ptr<session::SessionManager> sessions,
    AgenticTelemetry::SessionModelLookup session_model,
    std::optional<std::string> local_session_id = std::nullopt);

// The explicit session id of a recording: the state's local one while the
// local process is the caller, none otherwise.
std::optional<std::string> own_session_id(const AgenticTelemetry& state);

// Drops idle turns (> 45 s) and sessions (> 3600 s), orphaned turn
// counters, and the least recently seen sessions beyond the cap.
void prune_agentic_telemetry(AgenticTelemetryTables& tables, TelemetryClock::time_point now);
void remove_turn_counter(AgenticTelemetryTables& tables, const TelemetrySessionKey& key);

// Starts or refreshes the session of the running request (or of
// `session_id`) with the client and model that `params` name.
void record_http_initialize_session(AgenticTelemetry& state, const nlohmann::json& params,
                                    std::optional<std::string_view> session_id,
                                    const std::optional<HttpClientHeaders>& headers);

// Counts one call in its turn; none when the request belongs to no session
// whose client is known.
std::optional<TurnRecord> observe_agentic_tool_call(AgenticTelemetry& state,
                                                    const TelemetryRequestContext& context,
                                                    std::string_view tool_key,
                                                    std::string_view tool_name);

// The harness of the running request's session, marking it seen; none when
// the session is unknown or its client was never recognised.
std::optional<types::ClientKind> touch_session_harness(AgenticTelemetry& state);

// The keys every usage event starts from.
nlohmann::json agentic_base_fields(const TurnRecord& record, bool adaptive_surface);

// The allowlisted, trimmed subset of event metadata, with `runtime_id` set.
nlohmann::json sanitize_agentic_metadata(const nlohmann::json& metadata);

// The compliance event of one agentic event (metadata already complete).
client::ComplianceEvent build_agentic_compliance_event(const TurnRecord& record,
                                                       std::string_view event_name,
                                                       std::string_view outcome,
                                                       std::int16_t severity,
                                                       const nlohmann::json& metadata);

// Adds `first_tool_correct`, sanitises, builds the event and hands it to the
// state's delivery; never waits for the network.
void emit_agentic_event(AgenticTelemetry& state, const TurnRecord& record,
                        std::string_view event_name, std::string_view outcome,
                        std::int16_t severity, nlohmann::json metadata);

// `agentic_tool_retry` when the record shows a new, higher retry count.
void emit_agentic_retry_event(std::chrono::nanoseconds latency, AgenticTelemetry& state,
                              const TurnRecord& record, std::string_view tool_name,
                              const TelemetryRequestContext& context, bool adaptive_surface);

// Posts one event: fills the workspace and project from the client's
// configuration, validates, sends; a failure is one debug line.
void deliver_compliance_event(const client::McpClient& client, client::ComplianceEvent event);

// How many results a tool result reports (0 for none).
std::uint64_t tool_result_count(const types::ToolResult* result);

// Whole milliseconds of a duration (negative counts as zero).
std::uint64_t whole_millis(std::chrono::nanoseconds d);

// Usage events of the stdio server's own calls.
void record_stdio_tool_call(AgenticTelemetry& state, const TelemetryRequestContext& context,
                            std::string_view tool_name, std::chrono::nanoseconds latency,
                            bool is_error);
// `tool_name` is the event's own key: "search" on stdio, "tool_search" over
// HTTP.
void record_tool_search_used(AgenticTelemetry& state, const TelemetryRequestContext& context,
                             std::chrono::nanoseconds latency, std::size_t match_count,
                             bool adaptive_surface, std::string_view tool_name = "search");

// Usage events of the meta tools and the hidden-tool gate, on both transports.
void record_execute_operation_used(const TelemetryRequestContext& context,
                                   std::chrono::nanoseconds latency, AgenticTelemetry& state,
                                   std::string_view operation_name, const types::ToolResult* result,
                                   bool adaptive_surface);
void record_batch_operations_used(const TelemetryRequestContext& context,
                                  std::chrono::nanoseconds latency, AgenticTelemetry& state,
                                  const std::vector<std::string>& operation_names,
                                  std::size_t result_count, bool adaptive_surface);
void record_hidden_direct_call_blocked(const TelemetryRequestContext& context,
                                       AgenticTelemetry& state, std::string_view tool_name,
                                       bool adaptive_surface);

}  // namespace qx::server
