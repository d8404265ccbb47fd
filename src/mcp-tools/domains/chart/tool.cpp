/*
 * Dispatches one chart call to the first provider that can serve it. The action word is judged
 * first, then the acceleration layer's analytics is asked for, then the product layer's embedding
 * provider, and a fixed degraded reply closes the chain. Once a provider is chosen, its outcome is
 * returned as it is, so an analytics error does not fall through to embedding. `make_chart_tool`
 * fills in missing layers before binding, which the dispatch relies on.
 */
#include "mcp-tools/domains/chart/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/domains/chart/providers.hpp"
#include "mcp-tools/layer_status.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-tools/schema.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr DisplayTitles kChartToolTitles{"Rendering Quorvelantrix chart",
                                         "Quorvelantrix chart ready"};

constexpr std::string_view kChartToolDescription =
    "Render an allowlisted Quorvelantrix acceleration analytics chart scoped to the calling "
    "workspace, or list available charts. Charts include tool_latency_p95, "
    "acceleration_cache_hit_rate, provider_degraded_rate, archive_search_health, and "
    "signal_emit_health. Available on hosted/remote deployments only.";

enum class ChartAction : std::uint8_t { Render, List };

}  // namespace

// The `extern` declaration in tool.hpp gives this constant external linkage; `constexpr` alone
// would keep it local to this file. `input` holds a function's address, so the record is looked up
// when called.
constexpr ToolDeclaration CHART_TOOL{
    .name = "chart",
    .title = "Workspace charts",
    .description = kChartToolDescription,
    .category = ToolCategory::Utility,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Standard, .consolidated = true},
              .titles = &kChartToolTitles,
              .second_name = "vexal_chart"},
    .input = &types::json::record_of<VexalChartInput>,
    .schema_description = "Render an allowlisted Quorvelantrix acceleration analytics chart "
                          "scoped to the calling workspace, or list available charts.",
};

// A function-local static: initialisation is thread-safe and the returned reference stays valid.
const ToolDefinition& chart_definition() {
  static const ToolDefinition definition = definition_of(CHART_TOOL);
  return definition;
}

nlohmann::json chart_input_schema() {
  return input_schema_of(types::json::record_of<VexalChartInput>(), CHART_TOOL.schema_description);
}

ToolOutcome ChartTool::operator()(const VexalChartInput& input, ToolContext&) const {
  // An absent or blank action means render. Case counts: " list " is accepted, "List" is refused.
  const std::string_view word = input.action ? types::trim_white_space(*input.action) : "";
  ChartAction action = ChartAction::Render;
  if (word == "list") {
    action = ChartAction::List;
  } else if (!word.empty() && word != "render") {
    // Refused before any layer is asked, so a wrong word gets this error even where no chart
    // provider exists.
    return err(chart_validation("chart: unknown action `" + std::string(word) +
                                "`. Valid: render, list"));
  }
  // An enabled acceleration layer without analytics still lets an
  // embedding provider serve.
  if (handles.acceleration->is_enabled()) {
    if (const auto analytics = handles.acceleration->analytics()) {
      return action == ChartAction::List ? run_analytics_list(*analytics)
                                         : run_analytics_render(*analytics, handles, input);
    }
  }
  // Asked without looking at the product layer's `is_enabled`, which here affects just the wording
  // of the unavailable reply.
  if (const auto embed = handles.product->charts()) {
    return action == ChartAction::List ? run_embed_list(*embed)
                                       : run_embed_render(*embed, handles, input);
  }
  return charts_unavailable_reply(*handles.product, *handles.acceleration);
}

std::shared_ptr<BoundTool> make_chart_tool(ChartToolHandles handles) {
  // `operator()` dereferences both layers unchecked, so neither may stay null.
  if (!handles.product) handles.product = disabled_vexal_layer();
  if (!handles.acceleration) handles.acceleration = new_noop_layer<NoopAccelerationLayer>();
  return bind_tool<VexalChartInput>(CHART_TOOL, ChartTool{std::move(handles)});
}

}  // namespace qx::tools
