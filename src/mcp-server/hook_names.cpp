#include "mcp-server/hook_names.hpp"

#include <array>
#include <utility>

namespace qx::server {

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kHookNames{{
    {"stop", "Stop"},
    {"stop-failure", "StopFailure"},
    {"session-start", "SessionStart"},
    {"session-end", "SessionEnd"},
    {"pre-compact", "PreCompact"},
    {"post-compact", "PostCompact"},
    {"pre-tool-use", "PreToolUse"},
    {"post-tool-use", "PostToolUse"},
    {"post-tool-use-failure", "PostToolUseFailure"},
    {"user-prompt-submit", "UserPromptSubmit"},
    {"subagent-start", "SubagentStart"},
    {"subagent-stop", "SubagentStop"},
    {"notification", "Notification"},
    {"permission-request", "PermissionRequest"},
    {"task-created", "TaskCreated"},
    {"task-completed", "TaskCompleted"},
    {"teammate-idle", "TeammateIdle"},
    {"instructions-loaded", "InstructionsLoaded"},
    {"config-change", "ConfigChange"},
    {"cwd-changed", "CwdChanged"},
    {"file-changed", "FileChanged"},
    {"worktree-create", "WorktreeCreate"},
    {"worktree-remove", "WorktreeRemove"},
    {"elicitation", "Elicitation"},
    {"elicitation-result", "ElicitationResult"},
    // Aliases onto events that have their own row.
    {"on-save-intent", "UserPromptSubmit"},
    {"git-bash-observed", "PostToolUse"},
}};
}  // namespace

std::string_view hook_event_name_for(std::string_view name) {
  for (const auto& [cli_name, event] : kHookNames) {
    if (cli_name == name) return event;
  }
  return name;
}

bool is_claude_code_event_name(std::string_view event) {
  for (const auto& row : kHookNames) {
    if (row.second == event) return true;
  }
  return false;
}

}  // namespace qx::server
