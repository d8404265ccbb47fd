// What an HTTP initialize answers, and the readiness evidence that an agent's
// session earns over HTTP: connected at its initialize, grounded at its
// first successful `init` or `context`, practising at its first `search`.
// Evidence needs a session recorded at initialize with the four identity
// headers; it leaves the process only when remote readiness delivery is on.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "mcp-client/readiness/harness_readiness.hpp"
#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/server/server.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::server {

// The initialize result of the server chosen for the request, on the
// classic protocol ("2024-11-05").
nlohmann::json handle_http_initialize(const McpServer& server);

// One use of a session as evidence: the installation it belongs to and the
// record, observed at the kind's first use.
struct ToolUseEvidence {
  types::Uuid installation_id;
  client::HarnessReadinessEvidence evidence;
};

// Marks the session seen and keeps the kind's first-use time; none when the
// request has no telemetry key, its session was never initialised, or the
// session carries no client identity.
std::optional<ToolUseEvidence> note_tool_use(AgenticTelemetry& state,
                                             std::optional<std::string_view> session_id,
                                             ToolUseKind kind);

// note_tool_use, then the evidence goes to the service in a detached task
// inside the request's scope, when remote delivery is on and the
// installation is not the nil one.
void record_tool_use_evidence(AgenticTelemetry& state, std::optional<std::string_view> session_id,
                              ToolUseKind kind, std::optional<types::Uuid> workspace_id,
                              std::optional<types::Uuid> project_id);

// The kind that a successful call of `name` proves: "init" and "context"
// only in a session bound to a workspace, "search" always, nothing else
// (names compared exactly).
std::optional<ToolUseKind> core_tool_use_kind(std::string_view name, bool workspace_bound);

// After a call over HTTP returned a result: records the tool-use evidence
// of "init", "context" and "search" unless the result is an error or names a
// setup or authentication gate.
void record_core_tool_success(AgenticTelemetry& state, std::string_view name,
                              const types::ToolResult& result);

}  // namespace qx::server
