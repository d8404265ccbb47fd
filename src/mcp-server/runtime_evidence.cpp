/*
 * Turns a successful tool call into readiness evidence, first in the local ledger and then, if
 * conditions allow, as a remote event. The McpServer overload collects the harness and the session
 * binding and passes them to the other overload, which filters, records and sends. Unmet
 * conditions end the work silently, while a failed identity lookup or ledger write logs a warning
 * and stops before anything is sent.
 */
#include "mcp-server/runtime_evidence.hpp"

#include <spdlog/spdlog.h>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/harness_identity.hpp"
#include "mcp-client/readiness/harness_remote.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/server/server.hpp"
#include "mcp-tools/classification.hpp"
#include "mcp-tools/session_telemetry.hpp"

namespace qx::server {

void record_runtime_evidence(const client::McpClient* client, const RuntimeEvidenceSession& session,
                             std::string_view tool_name, const types::ToolResult& result) {
  if (!session.harness) return;
  // A result without the error flag can still hold an error in its content, so the content is
  // classified too.
  if (result.is_error || tools::classify_tool_error(result.content)) return;
  // A nil workspace id counts as unbound. With one, "init" and "context" give no evidence, while
  // "search" needs no binding at all.
  const bool bound = session.workspace_id && !session.workspace_id->is_nil();
  if (tool_name != "search" && !((tool_name == "init" || tool_name == "context") && bound)) return;
  auto evidence = client::runtime_tool_evidence(tool_name, *session.harness);
  if (!evidence) return;

  const auto warn = [&](const client::IoError& error) {
    spdlog::warn(
        "Successful runtime evidence could not be recorded in the local readiness ledger tool={} "
        "error={}",
        tool_name, error.message);
  };
  auto identity = client::resolve_managed_installation_identity(*session.harness);
  // Two layers to unwrap: a failed lookup is warned about, but a lookup that succeeds without
  // finding an identity just ends here.
  if (!identity) return warn(identity.error());
  if (!*identity) return;
  const types::Uuid installation_id = (*identity)->installation_id;
  // Taken once, so that the ledger entry and the remote event carry the same time.
  const types::Timestamp observed = types::Timestamp::now();
  auto recorded = client::record_harness_readiness_evidence(client::harness_readiness_path(),
                                                            installation_id, *evidence, observed);
  if (!recorded) return warn(recorded.error());

  // The local record is already written here; these conditions only hold back the remote delivery.
  if (client == nullptr || installation_id.is_nil() ||
      !client::harness_readiness_remote_enabled()) {
    return;
  }
  evidence->observed_at = observed;
  auto event = client::build_readiness_event(installation_id, *evidence, session.workspace_id,
                                             session.project_id);
  // The client is copied and the event moved into the closure, so the task does not refer to this
  // call's locals.
  client::spawn_in_request_scope([handle = *client, event = std::move(event)] {
    client::deliver_runtime_readiness_event(handle, event);
  });
}

void record_runtime_evidence(const McpServer& server, std::string_view tool_name,
                             const types::ToolResult& result) {
  if (!server.telemetry) return;
  // Only these calls can give evidence; the call's own telemetry has just
  // marked the session seen, so nothing is lost by skipping the rest here.
  if (tool_name != "search" && tool_name != "init" && tool_name != "context") return;
  const auto harness = touch_session_harness(*server.telemetry);
  if (!harness) return;
  // Read only after the cheaper checks on telemetry, tool name and harness have passed.
  const tools::SessionBinding binding = tools::snapshot_session_binding(server.sessions);
  record_runtime_evidence(server.client.get(),
                          RuntimeEvidenceSession{harness, binding.workspace_id, binding.project_id},
                          tool_name, result);
}

}  // namespace qx::server
