/*
 * Sends a restore request for a session, with each member written out even when it has no value.
 * The public request is first copied into a private body whose workspace and project have been
 * settled against the configuration, and that body is what gets serialized and posted.
 */
#include "mcp-client/calls/restore.hpp"

#include "mcp-client/calls/session.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::client {
namespace {

namespace json = types::json;

// The designated initializers in session_restore_body must follow this declaration order, so
// moving a field here means moving it there too.
struct SessionRestoreBody {
  std::optional<bool> include_durable_context;
  std::optional<std::int64_t> max_snapshots;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> session_id;
  std::optional<types::Uuid> snapshot_id;
  std::optional<std::string> trigger;
  std::optional<types::Uuid> workspace_id;
};

const json::Record& describe(const SessionRestoreBody*) {
  using R = SessionRestoreBody;
  // Null writing is chosen field by field here, not on the record. A field added without
  // written_as_null() would drop out of the body when absent.
  static constexpr json::Field fields[] = {
      json::field<&R::include_durable_context>("include_durable_context").written_as_null(),
      json::field<&R::max_snapshots>("max_snapshots").written_as_null(),
      json::field<&R::project_id>("project_id").written_as_null(),
      json::field<&R::session_id>("session_id").written_as_null(),
      json::field<&R::snapshot_id>("snapshot_id").written_as_null(),
      json::field<&R::trigger>("trigger").written_as_null(),
      json::field<&R::workspace_id>("workspace_id").written_as_null(),
  };
  static constexpr json::Record record{"SessionRestoreBody", fields};
  return record;
}

}  // namespace

OutgoingBody session_restore_body(const SessionRestoreRequest& request,
                                  const types::ClientConfig& config) {
  // Both ids are settled in one call because the project's default depends on whether a workspace
  // was given. A request with workspace W and no project therefore sends W and a null project,
  // even if a default project is configured.
  const auto [workspace, project] = body_scope(request.workspace_id, request.project_id, config);
  const SessionRestoreBody body{.include_durable_context = request.include_durable_context,
                                .max_snapshots = request.max_snapshots,
                                .project_id = project,
                                .session_id = request.session_id,
                                .snapshot_id = request.snapshot_id,
                                .trigger = request.trigger,
                                .workspace_id = workspace};
  return OutgoingBody::from_record(body, BodyText::by_name);
}

Result<types::JsonValue, types::ClientError> restore_session(const McpClient& client,
                                                             const SessionRestoreRequest& request) {
  return client.post<types::JsonValue>("/session/restore",
                                       session_restore_body(request, client.config()));
}

}  // namespace qx::client
