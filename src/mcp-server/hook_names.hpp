// Command-line hook names (`pre-tool-use`) to the agents' event names
// (`PreToolUse`).
#pragma once

#include <string_view>

namespace qx::server {

// The event name for a command-line hook name; a name outside the table is
// returned unchanged.
std::string_view hook_event_name_for(std::string_view name);

}  // namespace qx::server
