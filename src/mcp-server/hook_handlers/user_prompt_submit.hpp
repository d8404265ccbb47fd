// `user-prompt-submit`: per-turn context for the agent. Asks the service for
// context about the folder (fixed guidance when there is none) while it
// drains the dirty-file queue, so files the agent just changed are indexed
// before its next search, and answers in the calling agent's form.
#pragma once

#include <string>
#include <string_view>

#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// The guidance an agent gets when the service gives no context; its
// closing reminder included, "[END]" last.
extern const std::string_view kPromptFallbackGuidance;
// Put after the context of every prompt answer.
extern const std::string_view kPromptClosingReminder;

Result<void, std::string> handle_user_prompt_submit();

}  // namespace qx::server::hooks
