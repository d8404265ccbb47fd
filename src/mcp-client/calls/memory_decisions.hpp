// Decision writes of the service: recording a decision and moving one
// through its lifecycle. The list itself is fetch_decisions_with_parity
// (parity.hpp). Bodies are built by the callers; nothing is invalidated here.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::client {

// POST /memory/decisions.
Result<types::JsonValue, types::ClientError> post_memory_decision(const McpClient& client,
                                                                  const nlohmann::json& body);

// POST /memory/decisions/{id}/actions.
Result<types::JsonValue, types::ClientError> post_decision_action(const McpClient& client,
                                                                  const types::Uuid& decision_id,
                                                                  const nlohmann::json& body);

// Drops the running user's "memory_search:" then "session_recall:" answers.
void invalidate_memory_write_caches(const McpClient& client);

}  // namespace qx::client
