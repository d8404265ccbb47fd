// The `graph` actions that operate the project's graph instead of reading
// it: ingest, and the outbox's status and canary.
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/calls/graph.hpp"
#include "mcp-client/calls/ingest.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/graph/call.hpp"

namespace qx::tools {

ToolOutcome run_graph_ingest(const GraphCall& call) {
  // Without an explicit wait the request asks not to wait for completion.
  auto reply = graph_reply_value(client::ingest_graph(call.handles.client, call.scope.project_id,
                                                      call.input.wait.value_or(false)));
  if (!reply) return qx::err(std::move(reply).error());
  // The sentence is built before the return because it reads the reply, which is then moved away.
  std::string text =
      "Graph ingest " + std::string(graph_text_member(*reply, "status").value_or("started")) + ".";
  return tool_result_from_text_and_json(std::move(text), std::move(*reply));
}

ToolOutcome run_graph_outbox_status(const GraphCall& call) {
  auto reply =
      graph_reply_value(client::graph_outbox_status(call.handles.client, call.scope.project_id));
  if (!reply) return qx::err(std::move(reply).error());
  // A count that cannot be read shows as 0, so the text alone does not tell it from a real zero;
  // the JSON does.
  std::string text =
      "Graph outbox status: " + std::to_string(graph_i64_member(*reply, "open_count").value_or(0)) +
      " open, " + std::to_string(graph_i64_member(*reply, "pending_count").value_or(0)) +
      " pending, " + std::to_string(graph_i64_member(*reply, "deadletter_count").value_or(0)) +
      " deadletter.";
  return tool_result_from_text_and_json(std::move(text), std::move(*reply));
}

ToolOutcome run_graph_outbox_canary(const GraphCall& call) {
  auto reply = graph_reply_value(
      client::graph_outbox_canary(call.handles.client, call.scope.project_id,
                                  call.input.requested_tier, call.input.idempotency_scope));
  if (!reply) return qx::err(std::move(reply).error());
  // Kept optional so that a missing number reads "unknown" and is not mistaken for position 0.
  const auto lsn = graph_i64_member(*reply, "mutation_lsn");
  std::string text =
      "Graph outbox canary " + std::string(graph_text_member(*reply, "status").value_or("queued")) +
      " with mutation LSN " + (lsn ? std::to_string(*lsn) : std::string("unknown")) + ".";
  return tool_result_from_text_and_json(std::move(text), std::move(*reply));
}

}  // namespace qx::tools
