/*
 * Turns the copied results of a routed tool call into one observation and passes it to a sink. The
 * outer entry point takes the session binding once, the next one stamps the time and calls the
 * builder, and the builder works from its arguments alone. A call without a workspace ends before
 * the sink is reached.
 */
#include "mcp-tools/acceleration.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

namespace qx::tools {

std::optional<ToolExecutionObservation> build_tool_execution_observation(
    const ObservationInputs& inputs, const SessionBinding& session, types::Timestamp observed_at) {
  const auto workspace = inputs.workspace_id ? inputs.workspace_id : session.workspace_id;
  if (!workspace) return std::nullopt;

  // The session's project is borrowed only when the workspace is the session's too: with route
  // workspace A and session workspace B, the project stays empty instead of pairing A with a
  // project of B.
  std::optional<types::Uuid> project;
  if (inputs.project_id) {
    project = inputs.project_id;
  } else if (!inputs.workspace_id || inputs.workspace_id == session.workspace_id) {
    project = session.project_id;
  }

  const bool known = inputs.cache_status != CacheStatus::Unknown;
  nlohmann::json metadata{{"source", "mcp_tool_registry"}, {"provider", "mcp_gateway"}};
  metadata["cache_layer"] =
      known && inputs.cache_layer ? nlohmann::json(*inputs.cache_layer) : nlohmann::json(nullptr);

  ToolExecutionObservation observation;
  observation.latency_ms = inputs.elapsed_ms;
  observation.tool = inputs.tool;
  observation.variant = inputs.variant;
  observation.provider = "mcp_gateway";
  observation.metadata = std::move(metadata);
  observation.observed_at = observed_at;
  observation.code = 0;
  observation.workspace_id = workspace;
  observation.project_id = project;
  // An unknown status leaves the field empty, so it cannot be read as a miss.
  if (known) observation.cache_hit = inputs.cache_status == CacheStatus::Hit;
  observation.degraded = inputs.degraded;
  observation.kind_code = known ? 5 : 6;
  return observation;
}

void observe_tool_execution_in(const ObservationInputs& inputs, AccelerationObservationSink& sink,
                               const SessionBinding& session) {
  auto observation = build_tool_execution_observation(inputs, session, types::Timestamp::now());
  if (!observation) return;
  auto sent = sink.observe(std::move(*observation));
  if (!sent) {
    spdlog::debug("MCP acceleration observation skipped error={}", sent.error());
  }
}

void observe_tool_execution(ObservationInputs inputs,
                            std::shared_ptr<AccelerationObservationSink> sink,
                            std::shared_ptr<session::SessionManager> sessions) {
  // Without a manager the binding is empty, so only a workspace from the route can yield an
  // observation.
  const SessionBinding session = sessions ? snapshot_session_binding(sessions) : SessionBinding{};
  observe_tool_execution_in(inputs, *sink, session);
}

}  // namespace qx::tools
