// The short background tasks that init and the context tool start so that
// best-effort or slow calls to the cloud API stay off their replies: the
// coordination check-in, the project agent-map warm-up and the project
// index-status warm-up. Each runs inside the caller's captured request scope
// on a clone of the client; none loops, retries or is de-duplicated. Only
// the index-status warm-up is waited for, by init, for at most 200 ms.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {

struct CheckInRequest {
  std::string session_id;
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> task_summary;
};

using IndexStatusResult = Result<types::JsonValue, types::ClientError>;

// The cloud calls the tasks make. The process wires the client's calls in;
// tests put fakes in. A member left empty makes its task a no-op.
struct SessionBackgroundCalls {
  // POST /coordination/check-in without presence metadata; the reply is dropped.
  std::function<Result<types::JsonValue, types::ClientError>(const client::McpClient&,
                                                             const CheckInRequest&)>
      check_in;
  // Fetches the project's agent map into the caller's cache entry unless the
  // entry is already there; the error when the fetch failed.
  std::function<std::optional<types::ClientError>(const client::McpClient&, const types::Uuid&)>
      warm_agent_map;
  // The cached index status of the project for the checkout at the folder.
  std::function<IndexStatusResult(const client::McpClient&, const types::Uuid&,
                                  const std::optional<std::string>&)>
      index_status;
};

// Where the tasks run and what they call; `runtime` null starts nothing.
struct SessionBackground {
  types::Runtime* runtime = nullptr;
  SessionBackgroundCalls calls;
};

// The process's calls, running on `runtime` (null: nothing starts); init
// and the context turn share them.
SessionBackground session_background_for_process(types::Runtime* runtime);

// Detached. Failures are one DEBUG event with the error text alone.
void spawn_coordination_check_in(const SessionBackground& background,
                                 const client::McpClient& client, CheckInRequest request);

// Detached. Failures are one DEBUG event "project agent-map warmup failed".
void spawn_agent_map_warmup(const SessionBackground& background, const client::McpClient& client,
                            const types::Uuid& project_id);

// The running index-status warm-up; carries the caller's installation-id
// override besides its request scope. An invalid handle when nothing could
// be started.
types::Task<IndexStatusResult> spawn_index_status_warmup(const SessionBackground& background,
                                                         const client::McpClient& client,
                                                         const types::Uuid& project_id,
                                                         std::optional<std::string> folder);

inline constexpr std::chrono::milliseconds kIndexStatusBudget{200};

enum class IndexStatusWaitKind {
  Status,    // the status arrived in time
  NotFound,  // the service answered 404: init treats it as "not indexed"
  Failed,    // another error, or the task failed
  Warming,   // not back within the budget; the task goes on detached
};

struct IndexStatusWait {
  IndexStatusWaitKind kind = IndexStatusWaitKind::Failed;
  std::optional<types::JsonValue> status;  // set for Status
};

// Waits for the warm-up until the deadline (a result ready by then is still
// used) and logs what the caller does not see. The handle is consumed: on
// Warming it is dropped, which detaches the task so that its result still
// lands in the status cache.
IndexStatusWait await_index_status(types::Task<IndexStatusResult> task,
                                   const types::Uuid& project_id, types::Deadline deadline);

}  // namespace qx::tools
