#include "mcp-server/hook_handlers/on_save_intent.hpp"

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/handoff_intent.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

int answer_form(EditorHookDialect dialect) {
  switch (dialect) {
    case EditorHookDialect::claude:
      return 0;
    case EditorHookDialect::cline_like:
      return 1;
    case EditorHookDialect::cursor:
    case EditorHookDialect::windsurf:
      return 2;
  }
  return 0;
}

}  // namespace

EditorHookDialect detect_save_intent_dialect(const nlohmann::json& payload) {
  if (!payload.is_object()) return EditorHookDialect::claude;
  if (payload.contains("hookName") || payload.contains("workspaceRoots")) {
    return EditorHookDialect::cline_like;
  }
  if (payload.contains("hook_event_name")) {
    // Claude Code's prompt payload names its event and no tool, like
    // Cursor's; the event name tells them apart.
    if (payload.contains("tool_name") || payload.contains("toolName") ||
        names_claude_code_event(payload)) {
      return EditorHookDialect::claude;
    }
    return EditorHookDialect::cursor;
  }
  return EditorHookDialect::claude;
}

Result<HookAnswer, std::string> save_intent_answer(int form, std::optional<std::string> message) {
  if (form == 0) return lifecycle_context_answer(EditorHookDialect::claude, std::move(message));
  if (form == 1) return lifecycle_context_answer(EditorHookDialect::cline_like, std::move(message));
  nlohmann::json out = nlohmann::json::object();
  out["continue"] = true;
  if (message) out["user_message"] = std::move(*message);
  std::string line = types::json::dump(out);
  if (!types::valid_utf8(line)) return err(std::string("hook answer is not valid UTF-8"));
  line.push_back('\n');
  return HookAnswer{std::move(line), {}, std::nullopt};
}

Result<void, std::string> emit_save_intent_answer(int form, std::optional<std::string> message) {
  auto answer = save_intent_answer(form, std::move(message));
  if (!answer) return err(std::move(answer).error());
  return emit(*answer);
}

Result<void, std::string> handle_save_intent() {
  if (!hook_switch_on("QUORVELANTRIX_SAVE_INTENT_ENABLED")) return emit_empty_hook_output();
  const types::JsonValue payload_box = read_hook_payload_quietly();
  const nlohmann::json& payload = *payload_box;
  const auto guidance = storage_intent_guidance(payload);
  // Nothing to save: the agent hears nothing at all.
  if (!guidance) return {};
  return emit_save_intent_answer(answer_form(detect_save_intent_dialect(payload)),
                                 std::string(*guidance));
}

}  // namespace qx::server::hooks
