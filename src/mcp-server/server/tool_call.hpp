// The tools/call branch of the stdio handler: the one lookup of the called
// name (a meta tool the surface offers, a visible tool, a tool the adaptive
// surface hides), the registry call, and the mapping of outcomes to tool
// results (or, on the stateless path, to JSON-RPC errors).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "mcp-server/server/handler.hpp"
#include "mcp-server/server/server.hpp"

namespace qx::server {

Reply handle_tool_call(const nlohmann::json* id, const nlohmann::json& params,
                       const McpServer& server, bool stateless);

// "[ERROR] '<name>' is hidden on the adaptive surface. ..."
std::string hidden_tool_text(std::string_view name);

}  // namespace qx::server
