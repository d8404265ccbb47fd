// `on-save-intent`: speaks only when the user's prompt asks to save, store
// or hand off work, with the guidance that keeps it in the service rather
// than in local files.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// Cline's `hookName` or `workspaceRoots` is cline_like; an event name with
// a tool name, or one of Claude Code's events, is claude; any other event
// name is cursor; everything else claude.
EditorHookDialect detect_save_intent_dialect(const nlohmann::json& payload);

// The answer forms: 0 a `HookOutput` (the message as additional context),
// 1 `{"cancel":false}` with `contextModification`, any other value
// `{"continue":true}` with `user_message`; without a message the bare form.
Result<HookAnswer, std::string> save_intent_answer(int form, std::optional<std::string> message);
Result<void, std::string> emit_save_intent_answer(int form, std::optional<std::string> message);

Result<void, std::string> handle_save_intent();

}  // namespace qx::server::hooks
