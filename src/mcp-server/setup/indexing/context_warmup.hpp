// One smart-context request with the message "warmup" after an index, so
// the agent's first question does not pay for a cold workspace. Only its
// debug log tells how it went; it never fails the caller.
#pragma once

#include <optional>
#include <string>

#include "mcp-client/client.hpp"

namespace qx::server::setup {

// A workspace id that is not a UUID is dropped, not reported.
void warm_up_context(const client::McpClient& client, const std::optional<std::string>& workspace_id);

// The same beside the caller, on the runtime's blocking pool (a thread of
// its own without a runtime), with its own clone of the client; never
// awaited.
void spawn_context_warmup(const client::McpClient& client,
                          const std::optional<std::string>& workspace_id);

}  // namespace qx::server::setup
