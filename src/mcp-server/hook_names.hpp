// Command-line hook names (`pre-tool-use`) to the agents' event names
// (`PreToolUse`).
#pragma once

#include <string_view>

namespace qx::server {

// The event name for a command-line hook name; a name outside the table is
// returned unchanged.
std::string_view hook_event_name_for(std::string_view name);

// One of the 25 event names of Claude Code's hook settings (the table's
// event column), exact and case-sensitive; Cursor's are camelCase.
bool is_claude_code_event_name(std::string_view event);

}  // namespace qx::server
