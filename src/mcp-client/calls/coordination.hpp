// Announcing what a session works on to the team's coordination service,
// reading the notices other sessions left for it, and the coordination
// items, notice answers and enablement settings behind them.
#pragma once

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

namespace qx::client {

// The ids a call falls back on when the caller names none. In the HTTP role
// the stored ids are the stdio binding's, never the remote caller's, so
// there are none.
struct ConfiguredScopeIds {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};
ConfiguredScopeIds configured_scope_ids(const types::ClientConfig& config);

struct CoordinationCheckIn {
  std::string session_id;
  std::optional<std::string> task_summary;
  // Sent only when it is an object (an empty one included).
  std::optional<types::JsonValue> metadata;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};
const types::json::Record& describe(const CoordinationCheckIn*);

// Missing workspace and project each fall back to configured_scope_ids,
// the project even when the workspace was given. Absent members are left
// out, never sent as null; sent by name.
OutgoingBody coordination_check_in_body(CoordinationCheckIn input,
                                        const types::ClientConfig& config);

// POST /coordination/check-in; the reply unchanged.
Result<types::JsonValue, types::ClientError> coordination_check_in(
    const McpClient& client, const CoordinationCheckIn& input);

struct CoordinationInboxQuery {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> session_id;
  std::optional<std::int64_t> limit;
};

// "/coordination/inbox" and, when any is present, "?" and workspace_id,
// project_id, session_id (percent-encoded) and limit in that order. Missing
// workspace and project each fall back to configured_scope_ids, the project
// even when the workspace was given.
std::string coordination_inbox_path(const CoordinationInboxQuery& query,
                                    const types::ClientConfig& config);

// GET /coordination/inbox; the reply unchanged.
Result<types::JsonValue, types::ClientError> coordination_inbox(const McpClient& client,
                                                                const CoordinationInboxQuery& query);

// GET /coordinations/{id}: one shared item.
Result<types::JsonValue, types::ClientError> coordination_get_item(const McpClient& client,
                                                                   const types::Uuid& id);
// GET /coordination/notices/{id}: one notice.
Result<types::JsonValue, types::ClientError> coordination_get_notice(const McpClient& client,
                                                                     const types::Uuid& id);
// What is shared, sent by name: summary, why_it_matters, workspace and
// project as null when unset; the target lists only when they hold an id.
struct CoordinationShareBody {
  std::string title;
  std::optional<std::string> summary;
  std::optional<std::string> why_it_matters;
  std::string kind;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::string created_by;
  std::vector<types::Uuid> target_workspace_ids;
  std::vector<types::Uuid> target_project_ids;
};
const types::json::Record& describe(const CoordinationShareBody*);

// POST /coordinations.
Result<types::JsonValue, types::ClientError> coordination_share(const McpClient& client,
                                                                const CoordinationShareBody& body);

enum class NoticeVerb { ack, reply, dismiss };
// A reply's message; "{}" for the others.
struct CoordinationNoticeBody {
  std::optional<std::string> message;
};
const types::json::Record& describe(const CoordinationNoticeBody*);
// POST /coordination/notices/{id}/ack|reply|dismiss.
Result<types::JsonValue, types::ClientError> coordination_notice_post(
    const McpClient& client, const types::Uuid& id, NoticeVerb verb,
    const CoordinationNoticeBody& body);

// "/coordination/settings" with workspace_id and project_id, each when known.
std::string coordination_settings_path(const std::optional<types::Uuid>& workspace_id,
                                       const std::optional<types::Uuid>& project_id);
Result<types::JsonValue, types::ClientError> coordination_get_settings(
    const McpClient& client, const std::optional<types::Uuid>& workspace_id,
    const std::optional<types::Uuid>& project_id);
// Workspace and project null when unknown; sent by name.
struct CoordinationSettingsBody {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  bool enabled = false;
};
const types::json::Record& describe(const CoordinationSettingsBody*);

// PATCH /coordination/settings.
Result<types::JsonValue, types::ClientError> coordination_update_settings(
    const McpClient& client, const CoordinationSettingsBody& body);

}  // namespace qx::client
