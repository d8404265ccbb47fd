// The fixed guidance the prompt and subagent hooks hand to agents: the
// notice for agents whose hooks stop at the prompt (they never see the
// session-start or pre-compact context, so the prompt carries it), and the
// search-first texts for subagents.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// 18 lines, the last "[END]", no line feed after it.
extern const std::string_view kLifecycleNotice;

// The workflow teaching text for the dialect's agent, `base_text`, the
// lifecycle notice (not for claude, whose hooks cover the lifecycle) and the
// prompt's handoff or storage guidance, if any; joined by blank lines.
std::string partial_hook_lifecycle_notice(EditorHookDialect dialect, std::string_view base_text,
                                          const nlohmann::json& payload);

// Prints the prompt hooks' answer (see `lifecycle_context_answer`); cursor
// and windsurf drop the text.
Result<void, std::string> emit_lifecycle_context(EditorHookDialect dialect,
                                                 std::optional<std::string> text);

// "[QUORVELANTRIX SEARCH]" and its tool calls, a blank line, then a closing
// passage: for explore, plan and custom subagents.
std::string search_guidance_text();

// The one-line reminder "[QUORVELANTRIX] Use mcp__quorvelantrix__search…",
// one space, then a closing passage: for subagents when there is no key.
std::string subagent_reminder_text();

}  // namespace qx::server::hooks
