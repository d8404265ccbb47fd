// The `ground` action of the `session` tool: the prior work that bears on
// the agent's next message, gathered in one call. The independent lookups
// run side by side; any source that fails only leaves its part empty.
#pragma once

#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-tools/domains/session/session_tool.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

inline constexpr std::string_view kGroundAnchorRequired =
    "user_message (or query) is required for action=ground";

// GET /lessons/warnings for the anchor text (the scope's workspace, else the
// configured one; limit 5), the reply marked "source": "lessons_warnings".
// Where the endpoint is missing (404) the lesson search stands in, marked
// "memory_events" with a `degraded` entry saying so.
Result<types::JsonValue, types::ClientError> fetch_lesson_warnings(const client::McpClient& client,
                                                                   std::string_view anchor_text,
                                                                   const ResolvedScope& scope);

// Fails only on a missing anchor text or an unusable scope.
ToolOutcome session_ground(const SessionToolHandles& handles, const SessionInput& input);

}  // namespace qx::tools
