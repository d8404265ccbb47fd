#include "mcp-server/hook_handlers/unbuilt.hpp"

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"

namespace qx::server::hooks {

Result<void, std::string> unbuilt_pre_tool_use() {
  const nlohmann::json payload = read_hook_payload();
  return emit_pre_tool_use_verdict(detect_tool_use_dialect(payload), HookVerdict::allow());
}

Result<void, std::string> unbuilt_user_prompt_submit() {
  const nlohmann::json payload = read_hook_payload_quietly();
  auto answer = lifecycle_context_answer(detect_prompt_dialect(payload), std::nullopt);
  if (!answer) return err(std::move(answer).error());
  return emit(*answer);
}

Result<void, std::string> unbuilt_save_intent() {
  (void)read_hook_payload_quietly();
  return {};
}

Result<void, std::string> unbuilt_payload_event() {
  (void)read_hook_payload();
  return emit_empty_hook_output();
}

Result<void, std::string> unbuilt_quiet_payload_event() {
  (void)read_hook_payload_quietly();
  return emit_empty_hook_output();
}

Result<void, std::string> unbuilt_git_event() { return emit_empty_hook_output(); }

Result<void, std::string> unbuilt_git_pre_push() {
  (void)read_stdin_text();
  return emit_empty_hook_output();
}

}  // namespace qx::server::hooks
