// Hook answers in the four protocols the agents speak: the `HookOutput`
// record of Claude Code, the cancel form of Cline and Roo Code, the
// permission form of Cursor, and Windsurf's text on standard error with
// status 2 to block. A handler prints exactly one answer, last.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::hooks {

struct HookSpecificOutput {
  std::optional<std::string> hook_event_name;  // "hookEventName"
  std::optional<std::string> additional_context;
  std::optional<std::string> permission_decision;  // only "deny" is written here
  std::optional<std::string> permission_decision_reason;
};
const types::json::Record& describe(const HookSpecificOutput*);

// Absent members are left out, so the empty answer is "{}".
struct HookOutput {
  std::optional<HookSpecificOutput> hook_specific_output;
  std::optional<std::string> additional_context;
  std::optional<std::string> decision;
  std::optional<std::string> reason;
  std::optional<bool> continue_;  // "continue"
  std::optional<std::string> stop_reason;
  std::optional<std::string> system_message;
  std::optional<bool> suppress_output;
};
const types::json::Record& describe(const HookOutput*);

enum class EditorHookDialect : std::uint8_t { claude = 0, cline_like = 1, cursor = 2, windsurf = 3 };
// "claude", "cline_like", "cursor", "windsurf": also the editor word hooks
// report to the service.
std::string_view editor_word(EditorHookDialect dialect);

// The outcome of a pre-tool-use check.
struct HookVerdict {
  enum class Kind : std::uint8_t { Allow, Context, Deny };
  Kind kind = Kind::Allow;
  std::string text;  // the context, or the reason of a denial

  static HookVerdict allow() { return {}; }
  static HookVerdict context(std::string text) { return {Kind::Context, std::move(text)}; }
  static HookVerdict deny(std::string reason) { return {Kind::Deny, std::move(reason)}; }
};

// One answer as it leaves the process: the bytes for each stream and, for a
// block, the status the process ends with right after writing them.
struct HookAnswer {
  std::string out;
  std::string err;
  std::optional<int> exit_status;

  friend bool operator==(const HookAnswer&, const HookAnswer&) = default;
};

// Writes the answer; with an exit status the process ends here. The error
// is the failed write, printed by the entry after "Hook error: ".
Result<void, std::string> emit(const HookAnswer& answer);

// The one-line JSON of a `HookOutput`, line feed included.
Result<std::string, std::string> hook_output_line(const HookOutput& output);
Result<void, std::string> serialize_hook_output(const HookOutput& output);
Result<void, std::string> emit_empty_hook_output();

// The answer that carries `text` as additional context: nested in
// `hookSpecificOutput` for the events that read it there, else top-level.
HookOutput hook_output_with_context(std::string text);

Result<HookAnswer, std::string> pre_tool_use_verdict_answer(EditorHookDialect dialect,
                                                            HookVerdict verdict);
// In the windsurf dialect a denial does not return: the process ends with 2.
Result<void, std::string> emit_pre_tool_use_verdict(EditorHookDialect dialect, HookVerdict verdict);

// The media-aware hook: media guidance as additional context, whatever the
// payload.
Result<void, std::string> handle_media_aware();
extern const std::string_view kMediaGuidance;

// The short Cursor form `{"additional_context":…}` for a Cursor payload,
// else the `HookOutput` form.
Result<HookAnswer, std::string> additional_context_answer(const nlohmann::json& payload,
                                                          std::string text);
Result<void, std::string> emit_hook_additional_context(const nlohmann::json& payload,
                                                       std::string text);

// The answer of the prompt hooks' context, or of having nothing to add when
// `text` is none: claude a `HookOutput`, cline_like the cancel form, cursor
// `{"continue":true}` (Cursor shows no prompt context), windsurf nothing.
Result<HookAnswer, std::string> lifecycle_context_answer(EditorHookDialect dialect,
                                                         std::optional<std::string> text);

// The dialect of a tool-use payload: Windsurf's `pre_mcp_tool_use`,
// `tool_info` or `mcp_tool_name`; Cline's `hookName` or `toolName`; a tool
// name is Claude Code's; an event name without one is Cursor's unless it is
// a Claude Code event; otherwise Windsurf when its terminal variable is set.
EditorHookDialect detect_tool_use_dialect(const nlohmann::json& payload);
// The dialect of a prompt payload (`pre_user_prompt` is Windsurf's;
// `workspaceRoots` marks Cline as well).
EditorHookDialect detect_prompt_dialect(const nlohmann::json& payload);

}  // namespace qx::server::hooks
