// The observation of a routed tool call that is handed to the acceleration
// layer's sink, in the background, after the call has been recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/session_telemetry.hpp"

namespace qx::tools {

enum class CacheStatus : std::uint8_t { Hit, Miss, Unknown };

// Copies of what the recorded call produced; the task owns them.
struct ObservationInputs {
  std::string tool;
  std::string variant;
  std::optional<types::Uuid> workspace_id;  // from the route
  std::optional<types::Uuid> project_id;    // from the route
  std::uint64_t elapsed_ms = 0;
  std::optional<std::string> cache_layer;  // only for a hit or a miss
  CacheStatus cache_status = CacheStatus::Unknown;
  bool degraded = false;
};

// The record for the sink, scoped to the route's workspace or else the
// session's; none when neither names a workspace.
std::optional<ToolExecutionObservation> build_tool_execution_observation(
    const ObservationInputs& inputs, const SessionBinding& session, types::Timestamp observed_at);

// The background task: resolves the scope (with the session's binding when
// a session manager is given), builds the observation and hands it to the
// sink; a sink error is logged at debug level and goes no further.
void observe_tool_execution(ObservationInputs inputs,
                            std::shared_ptr<AccelerationObservationSink> sink,
                            std::shared_ptr<session::SessionManager> sessions);

// The same with the session binding already taken.
void observe_tool_execution_in(const ObservationInputs& inputs, AccelerationObservationSink& sink,
                               const SessionBinding& session);

}  // namespace qx::tools
