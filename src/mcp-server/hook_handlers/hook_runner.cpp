/*
 * Maps the event name given on the command line to one handler and runs it. The lookup goes
 * through a constant table, in which several names may share a handler and the events with nothing
 * to say share a single function that emits the empty answer. That shared function doubles as a
 * marker: its address tells both answers_nothing and run_hook that neither payload nor install
 * state matters for the name.
 */
#include "mcp-server/hook_handlers/hook_runner.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <array>

#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/git_events.hpp"
#include "mcp-server/hook_handlers/instructions_loaded.hpp"
#include "mcp-server/hook_handlers/on_save_intent.hpp"
#include "mcp-server/hook_handlers/post_tool_use.hpp"
#include "mcp-server/hook_handlers/post_tool_use_failure.hpp"
#include "mcp-server/hook_handlers/pre_compact.hpp"
#include "mcp-server/hook_handlers/pre_tool_use.hpp"
#include "mcp-server/hook_handlers/session_end.hpp"
#include "mcp-server/hook_handlers/session_start.hpp"
#include "mcp-server/hook_handlers/stop_hooks.hpp"
#include "mcp-server/hook_handlers/subagent_start.hpp"
#include "mcp-server/hook_handlers/subagent_stop.hpp"
#include "mcp-server/hook_handlers/task_hooks.hpp"
#include "mcp-server/hook_handlers/user_prompt_submit.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::server::hooks {

namespace {

using Handler = Result<void, std::string> (*)();

// The table's length is written out by hand. A count above the number of entries would compile and
// leave rows with an empty name and a null handler, which an empty hook name would match; a count
// below it does not compile.
struct Row {
  std::string_view name;
  Handler handler;
};

// Nothing to say: standard input is not read, so an agent that never closes
// it does not hold the hook.
Result<void, std::string> empty_answer() { return emit_empty_hook_output(); }

// The event table: every name an agent or git may run.
constexpr std::array<Row, 39> kEvents{{
    {"session-start", &handle_session_start},
    {"session-init", &handle_session_start},
    {"session-end", &handle_session_end},
    {"user-prompt-submit", &handle_user_prompt_submit},
    {"on-save-intent", &handle_save_intent},
    {"pre-tool-use", &handle_pre_tool_use},
    {"post-tool-use", &handle_post_tool_use},
    {"post-write", &handle_post_tool_use},
    {"post-tool-use-failure", &handle_post_tool_use_failure},
    {"instructions-loaded", &handle_instructions_loaded},
    {"pre-compact", &handle_pre_compact},
    {"post-compact", &handle_post_compact},
    {"stop", &handle_stop},
    {"stop-failure", &handle_stop_failure},
    {"subagent-start", &handle_subagent_start},
    {"subagent-stop", &handle_subagent_stop},
    {"task-created", &handle_task_created},
    {"task-completed", &handle_task_completed},
    {"teammate-idle", &handle_teammate_idle},
    {"notification", &handle_notification},
    {"permission-request", &handle_permission_request},
    {"git-post-commit", &handle_git_post_commit},
    {"git-post-checkout", &handle_git_post_checkout},
    {"git-post-merge", &handle_git_post_merge},
    {"git-pre-push", &handle_git_pre_push},
    {"git-bash-observed", &handle_git_bash_observed},
    {"media-aware", &handle_media_aware},
    {"config-change", &empty_answer},
    {"cwd-changed", &empty_answer},
    {"file-changed", &empty_answer},
    {"worktree-create", &empty_answer},
    {"worktree-remove", &empty_answer},
    {"elicitation", &empty_answer},
    {"elicitation-result", &empty_answer},
    {"auto-rules", &empty_answer},
    {"on-web", &empty_answer},
    {"on-read", &empty_answer},
    {"on-bash", &empty_answer},
    {"on-task", &empty_answer},
}};

// Returns the first match, so a duplicate name further down would be unreachable. The pointer is
// into constant data and stays valid for the whole run.
const Row* find_row(std::string_view name) {
  for (const Row& row : kEvents) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace

bool answers_nothing(std::string_view name) {
  const Row* row = find_row(name);
  // Compares addresses, so a new silent event must use empty_answer itself; another function
  // printing the same output would not be recognised. An unknown name gives false.
  return row != nullptr && row->handler == &empty_answer;
}

Result<void, std::string> run_hook(const std::string& name) {
  const Row* row = find_row(name);
  // _exit runs no destructors or exit handlers and flushes no stream, so the message is written
  // straight to descriptor 2, where it cannot be lost in a buffer.
  if (row == nullptr) {
    (void)types::write_fully(2, "Unknown hook: " + name + "\n");
    ::_exit(1);
  }
  const types::Settings& settings = types::current_settings();
  std::string shown_args = settings.hook_args.value_or("");
  for (char& c : shown_args) {
    // The control character would not show in a log line; only this copy is changed, not the
    // setting.
    if (c == '\x1f') c = '|';
  }
  spdlog::debug("hook {} event={} managed={} args=[{}]", name,
                settings.hook_event_name.value_or(""), settings.managed_hook_invocation == "1",
                shown_args);
  // Uninstalled for the editor that runs it: nothing is read or sent.
  if (row->handler != &empty_answer) {
    if (auto answered = answer_if_uninstalled(name)) return std::move(*answered);
  }
  return row->handler();
}

}  // namespace qx::server::hooks
