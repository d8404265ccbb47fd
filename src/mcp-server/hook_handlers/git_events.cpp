/*
 * Turns git activity into local VCS events. The git-hook handlers first ask for a repository that
 * allows their kind of event, then fill the event from git queries, hook arguments or standard
 * input, and discard the capture result. The shell handler starts from the agent's hook payload
 * instead: it leaves a session hint, and sends a commit event only when no managed post-commit
 * hook covers the repository. A failed query drops a detail or the whole event, and the handler
 * still answers with the empty output.
 */
#include "mcp-server/hook_handlers/git_events.hpp"

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/git_common.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-server/hook_handlers/shell_commands.hpp"
#include "mcp-server/hook_handlers/vcs_capture.hpp"
#include "mcp-server/shared/git_hook_block.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {
namespace {

using client::LocalVcsEvent;

// The repository of the current folder when the kind may be captured.
std::optional<std::string> capturing_repository(std::string_view kind) {
  auto root = git_toplevel_of_current_dir();
  if (!root || !git_capture_allows(*root, kind)) return std::nullopt;
  return root;
}

// Leaves the branch to the callers, because the merge handler needs one even when there is no
// summary.
void fill_from_summary(LocalVcsEvent& event, const CommitSummary& summary) {
  event.sha = summary.hash;
  event.message = summary.subject;
  event.committed_at = summary.committed_at;
  // The three counts come together or not at all, so one test covers them; the cast bridges the
  // unsigned count and the signed field.
  if (summary.files_changed) {
    event.files_changed = static_cast<std::int64_t>(*summary.files_changed);
    event.additions = summary.insertions;
    event.deletions = summary.deletions;
  }
}

void send_commit_event(const std::string& root, const CommitSummary& summary) {
  LocalVcsEvent event;
  event.event_type = "commit.local";
  fill_from_summary(event, summary);
  event.branch = summary.branch;
  (void)capture_local_vcs_event(std::move(event), root);
}

// The trailing argument at `index`, empty when missing.
std::string hook_arg(const std::vector<std::string>& args, std::size_t index) {
  return index < args.size() ? args[index] : std::string();
}

// Git passes an all-zero id where there is no commit. "0000" gives false, and so does empty text,
// so a missing argument sets no sha either.
bool has_non_zero(std::string_view text) { return text.find_first_not_of('0') != text.npos; }

}  // namespace

Result<void, std::string> handle_git_post_commit() {
  if (auto root = capturing_repository("commit")) {
    if (auto summary = read_head_commit(*root)) send_commit_event(*root, *summary);
  }
  return emit_empty_hook_output();
}

Result<void, std::string> handle_git_post_merge() {
  if (auto root = capturing_repository("merge")) {
    LocalVcsEvent event;
    event.event_type = "merge.local";
    // Unlike a commit, a merge is still reported when HEAD can't be read, just without its
    // details.
    if (auto summary = read_head_commit(*root)) fill_from_summary(event, *summary);
    event.branch = git_current_branch(*root);
    (void)capture_local_vcs_event(std::move(event), *root);
  }
  return emit_empty_hook_output();
}

Result<void, std::string> handle_git_post_checkout() {
  auto root = capturing_repository("checkout");
  if (!root) return emit_empty_hook_output();
  const std::vector<std::string> args = hook_args();
  const std::string previous = hook_arg(args, 0);
  const std::string next = hook_arg(args, 1);
  // Git passes the old HEAD, the new HEAD and a flag, "1" for a branch checkout. A missing flag
  // counts as a file checkout.
  const std::string flag = args.size() > 2 ? args[2] : std::string("0");
  // A file checkout moves no branch.
  if (flag != "1") return emit_empty_hook_output();

  LocalVcsEvent event;
  event.event_type = "branch.checkout";
  event.branch = git_current_branch(*root);
  if (event.branch) {
    // Equal ids mean HEAD stayed on its commit, as after "git checkout -b topic", which gives
    // "Created and switched to branch topic".
    event.message = (!previous.empty() && previous == next ? "Created and switched to branch "
                                                           : "Switched to branch ") +
                    *event.branch;
  }
  if (has_non_zero(next)) event.sha = next;
  (void)capture_local_vcs_event(std::move(event), *root);
  return emit_empty_hook_output();
}

Result<void, std::string> handle_git_pre_push() {
  auto root = capturing_repository("push");
  if (!root) return emit_empty_hook_output();
  const std::vector<std::string> args = hook_args();
  LocalVcsEvent event;
  event.event_type = "push.local";
  if (args.size() >= 2 && !types::trim_white_space(args[1]).empty()) event.remote_url = args[1];
  PrePushUpdates updates = parse_pre_push_updates(read_stdin_text());
  event.sha = std::move(updates.local_sha);
  // Without a sha from the pushed refs, HEAD stands in; run_git keeps the line feed, hence the
  // trimming.
  if (!event.sha) {
    if (auto head = run_git(*root, {"rev-parse", "HEAD"}, kGitQueryLimit)) {
      const std::string_view trimmed = types::trim_white_space(*head);
      if (!trimmed.empty()) event.sha = std::string(trimmed);
    }
  }
  event.branch = git_current_branch(*root);
  if (!updates.remote_refs.empty()) event.pushed_refs = std::move(updates.remote_refs);
  (void)capture_local_vcs_event(std::move(event), *root);
  return emit_empty_hook_output();
}

Result<void, std::string> handle_git_bash_observed() {
  const types::JsonValue payload_box = read_hook_payload();
  const nlohmann::json& payload = *payload_box;
  const std::string command = tool_input_command(payload);
  if (types::trim_white_space(command).empty()) return emit_empty_hook_output();
  const GitCommandFlags flags = split_shell_command(command);
  if (!flags.git_activity) return emit_empty_hook_output();
  // The folder comes from the payload, as the hook's own current folder need not be the command's.
  const auto root = git_toplevel_of(hook_working_folder(payload));
  if (!root) return emit_empty_hook_output();

  const auto session_id = payload_session_id(payload);
  auto agent = payload_agent_type(payload);
  if (!agent && session_id) agent = "claude_code";
  // Written before the capture switch is read, so a repository with commit capture off still gets
  // its hint.
  write_git_session_hint(*root, session_id, agent);

  // A managed post-commit hook reports the commit itself.
  if (flags.commit_activity && git_capture_allows(*root, "commit") &&
      !post_commit_hook_is_managed(*root)) {
    if (auto summary = read_head_commit(*root)) send_commit_event(*root, *summary);
  }
  return emit_empty_hook_output();
}

}  // namespace qx::server::hooks
