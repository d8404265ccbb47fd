// What tool-execution telemetry needs from the session manager and the
// onboarding activation reporting. Callers skip them when the registry
// holds no client or no session manager.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::client {
class McpClient;
}
namespace qx::session {
class SessionManager;
}

namespace qx::tools {

// The parts of the caller's session that telemetry reads.
struct SessionBinding {
  std::optional<std::string> session_id;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

// The session of the running request's credential; empty without a manager.
SessionBinding snapshot_session_binding(const std::shared_ptr<session::SessionManager>& sessions);

// "mcp_connection_failed" with the failure source and the error's code word;
// delivered in the background.
void send_activation_event(const std::shared_ptr<client::McpClient>& client,
                           const SessionBinding& session, std::string_view failure_source,
                           const types::ClientError& error);

// "first_mcp_action_succeeded" with `tool_name` and `operation_category`;
// delivered in the background.
void build_activation_event(const std::shared_ptr<client::McpClient>& client,
                            const SessionBinding& session, std::string_view tool_name,
                            std::string_view operation_category);

}  // namespace qx::tools
