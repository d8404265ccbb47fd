// Onboarding activation events: the first MCP action that succeeds in a
// session ("first_mcp_action_succeeded") and failures while running a tool,
// initialising a session or writing an editor's configuration
// ("mcp_connection_failed"). Each distinct event is recorded at most once
// per process and posted to /activation/events from a detached task;
// recording never waits, never fails and never changes the caller's result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::client {

inline constexpr std::string_view kActivationEventsPath = "/activation/events";
inline constexpr std::string_view kFirstActionEvent = "first_mcp_action_succeeded";
inline constexpr std::string_view kConnectionFailedEvent = "mcp_connection_failed";

// The request body; absent optional members are left out.
struct ActivationEvent {
  types::Uuid event_id;
  std::int16_t event_schema_version = 1;
  std::string event_name;
  types::Timestamp occurred_at;  // when recorded, not when delivered
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> client_name;
  std::string client_version;
  std::string os_family;
  std::string os_version;
  std::string architecture;
  std::string onboarding_version;
  // runtime_installation_for_caller: none for a remote caller that
  // announced no installation of its own.
  std::optional<types::Uuid> installation_id;
  std::optional<std::string> session_id;
  types::JsonValue properties;  // an object, members in byte order
  std::optional<std::string> error_stage;
  std::optional<std::string> error_code;  // lower case
  std::optional<bool> retryable;
  std::optional<std::uint16_t> http_status;
  bool result_is_error = false;
};
const types::json::Record& describe(const ActivationEvent*);

struct ConnectionErrorClass {
  std::string code;  // the wire code in lower case, such as "not_found"
  std::optional<std::uint16_t> http_status;
  bool retryable = false;
};
ConnectionErrorClass classify_connection_error(const types::ClientError& error);

void record_first_mcp_action_succeeded(const McpClient& client,
                                       std::optional<types::Uuid> workspace_id,
                                       std::optional<types::Uuid> project_id,
                                       std::optional<std::string> session_id,
                                       std::string_view tool_name,
                                       std::string_view operation_category);

// `error_stage` names where it failed: "tool_execution", "initialize",
// "config_write".
void record_mcp_connection_failed(const McpClient& client, std::optional<types::Uuid> workspace_id,
                                  std::optional<types::Uuid> project_id,
                                  std::optional<std::string> session_id,
                                  std::string_view error_stage, const types::ClientError& error);

// One POST; a failure leaves one debug line.
void post_activation_event(const McpClient& client, const ActivationEvent& event);

}  // namespace qx::client
