// Local connection evidence of a successful MCP initialize: the harness the
// connecting client names is recorded as connected in the readiness ledger
// when this process is that harness's managed runtime, and the ledger is
// then delivered in the background.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "mcp-server/server/server.hpp"
#include "mcp-types/client_identity.hpp"

namespace qx::server {

// QUORVELANTRIX_CLIENT as the harness check sees it: unset, a known kind,
// or set to something that names no kind (which matches no harness).
struct EnvironmentClient {
  bool set = false;
  std::optional<types::ClientKind> kind;
};
EnvironmentClient environment_client();

// The harness the initialize params name by `client_name` or by the `name`
// of `clientInfo` (or `client_info`), when every name given and the
// environment's client agree on one kind.
std::optional<types::ClientKind> detect_initialize_harness(const nlohmann::json& params,
                                                           const EnvironmentClient& env);

// Records and delivers; failures end in one warning and never reach the
// initialize reply.
void record_connection_evidence(const nlohmann::json& params, const McpServer& server);

}  // namespace qx::server
