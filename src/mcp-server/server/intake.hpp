// Request intake of the stdio server: the classic path (the process's
// session) or the stateless path (checks, a fresh anonymous credential, and
// decorated results).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "mcp-server/server/server.hpp"
#include "mcp-server/transport/stdio_transport.hpp"

namespace qx::server {

// The reply text for one parsed message; empty when it gets no reply.
std::string intake_message(const nlohmann::json& message, const McpServer& server);
// The same line for the stdio transport, a result's in chunks.
ReplyLine intake_reply(const nlohmann::json& message, const McpServer& server);

}  // namespace qx::server
