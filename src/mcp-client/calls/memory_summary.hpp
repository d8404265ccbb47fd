// The whole-workspace views the service computes: the memory summary and
// the memory timeline. The client only names the workspace.
#pragma once

#include <optional>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// GET /memory/search/summary/{ws}: the given workspace, else the configured
// default; with neither, Validation "workspace_id is required for summary"
// and nothing is sent.
Result<types::JsonValue, types::ClientError> client_memory_summary(
    const McpClient& client, const std::optional<types::Uuid>& workspace_id);

// GET /memory/search/timeline/{ws}, chosen the same way; Validation
// "workspace_id is required for timeline".
Result<types::JsonValue, types::ClientError> client_memory_timeline(
    const McpClient& client, const std::optional<types::Uuid>& workspace_id);

}  // namespace qx::client
