// Announcing what a session works on to the team's coordination service and
// reading the notices other sessions left for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::client {

struct CoordinationCheckIn {
  std::string session_id;
  std::optional<std::string> task_summary;
  // Sent only when it is an object (an empty one included).
  std::optional<types::JsonValue> metadata;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

// Missing workspace and project each fall back to the configured default,
// the project even when the workspace was given. Absent members are left
// out, never sent as null.
nlohmann::json coordination_check_in_body(const CoordinationCheckIn& input,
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
// workspace and project each fall back to the configured default, the
// project even when the workspace was given.
std::string coordination_inbox_path(const CoordinationInboxQuery& query,
                                    const types::ClientConfig& config);

// GET /coordination/inbox; the reply unchanged.
Result<types::JsonValue, types::ClientError> coordination_inbox(const McpClient& client,
                                                                const CoordinationInboxQuery& query);

}  // namespace qx::client
