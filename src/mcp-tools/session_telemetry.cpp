/*
 * Copies the three ids telemetry needs out of the session manager once, then passes that copy with
 * each event to the client's recording functions.
 */
#include "mcp-tools/session_telemetry.hpp"

#include "mcp-client/readiness/activation_events.hpp"
#include "mcp-session/manager.hpp"

namespace qx::tools {

SessionBinding snapshot_session_binding(const std::shared_ptr<session::SessionManager>& sessions) {
  if (!sessions) return {};
  // One snapshot supplies all three ids, so they describe the same state even if the manager
  // changes afterwards.
  session::SessionSnapshot snapshot = sessions->snapshot_state();
  // The values fill SessionBinding by position. Workspace and project have the same type, so
  // swapping them would still compile and mislabel events.
  return SessionBinding{std::move(snapshot.session_id), snapshot.workspace_id, snapshot.project_id};
}

void send_activation_event(const std::shared_ptr<client::McpClient>& client,
                           const SessionBinding& session, std::string_view failure_source,
                           const types::ClientError& error) {
  if (!client) return;
  // The recorder takes the workspace and project before the session id, unlike the field order of
  // SessionBinding.
  client::record_mcp_connection_failed(*client, session.workspace_id, session.project_id,
                                       session.session_id, failure_source, error);
}

void build_activation_event(const std::shared_ptr<client::McpClient>& client,
                            const SessionBinding& session, std::string_view tool_name,
                            std::string_view operation_category) {
  if (!client) return;
  client::record_first_mcp_action_succeeded(*client, session.workspace_id, session.project_id,
                                            session.session_id, tool_name, operation_category);
}

}  // namespace qx::tools
