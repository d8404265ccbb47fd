#include "mcp-client/calls/restore.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/session.hpp"

namespace qx::client {
namespace {

template <class T>
nlohmann::json restore_or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

}  // namespace

nlohmann::json session_restore_body(const SessionRestoreRequest& request,
                                    const types::ClientConfig& config) {
  const auto [workspace, project] = body_scope(request.workspace_id, request.project_id, config);

  nlohmann::json body = nlohmann::json::object();
  body["include_durable_context"] = restore_or_null(request.include_durable_context);
  body["max_snapshots"] = restore_or_null(request.max_snapshots);
  body["project_id"] = types::uuid_or_null(project);
  body["session_id"] = restore_or_null(request.session_id);
  body["snapshot_id"] = types::uuid_or_null(request.snapshot_id);
  body["trigger"] = restore_or_null(request.trigger);
  body["workspace_id"] = types::uuid_or_null(workspace);
  return body;
}

Result<types::JsonValue, types::ClientError> restore_session(const McpClient& client,
                                                             const SessionRestoreRequest& request) {
  const auto body = session_restore_body(request, client.config());
  return client.post<types::JsonValue>("/session/restore", OutgoingBody::from_json(body));
}

}  // namespace qx::client
