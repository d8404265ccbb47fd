/*
 * Sends one context request with a fixed message for an optional workspace and discards the
 * answer; a failure is written to the debug log and not returned, so callers cannot tell whether
 * the warmup worked.
 */
#include "mcp-server/setup/context_warmup.hpp"

#include <spdlog/spdlog.h>

#include "mcp-client/calls/context_smart.hpp"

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

}  // namespace qx::server::setup
