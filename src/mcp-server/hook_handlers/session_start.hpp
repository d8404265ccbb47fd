// The session-start hook (also run as `session-init`): one block of context
// for the agent's first turn: banner, workflow teaching, the local index
// status, what the service restored and knows of the project, and two
// closing guidance blocks. On the way it marks the folder as owing an
// `init` and gives the dirty-file queue a bounded chance to drain.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "mcp-server/hook_handlers/session_config.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// The waits beside the two requests: a drain of the dirty-file queue with
// this deadline.
inline constexpr std::chrono::seconds kSessionStartDrainDeadline{8};
using SessionStartDrain = std::function<void(std::chrono::nanoseconds)>;

Result<void, std::string> handle_session_start();
Result<void, std::string> handle_session_start(const SessionStartDrain& drain);

// The answer text. With `bare_names` the teaching is asked in its bare form
// and every "mcp__quorvelantrix__" prefix is removed.
std::string session_start_text(bool bare_names, IndexStatus status,
                               const std::optional<std::string>& restore_block,
                               const std::optional<std::string>& context_sections);

}  // namespace qx::server::hooks
