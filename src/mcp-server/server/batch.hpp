// batch_operations: several independent read-only tools or deferred
// operations in one call, run one after another, with one combined reply.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-server/server/server.hpp"

namespace qx::server {

// The first entry that needs its own whole-wire budget ("context" or
// "search"), skipping entries without a string name.
std::optional<std::string> find_direct_only_batch_entry(const nlohmann::json& arguments);

// The JSON-RPC success reply carrying the combined result or a failure.
std::string assemble_operation_results(const nlohmann::json* id, const nlohmann::json& arguments,
                                       const McpServer& server);

}  // namespace qx::server
