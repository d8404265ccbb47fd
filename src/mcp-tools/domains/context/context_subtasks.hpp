// The side work of one context turn: up to five tasks started before the
// smart-context request so that their network time hides behind it, and
// joined after its reply, each under its own limit. A task that fails, is
// late or is released only loses its own part of the pack; a released task
// is never cancelled and finishes its calls in the background.
//
// Every task but the git probe runs inside the four request values of the
// turn (user scope, credential, request context, overrides) and nothing else
// of it: the runtime's spawn alone would hand it all of the caller's values.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-client/client.hpp"
#include "mcp-client/records/context_nested.hpp"
#include "mcp-client/request_scope.hpp"
#include "mcp-tools/domains/grounding/context_grounding.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::client {
struct ContextResponse;
}
namespace qx::session {
class SessionManager;
}

namespace qx::tools {

class ProductLayer;

using ClientJsonResult = Result<types::JsonValue, types::ClientError>;

enum class SubtaskOutcomeKind {
  Finished,  // ended within the limit with its output
  Failed,    // ended without one: its body threw
  TimedOut,  // the limit passed first; the task runs on detached
};

template <class T>
struct SubtaskOutcome {
  SubtaskOutcomeKind kind = SubtaskOutcomeKind::TimedOut;
  std::optional<T> output;  // Finished only
  std::string failure;      // Failed only: what the body threw
};

// Starts `body` on the runtime's blocking pool (the tasks wait on the
// network) inside exactly the captured request values.
template <class F>
auto spawn_context_subtask(types::Runtime& runtime, client::CapturedRequestScope scope, F&& body) {
  return client::spawn_with_request_scope(runtime, std::move(scope), std::forward<F>(body));
}

// Waits for the task until now plus `limit`, the deadline taken as this wait
// begins; a task that already ended is always Finished or Failed. The slot
// is emptied in every case: consumed, or released on TimedOut. An empty
// slot gives TimedOut without waiting; callers skip empty slots.
template <class T>
SubtaskOutcome<T> await_context_subtask(types::Task<T>& slot, std::chrono::milliseconds limit) {
  SubtaskOutcome<T> outcome;
  if (!slot.valid()) return outcome;
  types::Task<T> task = std::exchange(slot, types::Task<T>{});
  try {
    std::optional<T> output = task.join_for(types::Deadline::after(limit));
    if (!output) return outcome;  // `task` goes out of scope: detached
    outcome.kind = SubtaskOutcomeKind::Finished;
    outcome.output = std::move(output);
  } catch (const std::exception& e) {
    outcome.kind = SubtaskOutcomeKind::Failed;
    outcome.failure = e.what();
  } catch (...) {
    outcome.kind = SubtaskOutcomeKind::Failed;
    outcome.failure = "task failed without a reason";
  }
  return outcome;
}

// ---- the bodies ----

// GET /coordination/inbox for the turn's scope and session, 6 notices.
ClientJsonResult fetch_coordination_inbox(const client::McpClient& client,
                                          const types::Uuid& workspace_id,
                                          const std::optional<types::Uuid>& project_id,
                                          const std::optional<std::string>& session_id);

struct SessionRestoreTaskArgs {
  std::optional<std::string> session_id;
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
  // "token_drop_post_compact" or "manual_post_compact".
  std::string trigger;
};

// POST /session/restore for the turn: no snapshot id, at most 3 snapshots,
// durable context included.
ClientJsonResult fetch_session_restore(const client::McpClient& client,
                                       const SessionRestoreTaskArgs& args);

// ---- the launchers: each starts its task and returns its handle at once ----

types::Task<std::optional<client::VcsContext>> spawn_vcs_context_task(
    types::Runtime& runtime, client::McpClient client, types::Uuid workspace_id,
    client::CapturedRequestScope scope);

// Makes no client request, so it carries no request values.
types::Task<std::optional<std::string>> spawn_git_recent_changes_task(types::Runtime& runtime,
                                                                      std::string folder);

struct GroundingTaskArgs {
  std::string message;
  std::optional<std::string> user_scope_key;
  std::optional<std::string> session_id;
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
};

types::Task<GroundingSelection> spawn_grounding_task(types::Runtime& runtime,
                                                     client::McpClient client,
                                                     std::shared_ptr<ProductLayer> warm_cache,
                                                     GroundingTaskArgs args,
                                                     client::CapturedRequestScope scope);

types::Task<ClientJsonResult> spawn_post_compaction_restore_task(
    types::Runtime& runtime, client::McpClient client, SessionRestoreTaskArgs args,
    client::CapturedRequestScope scope);

types::Task<ClientJsonResult> spawn_coordination_inbox_task(types::Runtime& runtime,
                                                            client::McpClient client,
                                                            types::Uuid workspace_id,
                                                            std::optional<types::Uuid> project_id,
                                                            std::optional<std::string> session_id,
                                                            client::CapturedRequestScope scope);

// ---- one turn's tasks ----

// One slot per task; an invalid handle is a task that was not started.
struct ContextSubtasks {
  types::Task<std::optional<client::VcsContext>> vcs_context;
  types::Task<std::optional<std::string>> git_recent_changes;
  types::Task<GroundingSelection> grounding;
  types::Task<ClientJsonResult> post_compaction_restore;
  types::Task<ClientJsonResult> coordination_inbox;
};

// What the turn knows when it starts its side work.
struct ContextSubtaskStart {
  std::int64_t context_calls = 0;  // the session's context calls before this turn
  bool concise_text = false;
  std::optional<std::string> folder;
  bool post_compaction = false;
  bool token_drop = false;  // the compaction was seen as a token drop
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> session_id;
  std::string user_message;
  std::optional<std::string> user_scope_key;  // the caller's cache partition key
};

// Starts, in this order and each only when the turn qualifies: the VCS
// context (fewer than 4 calls, a workspace, no project), the git probe
// (fewer than 3 calls, concise text off, a folder), grounding (switched on,
// a workspace), the post-compaction restore (a compaction, a workspace) and
// the coordination inbox (a workspace). The request values are captured
// here, on the caller's task.
ContextSubtasks start_context_subtasks(types::Runtime& runtime, const client::McpClient& client,
                                       std::shared_ptr<ProductLayer> warm_cache,
                                       const ContextSubtaskStart& start);

inline constexpr std::chrono::milliseconds kCachedTurnSubtaskWait{75};
inline constexpr std::chrono::milliseconds kSessionRestoreWait{4000};

// The wait of every join but the restore's: 75 ms when the reply came from
// the distributed context cache, else the grounding wait.
std::chrono::milliseconds context_subtask_wait(bool served_from_cache);

// The selection of the turn: the task's when it finished in time, the
// unavailable one when it failed or was late, the disabled one when it was
// not started.
GroundingSelection join_grounding_task(ContextSubtasks& tasks, std::chrono::milliseconds wait);

struct CoordinationInboxJoin {
  std::optional<types::JsonValue> reply;  // kept whole for the structured content
  std::string notices;                    // rendered; may be empty
};

// A failed request is one debug event "coordination inbox unavailable: …";
// a late or failed task gives nothing, silently.
CoordinationInboxJoin join_coordination_inbox_task(ContextSubtasks& tasks,
                                                   std::chrono::milliseconds wait,
                                                   const std::optional<types::Uuid>& project_id);

// Waits 4 s whatever the other waits are. A reply that restored something
// marks the caller's session initialised before it is handed back; each
// failure is one debug event and gives none.
std::optional<types::JsonValue> join_post_compaction_restore_task(
    ContextSubtasks& tasks, session::SessionManager& sessions);

std::optional<std::string> join_git_recent_changes_task(ContextSubtasks& tasks,
                                                        std::chrono::milliseconds wait);

// Whether the turn still wants the VCS fan-out once its reply is in: no item
// of the reply is a version-control item ("VC"), the workspace is known and
// no project is in scope.
bool vcs_fan_out_wanted(const client::ContextResponse& reply,
                        const std::optional<types::Uuid>& workspace_id,
                        const std::optional<types::Uuid>& project_id);

// Waits only while the fan-out is still `wanted`, else releases it. Gives
// the context only when one of its lists is non-empty.
std::optional<client::VcsContext> join_vcs_context_task(ContextSubtasks& tasks,
                                                        std::chrono::milliseconds wait,
                                                        bool wanted);

// Leaving the turn early: every task still held is released, none cancelled.
void release_context_subtasks(ContextSubtasks& tasks);

// Adds rendered coordination notices on a line of their own: a line break
// goes first when the pack is empty or does not end with one.
void append_coordination_notices(std::string& pack, std::string_view notices);

}  // namespace qx::tools
