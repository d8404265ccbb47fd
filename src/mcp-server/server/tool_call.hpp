// The tools/call branch of the stdio handler: meta tools, the adaptive
// surface's gates, the registry call, and the mapping of outcomes to tool
// results (or, on the stateless path, to JSON-RPC errors).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "mcp-server/server/server.hpp"

namespace qx::server {

std::string handle_tool_call(const nlohmann::json* id, const nlohmann::json& params,
                             const McpServer& server, bool stateless);

// "[ERROR] '<name>' is hidden on the adaptive surface. ..."
std::string hidden_tool_text(std::string_view name);

}  // namespace qx::server
