// The steps around every measured tool call: the outcome and cache status
// read from what the tool returned, three metrics, the acceleration
// observation and the execution telemetry. ToolRegistry::execute_tool runs
// them around an operations-map tool; other call paths call the two
// recorders themselves, in this order: classify_tool_route, start the clock
// (only with a route), call the tool, record_tool_execution (only with a
// route), report_tool_execution.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "mcp-tools/acceleration.hpp"
#include "mcp-tools/classification.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools {

class ToolRegistry;

struct ExecutionClass {
  std::string_view outcome;  // "ok" or "degraded"
  CacheStatus cache_status = CacheStatus::Unknown;
  std::optional<std::string_view> cache_layer;
};

ExecutionClass classify_tool_execution(const ToolRoute& route, const ToolOutcome& outcome);

// Whole milliseconds; a negative span counts as zero.
std::uint64_t elapsed_millis(std::chrono::steady_clock::duration elapsed);

// Records the latency histogram, the execution counter and (hit or miss
// only) the cache counter, then offers the call to the acceleration layer's
// sink in the background. Never waits and never fails.
void record_tool_execution(const ToolRegistry& registry, const ToolRoute& route,
                           std::chrono::steady_clock::duration elapsed, const ToolOutcome& outcome);

enum class ActivationReport : std::uint8_t { None, Failure, FirstActionSucceeded };

// A failed call is reported as a failure; a result without the error flag
// and without a blocker marker as the first successful action.
ActivationReport activation_report_for(const ToolOutcome& outcome);

// The onboarding telemetry of one call; does nothing while the registry
// holds no client or no session manager.
void report_tool_execution(const ToolRegistry& registry, std::string_view tool_name,
                           std::string_view category, const ToolOutcome& outcome);

}  // namespace qx::tools
