// Rebuilding an agent's working context after its conversation was
// compacted or restarted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

struct SessionRestoreRequest {
  std::optional<types::Uuid> snapshot_id;
  std::optional<std::int64_t> max_snapshots;
  std::optional<std::string> session_id;
  // "manual_post_compact", "token_drop_post_compact", ...
  std::optional<std::string> trigger;
  std::optional<bool> include_durable_context;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

// All seven members, null when absent. The default project applies only
// when no workspace was given.
OutgoingBody session_restore_body(const SessionRestoreRequest& request,
                                  const types::ClientConfig& config);

// POST /session/restore; the reply unchanged.
Result<types::JsonValue, types::ClientError> restore_session(const McpClient& client,
                                                             const SessionRestoreRequest& request);

}  // namespace qx::client
