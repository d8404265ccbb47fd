// The index side of a pre-tool-use run: queued file changes go into the
// index before the agent's own search or context call, and while no index
// covers the folder yet, broad discovery is held back for a short window
// so that the agent tries `search` first.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/tool_call.hpp"

namespace qx::server::hooks {

// How long the drain before an own search or context call may take.
inline constexpr std::chrono::milliseconds kOwnSearchDrainLimit{1500};

// QUORVELANTRIX_INDEX_WAIT_SECONDS clamped to 15..20; 20 when unset or not
// a plain unsigned number.
std::uint32_t index_wait_seconds();
std::uint32_t index_wait_seconds_from(std::optional<std::string_view> value);

// Why an index that may lag behind local edits is still the first stop;
// `search_call` is the suggested call, `tool_name` the intercepted tool as
// the payload named it.
std::string stale_index_guidance_text(EditorHookDialect dialect, std::string_view search_call,
                                      std::string_view tool_name);

// Own `search` or `context` in a folder: drains that folder's dirty files
// for at most kOwnSearchDrainLimit; the outcome is not looked at.
void drain_before_own_search(const PreToolUseCall& call);

// The verdict for a call in a folder no usable index covers: broad
// discovery opens a wait window (refused), then runs with a warning until
// the window ends.
HookVerdict index_warming_wait(const PreToolUseCall& call);

}  // namespace qx::server::hooks
