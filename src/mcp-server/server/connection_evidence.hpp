// Local connection evidence of a successful MCP initialize: the harness the
// connecting client names is recorded as connected in the readiness ledger
// when this process is that harness's managed runtime, and the ledger is
// then delivered in the background.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "mcp-server/server/server.hpp"
#include "mcp-types/agents/client_identity.hpp"

namespace qx::server {

// QUORVELANTRIX_CLIENT of the settings snapshot mapped to its kind; none
// when unset or unknown.
std::optional<types::ClientKind> environment_client_kind();

// Records and delivers; failures end in one warning and never reach the
// initialize reply.
void record_connection_evidence(const nlohmann::json& params, const McpServer& server);

}  // namespace qx::server
