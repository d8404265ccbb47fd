#include "mcp-tools/domains/chart/input.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {

const types::json::Record& describe(const VexalChartInput*) {
  namespace j = types::json;
  using C = VexalChartInput;
  static constexpr j::Field fields[] = {
      j::field<&C::action>("action").facts(
          {.description = "`render` (default) returns rollup series data; `list` enumerates "
                          "configured analytics charts."}),
      j::field<&C::chart>("chart").facts(
          {.description = "Required for action=render. One of: tool_latency_p95, "
                          "acceleration_cache_hit_rate, provider_degraded_rate, "
                          "archive_search_health, signal_emit_health."}),
      j::field<&C::time_range>("time_range")
          .facts({.description = "Deprecated alias for range (e.g. 24h, 7d, 30d)."}),
      j::field<&C::range>("range").facts(
          {.description = "Optional range (e.g. 24h, 7d, 30d). Defaults to the chart definition."}),
      j::field<&C::granularity>("granularity")
          .facts({.description = "Optional rollup granularity: minute, hour, or day."}),
      j::field<&C::filters>("filters").facts(
          {.description =
               "Optional allowlisted dimension filters, e.g. {\"tool_name\":\"context\"}.",
           .type = j::SchemaType::object,
           .open = true}),
      j::field<&C::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID (falls back to session state)", .format = "uuid"}),
      j::field<&C::project_id>("project_id")
          .facts({.description = "Project ID (passed through to chart filter)", .format = "uuid"}),
  };
  static constexpr j::Record record{"VexalChartInput", fields};
  return record;
}

}  // namespace qx::tools
