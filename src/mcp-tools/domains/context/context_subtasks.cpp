/*
 * Runs the side work of a context turn in two halves around the smart-context request.
 * start_context_subtasks captures the caller's request values once and fills a slot for each task
 * the turn qualifies for. Each launcher moves or copies its inputs into the closure, because a
 * released task can outlast the turn that started it. The join functions then empty their slots
 * through await_context_subtask and turn late, failed and empty results into plain fallbacks, so
 * no join passes a task's failure on to the turn. Slots that will not be joined go through
 * release_context_subtasks.
 */
#include "mcp-tools/domains/context/context_subtasks.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/coordination.hpp"
#include "mcp-client/calls/restore.hpp"
#include "mcp-client/records/context_response.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/coordination/coordination_notices.hpp"
#include "mcp-tools/domains/grounding/grounding_workers.hpp"
#include "mcp-tools/domains/init/index_status.hpp"
#include "mcp-tools/domains/session/session_vcs_workers.hpp"

namespace qx::tools {
namespace {

constexpr std::int64_t kInboxNoticeLimit = 6;
constexpr std::int64_t kRestoreSnapshotLimit = 3;
// Both turn limits are compared with < against the calls made before this turn, so 4 admits counts
// 0 to 3 (the first four turns) and 3 admits counts 0 to 2.
constexpr std::int64_t kVcsFanOutTurns = 4;
constexpr std::int64_t kGitProbeTurns = 3;

// A context whose five lists are all empty counts as no context at all. A list missing from this
// test would be dropped whenever it is the only one filled.
bool vcs_has_entries(const client::VcsContext& vcs) {
  return !vcs.repos.empty() || !vcs.open_pulls.empty() || !vcs.recent_activity.empty() ||
         !vcs.notifications.empty() || !vcs.open_issues.empty();
}

}  // namespace

ClientJsonResult fetch_coordination_inbox(const client::McpClient& client,
                                          const types::Uuid& workspace_id,
                                          const std::optional<types::Uuid>& project_id,
                                          const std::optional<std::string>& session_id) {
  // The query is filled by position, so the values must stay in the order of the struct's fields.
  return client::coordination_inbox(
      client, client::CoordinationInboxQuery{workspace_id, project_id, session_id,
                                             kInboxNoticeLimit});
}

ClientJsonResult fetch_session_restore(const client::McpClient& client,
                                       const SessionRestoreTaskArgs& args) {
  // Fields not assigned here keep their defaults, which is how the request goes out without a
  // snapshot id.
  client::SessionRestoreRequest request;
  request.max_snapshots = kRestoreSnapshotLimit;
  request.session_id = args.session_id;
  request.trigger = args.trigger;
  request.include_durable_context = true;
  request.workspace_id = args.workspace_id;
  request.project_id = args.project_id;
  return client::restore_session(client, request);
}

types::Task<std::optional<client::VcsContext>> spawn_vcs_context_task(
    types::Runtime& runtime, client::McpClient client, types::Uuid workspace_id,
    client::CapturedRequestScope scope) {
  // The worker takes the runtime by address, not by copy, so the runtime must outlive this task
  // even after the turn has released it. Client and workspace id are owned by the closure.
  return spawn_context_subtask(runtime, std::move(scope),
                               [rt = &runtime, client = std::move(client), workspace_id] {
                                 return fetch_vcs_context(*rt, client, workspace_id);
                               });
}

types::Task<std::optional<std::string>> spawn_git_recent_changes_task(types::Runtime& runtime,
                                                                      std::string folder) {
  return runtime.spawn_blocking([folder = std::move(folder)] {
    // The blocking spawn hands over the caller's context values, and this guard replaces them with
    // an empty context for the probe. It needs a name: an unnamed temporary would be destroyed at
    // the end of its statement, before the probe runs.
    types::WithContext clean(types::Context::empty());
    return git_recent_changes(folder);
  });
}

types::Task<GroundingSelection> spawn_grounding_task(types::Runtime& runtime,
                                                     client::McpClient client,
                                                     std::shared_ptr<ProductLayer> warm_cache,
                                                     GroundingTaskArgs args,
                                                     client::CapturedRequestScope scope) {
  return spawn_context_subtask(
      runtime, std::move(scope),
      [client = std::move(client), warm_cache = std::move(warm_cache), args = std::move(args)] {
        // The input is built from members of the closure's own args, which stay alive for the
        // whole call even when the turn has stopped waiting.
        return run_context_grounding(
            client, warm_cache,
            GroundingWorkerInput{args.message, args.user_scope_key, args.session_id,
                                 args.workspace_id, args.project_id});
      });
}

types::Task<ClientJsonResult> spawn_post_compaction_restore_task(
    types::Runtime& runtime, client::McpClient client, SessionRestoreTaskArgs args,
    client::CapturedRequestScope scope) {
  // The arguments are moved in whole, so the request is built on the worker from values that
  // nobody else can change or destroy meanwhile.
  return spawn_context_subtask(runtime, std::move(scope),
                               [client = std::move(client), args = std::move(args)] {
                                 return fetch_session_restore(client, args);
                               });
}

types::Task<ClientJsonResult> spawn_coordination_inbox_task(types::Runtime& runtime,
                                                            client::McpClient client,
                                                            types::Uuid workspace_id,
                                                            std::optional<types::Uuid> project_id,
                                                            std::optional<std::string> session_id,
                                                            client::CapturedRequestScope scope) {
  // Everything is captured by value, since the references held by the caller may be gone by the
  // time a detached request finishes.
  return spawn_context_subtask(
      runtime, std::move(scope),
      [client = std::move(client), workspace_id, project_id, session_id = std::move(session_id)] {
        return fetch_coordination_inbox(client, workspace_id, project_id, session_id);
      });
}

ContextSubtasks start_context_subtasks(types::Runtime& runtime, const client::McpClient& client,
                                       std::shared_ptr<ProductLayer> warm_cache,
                                       const ContextSubtaskStart& start) {
  ContextSubtasks tasks;
  // Captured once, before the first spawn, and copied into each task that takes it, so they all
  // see the same request values.
  const client::CapturedRequestScope scope = client::capture_request_scope();
  const auto& workspace = start.workspace_id;
  // The same workspace and project conditions are tested again by vcs_fan_out_wanted after the
  // reply; the two should change together, or tasks are started only to be released.
  if (start.context_calls < kVcsFanOutTurns && workspace && !start.project_id) {
    tasks.vcs_context = spawn_vcs_context_task(runtime, client, *workspace, scope);
  }
  if (start.context_calls < kGitProbeTurns && !start.concise_text && start.folder) {
    tasks.git_recent_changes = spawn_git_recent_changes_task(runtime, *start.folder);
  }
  // warm_cache is moved into this one task, so code added below this block would find the pointer
  // empty. With grounding switched off the slot stays invalid, which the join reports as disabled.
  if (workspace && grounding_enabled()) {
    tasks.grounding = spawn_grounding_task(
        runtime, client, std::move(warm_cache),
        GroundingTaskArgs{start.user_message, start.user_scope_key, start.session_id, *workspace,
                          start.project_id},
        scope);
  }
  // token_drop only selects the trigger text; without post_compaction it has no effect.
  if (workspace && start.post_compaction) {
    tasks.post_compaction_restore = spawn_post_compaction_restore_task(
        runtime, client,
        SessionRestoreTaskArgs{start.session_id, *workspace, start.project_id,
                               start.token_drop ? "token_drop_post_compact"
                                                : "manual_post_compact"},
        scope);
  }
  if (workspace) {
    tasks.coordination_inbox = spawn_coordination_inbox_task(
        runtime, client, *workspace, start.project_id, start.session_id, scope);
  }
  return tasks;
}

std::chrono::milliseconds context_subtask_wait(bool served_from_cache) {
  return served_from_cache ? kCachedTurnSubtaskWait : grounding_wait_timeout();
}

GroundingSelection join_grounding_task(ContextSubtasks& tasks, std::chrono::milliseconds wait) {
  // Tested before the wait because awaiting an empty slot reports TimedOut, which would turn a
  // disabled grounding into an unavailable one.
  if (!tasks.grounding.valid()) return grounding_selection_disabled();
  auto outcome = await_context_subtask(tasks.grounding, wait);
  if (outcome.kind == SubtaskOutcomeKind::Finished) return std::move(*outcome.output);
  return grounding_selection_unavailable();
}

CoordinationInboxJoin join_coordination_inbox_task(ContextSubtasks& tasks,
                                                   std::chrono::milliseconds wait,
                                                   const std::optional<types::Uuid>& project_id) {
  CoordinationInboxJoin joined;
  if (!tasks.coordination_inbox.valid()) return joined;
  auto outcome = await_context_subtask(tasks.coordination_inbox, wait);
  if (outcome.kind != SubtaskOutcomeKind::Finished) return joined;
  ClientJsonResult& result = *outcome.output;
  // The task can finish while its request failed, so there are two levels to check: the outcome of
  // the task, then the result inside its output.
  if (!result) {
    spdlog::debug("coordination inbox unavailable: {}", types::to_string(result.error()));
    return joined;
  }
  // The notices are rendered before the reply is moved out; in the other order they would be
  // rendered from a moved-from value.
  joined.notices = render_coordination_notices(result->get(), project_id);
  joined.reply = std::move(*result);
  return joined;
}

std::optional<types::JsonValue> join_post_compaction_restore_task(
    ContextSubtasks& tasks, session::SessionManager& sessions) {
  if (!tasks.post_compaction_restore.valid()) return std::nullopt;
  auto outcome = await_context_subtask(tasks.post_compaction_restore, kSessionRestoreWait);
  // Only the Finished case leaves the switch, which is what makes reading the output below valid.
  // The other two return without marking the session initialised.
  switch (outcome.kind) {
    case SubtaskOutcomeKind::TimedOut:
      spdlog::debug("post-compaction restore lookup timed out");
      return std::nullopt;
    case SubtaskOutcomeKind::Failed:
      spdlog::debug("post-compaction restore task failed: {}", outcome.failure);
      return std::nullopt;
    case SubtaskOutcomeKind::Finished:
      break;
  }
  ClientJsonResult& result = *outcome.output;
  if (!result) {
    spdlog::debug("post-compaction restore lookup failed: {}", types::to_string(result.error()));
    return std::nullopt;
  }
  // Marked before the reply is used, so that this session's next token-drop
  // check no longer reports a compaction.
  if (reply_restored(result->get())) sessions.mark_init_complete();
  return std::move(*result);
}

std::optional<std::string> join_git_recent_changes_task(ContextSubtasks& tasks,
                                                        std::chrono::milliseconds wait) {
  if (!tasks.git_recent_changes.valid()) return std::nullopt;
  auto outcome = await_context_subtask(tasks.git_recent_changes, wait);
  if (outcome.kind != SubtaskOutcomeKind::Finished) return std::nullopt;
  // The output is itself optional, so a probe that finished with nothing to report looks the same
  // to the caller as one that was late or failed.
  return std::move(*outcome.output);
}

bool vcs_fan_out_wanted(const client::ContextResponse& reply,
                        const std::optional<types::Uuid>& workspace_id,
                        const std::optional<types::Uuid>& project_id) {
  // With a project in scope or no workspace the items are not looked at. A reply without items
  // still wants the fan-out.
  if (!workspace_id || project_id) return false;
  for (const auto& item : reply.items) {
    if (item.typ == "VC") return false;
  }
  return true;
}

std::optional<client::VcsContext> join_vcs_context_task(ContextSubtasks& tasks,
                                                        std::chrono::milliseconds wait,
                                                        bool wanted) {
  if (!tasks.vcs_context.valid()) return std::nullopt;
  // Releasing here spares the turn the wait when the reply already covers version control.
  if (!wanted) {
    tasks.vcs_context.detach();
    return std::nullopt;
  }
  auto outcome = await_context_subtask(tasks.vcs_context, wait);
  // The output is an optional inside an optional: the outer one is set when the task finished, the
  // inner one when the fetch gave a context. The tests run in this order so that each dereference
  // is reached only when its value exists.
  if (outcome.kind != SubtaskOutcomeKind::Finished || !*outcome.output ||
      !vcs_has_entries(**outcome.output)) {
    return std::nullopt;
  }
  return std::move(*outcome.output);
}

// Runs over all five slots whether or not they were started or already joined, so detach has to
// accept an empty handle. A new slot in ContextSubtasks needs its line here.
void release_context_subtasks(ContextSubtasks& tasks) {
  tasks.coordination_inbox.detach();
  tasks.post_compaction_restore.detach();
  tasks.grounding.detach();
  tasks.git_recent_changes.detach();
  tasks.vcs_context.detach();
}

void append_coordination_notices(std::string& pack, std::string_view notices) {
  if (notices.empty()) return;
  // The empty test comes first because back() on an empty string is undefined. A pack "a" with
  // notices "b" becomes "a\nb", while "a\n" becomes "a\nb" without a second break.
  if (pack.empty() || pack.back() != '\n') pack += '\n';
  pack += notices;
}

}  // namespace qx::tools
