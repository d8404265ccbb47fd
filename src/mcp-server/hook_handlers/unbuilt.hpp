// Handlers of events whose behaviour is not built yet. Each consumes its
// input the way the real handler will and gives the answer of a handler that
// has nothing to add, in the caller's dialect, so agents carry on unchanged.
#pragma once

#include <string>

#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// The allow verdict in the caller's dialect.
Result<void, std::string> unbuilt_pre_tool_use();
// The prompt answer without context.
Result<void, std::string> unbuilt_user_prompt_submit();
// No storage guidance: nothing is printed.
Result<void, std::string> unbuilt_save_intent();
// Payload read (reporting problems), then `{}`.
Result<void, std::string> unbuilt_payload_event();
// Payload parsed without reports, then `{}`.
Result<void, std::string> unbuilt_quiet_payload_event();
// Git hooks: no payload; pre-push reads git's ref lines.
Result<void, std::string> unbuilt_git_event();
Result<void, std::string> unbuilt_git_pre_push();

}  // namespace qx::server::hooks
