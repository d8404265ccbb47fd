// `user-prompt-submit`: per-turn context for the agent. Asks the service for
// context about the folder (fixed guidance when there is none) while it
// drains the dirty-file queue, so files the agent just changed are indexed
// before its next search, and answers in the calling agent's form.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/http.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// What an agent gets when the service gives no context; the closing
// reminder and "[END]" follow it.
extern const std::string_view kPromptFallbackGuidance;
// Put after the context of every prompt answer.
extern const std::string_view kPromptClosingReminder;

// The body of the hook-context request.
nlohmann::json prompt_context_request_body(const HookSessionConfig& config,
                                           std::string_view folder, EditorHookDialect dialect);
// The reply's `data.context` with the routing line when it lacks one, or the
// fallback guidance for any reply without a context text.
std::string prompt_context_from_reply(const std::optional<client::HttpResponse>& response);

Result<void, std::string> handle_user_prompt_submit();

}  // namespace qx::server::hooks
