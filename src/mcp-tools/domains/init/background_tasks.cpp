/*
 * Starts API calls on a runtime and waits for one of them under a deadline. The spawn functions
 * first check for a runtime and a wired call, then copy what the task needs into its closure,
 * because the task can outlive the caller. The check-in and the agent-map warm-up are detached at
 * once. The index-status handle goes back to the caller, who passes it to await_index_status,
 * where errors and timeouts become a result kind instead of an exception.
 */
#include "mcp-tools/domains/init/background_tasks.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

#include "mcp-client/request_context.hpp"
#include "mcp-client/request_scope.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"

namespace qx::tools {

namespace {

// Tests the level first, so that no log line is put together while debug output is off.
void log_debug_event(std::string_view message, std::initializer_list<KeeperField> fields) {
  if (!spdlog::should_log(spdlog::level::debug)) return;
  spdlog::debug("{}", keeper_log_line(message, fields));
}

}  // namespace

void spawn_coordination_check_in(const SessionBackground& background,
                                 const client::McpClient& client, CheckInRequest request) {
  if (background.runtime == nullptr || !background.calls.check_in) return;
  // The request scope is captured here, as an argument, while the caller's request is still
  // current; inside the task it would be too late to read it.
  auto task = client::spawn_with_request_scope(
      *background.runtime, client::capture_request_scope(),
      [call = background.calls.check_in, client, request = std::move(request)] {
        auto reply = call(client, request);
        if (!reply) spdlog::debug("{}", types::to_string(reply.error()));
      });
  task.detach();
}

void spawn_agent_map_warmup(const SessionBackground& background, const client::McpClient& client,
                            const types::Uuid& project_id) {
  if (background.runtime == nullptr || !background.calls.warm_agent_map) return;
  auto task = client::spawn_with_request_scope(
      *background.runtime, client::capture_request_scope(),
      [call = background.calls.warm_agent_map, client, project_id] {
        if (auto error = call(client, project_id)) {
          log_debug_event("project agent-map warmup failed",
                          {{"project_id", project_id.to_string()},
                           {"error", types::to_string(*error)}});
        }
      });
  task.detach();
}

types::Task<IndexStatusResult> spawn_index_status_warmup(const SessionBackground& background,
                                                         const client::McpClient& client,
                                                         const types::Uuid& project_id,
                                                         std::optional<std::string> folder) {
  if (background.runtime == nullptr || !background.calls.index_status) return {};
  return client::spawn_with_request_scope(
      *background.runtime, client::capture_request_scope(),
      [call = background.calls.index_status, client, project_id, folder = std::move(folder),
       installation_id = client::current_request_installation_id()]() -> IndexStatusResult {
        // The installation id was read when the closure was made, in the caller's context, and is
        // set again around the call. Without an override the call runs plainly.
        if (installation_id) {
          return client::with_request_installation_id(
              *installation_id, [&] { return call(client, project_id, folder); });
        }
        return call(client, project_id, folder);
      });
}

IndexStatusWait await_index_status(types::Task<IndexStatusResult> task,
                                   const types::Uuid& project_id, types::Deadline deadline) {
  // An invalid handle, which spawn_index_status_warmup returns when it starts nothing, gives the
  // default kind, Failed, with no log line.
  if (!task.valid()) return {};
  std::optional<IndexStatusResult> result;
  // Whatever the join throws ends here as Failed, so a broken warm-up cannot abort the reply that
  // waits for it.
  try {
    result = task.join_for(deadline);
  } catch (const std::exception& e) {
    log_debug_event("init project index-status warmup task failed",
                    {{"project_id", project_id.to_string()}, {"error", std::string(e.what())}});
    return {};
  } catch (...) {
    log_debug_event("init project index-status warmup task failed",
                    {{"project_id", project_id.to_string()}, {"error", "unknown failure"}});
    return {};
  }
  if (!result) {
    log_debug_event("init returned before project index-status warmup completed",
                    {{"project_id", project_id.to_string()},
                     {"budget_ms", std::to_string(kIndexStatusBudget.count())}});
    task.detach();
    return {IndexStatusWaitKind::Warming, std::nullopt};
  }
  if (result->ok()) return {IndexStatusWaitKind::Status, std::move(*result).value()};
  const types::ClientError& error = result->error();
  // A 404 is an answer about the index and not a fault, so it gets its own kind and is not logged;
  // other errors are logged and become Failed.
  if (const auto* http = error.get<types::ClientError::Http>();
      http != nullptr && http->code == types::ApiErrorCode::NotFound) {
    return {IndexStatusWaitKind::NotFound, std::nullopt};
  }
  log_debug_event("init project index-status warmup failed",
                  {{"project_id", project_id.to_string()}, {"error", types::to_string(error)}});
  return {};
}

}  // namespace qx::tools
