#include "mcp-server/http_initialize.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/readiness/harness_identity.hpp"
#include "mcp-client/readiness/harness_remote.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-server/server/surface.hpp"
#include "mcp-tools/classification.hpp"
#include "mcp-tools/session_telemetry.hpp"
#include "mcp-types/protocol/protocol.hpp"

namespace qx::server {

namespace {

client::HarnessReadinessEvidence tool_use_record(ToolUseKind kind, types::ClientKind harness,
                                                 const HttpClientHeaders& identity) {
  if (kind == ToolUseKind::ProtocolRequest) {
    return client::connection_evidence(harness, identity.teaching_version,
                                       identity.managed_config_version);
  }
  const std::string_view tool = kind == ToolUseKind::Init      ? "init"
                                : kind == ToolUseKind::Context ? "context"
                                                               : "search";
  client::HarnessReadinessEvidence e = *client::runtime_tool_evidence(tool, harness);
  e.teaching_version = identity.teaching_version;
  // Only the connection reports which managed configuration it came from.
  e.managed_config_version.reset();
  e.rules_hash.reset();
  return e;
}

}  // namespace

nlohmann::json handle_http_initialize(const McpServer& server) {
  return initialize_result(*server.registry, types::kClassicProtocolVersion);
}

std::optional<ToolUseEvidence> note_tool_use(AgenticTelemetry& state,
                                             std::optional<std::string_view> session_id,
                                             ToolUseKind kind) {
  const auto key = telemetry_session_key(session_id);
  if (!key) return std::nullopt;
  const auto now = state.now();
  std::lock_guard lock(state.mutex);
  prune_agentic_telemetry(state.tables, now);
  auto found = state.tables.sessions.find(*key);
  if (found == state.tables.sessions.end()) return std::nullopt;
  TelemetrySession& session = found->second;
  session.last_seen = now;
  if (!session.client_identity || !session.client_kind) return std::nullopt;
  auto& first_use = session.first_uses[static_cast<std::size_t>(kind)];
  if (!first_use) first_use = state.wall_now();
  ToolUseEvidence use{session.client_identity->installation_id,
                      tool_use_record(kind, *session.client_kind, *session.client_identity)};
  use.evidence.observed_at = *first_use;
  return use;
}

void record_tool_use_evidence(AgenticTelemetry& state, std::optional<std::string_view> session_id,
                              ToolUseKind kind, std::optional<types::Uuid> workspace_id,
                              std::optional<types::Uuid> project_id) {
  auto use = note_tool_use(state, session_id, kind);
  if (!use || use->installation_id.is_nil() || !state.client) return;
  auto event =
      client::build_readiness_event(use->installation_id, use->evidence, workspace_id, project_id);
  client::spawn_readiness_delivery_in_request_scope(
      client::harness_readiness_remote_enabled(),
      [handle = *state.client, event = std::move(event)] {
        client::deliver_runtime_readiness_event(handle, event);
      });
}

std::optional<ToolUseKind> core_tool_use_kind(std::string_view name, bool workspace_bound) {
  if (name == "search") return ToolUseKind::Search;
  if (!workspace_bound) return std::nullopt;
  if (name == "init") return ToolUseKind::Init;
  if (name == "context") return ToolUseKind::Context;
  return std::nullopt;
}

void record_core_tool_success(AgenticTelemetry& state, std::string_view name,
                              const types::ToolResult& result) {
  if (result.is_error || tools::classify_tool_error(result.content)) return;
  const tools::SessionBinding binding = tools::snapshot_session_binding(state.sessions);
  const bool bound = binding.workspace_id && !binding.workspace_id->is_nil();
  const auto kind = core_tool_use_kind(name, bound);
  if (!kind) return;
  record_tool_use_evidence(state, std::nullopt, *kind, binding.workspace_id, binding.project_id);
}

}  // namespace qx::server
