// Readiness evidence that only a live tool call can give: a successful
// `init` or `context` in a session bound to a workspace shows the harness
// grounding itself, a successful `search` shows it practising. Recorded in
// the local ledger and, when remote delivery is on, sent to the service.
#pragma once

#include <optional>
#include <string_view>

#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::client {
class McpClient;
}

namespace qx::server {

// What the caller learnt about the call's session: the harness kind that
// the telemetry state holds for it (none: unknown or no entry) and the
// session's binding.
struct RuntimeEvidenceSession {
  std::optional<types::ClientKind> harness;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

// Called once the tool call has its result; never changes the reply. A
// recording failure ends in one warning.
void record_runtime_evidence(const client::McpClient* client, const RuntimeEvidenceSession& session,
                             std::string_view tool_name, const types::ToolResult& result);

struct McpServer;

// The same for a call the server answered: the harness comes from the
// server's telemetry state (nothing is recorded without one), the binding
// from the caller's session.
void record_runtime_evidence(const McpServer& server, std::string_view tool_name,
                             const types::ToolResult& result);

}  // namespace qx::server
