/*
 * Sends one throwaway smart-context request and keeps its outcome in the debug log, either on the
 * caller's thread or detached from it. The detached form runs the blocking one, so both treat a
 * failure alike.
 */
#include "mcp-server/setup/indexing/context_warmup.hpp"

#include <spdlog/spdlog.h>

#include <thread>

#include "mcp-client/calls/context_smart.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::server::setup {

void warm_up_context(const client::McpClient& client,
                     const std::optional<std::string>& workspace_id) {
  client::ContextSmartRequestBody request;
  request.user_message = "warmup";
  request.workspace_id = types::Uuid::parse_optional(workspace_id);
  auto reply = client::context_smart(client, std::move(request));
  if (reply) {
    spdlog::debug("context warmup complete");
  } else {
    spdlog::debug("context warmup failed (non-fatal): {}", types::to_string(reply.error()));
  }
}

void spawn_context_warmup(const client::McpClient& client,
                          const std::optional<std::string>& workspace_id) {
  // Both captures are copies: the work can still run after the caller's references are gone.
  auto work = [client, workspace_id] { warm_up_context(client, workspace_id); };
  if (auto* runtime = types::Runtime::current()) {
    runtime->spawn_blocking(std::move(work)).detach();
    return;
  }
  // Detached because destroying a std::thread that is still joinable ends the process.
  std::thread(std::move(work)).detach();
}

}  // namespace qx::server::setup
