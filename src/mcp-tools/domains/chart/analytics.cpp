// The analytics path: the acceleration service's chart definitions and
// rollup series. The service allowlists charts, ranges, granularities and
// filters; the tool only trims what it sends.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/chart/call.hpp"
#include "mcp-tools/domains/chart/providers.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/execution.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::string_view kAnalyticsMarker = "[ACCELERATION_ANALYTICS]";
constexpr std::string_view kAnalyticsOrigin = "acceleration_analytics";

std::string analytics_error_text(const types::AnalyticsProviderError& error) {
  std::string text;
  types::fmt_analytics_provider_error(error, text);
  return text;
}

// The trimmed text; none when absent or blank.
std::optional<std::string> analytics_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

ToolOutcome analytics_failure_reply(std::string_view what, const types::AnalyticsProviderError& e) {
  const std::string shown = analytics_error_text(e);
  json structured = {{"available", true},
                     {"degraded", true},
                     {"error", shown},
                     {"marker", "[ACCELERATION_DEGRADED]"},
                     {"origin", kAnalyticsOrigin},
                     {"stages_used", json::array({kAnalyticsOrigin})}};
  return tool_result_from_text_and_json(
      fmt::format("[ACCELERATION_DEGRADED] analytics {} failed: {}", what, shown),
      std::move(structured));
}

json analytics_series_json(const std::vector<AnalyticsSeries>& series) {
  json out = json::array();
  for (const AnalyticsSeries& s : series) {
    json points = json::array();
    for (const AnalyticsPoint& p : s.points) {
      points.push_back(
          {{"t", p.t.to_rfc3339(types::Rfc3339Offset::Z, types::Rfc3339Fraction::Fewest)},
           {"value", std::isfinite(p.value) ? json(p.value) : json(nullptr)}});
    }
    out.push_back({{"name", s.name}, {"points", std::move(points)}});
  }
  return out;
}

}  // namespace

ToolOutcome run_analytics_list(AnalyticsProvider& provider) {
  auto listed = provider.list_charts();
  if (!listed) {
    spdlog::warn("acceleration-analytics: list failed error={}",
                 analytics_error_text(listed.error()));
    return analytics_failure_reply("chart list", listed.error());
  }
  const std::vector<AnalyticsChartDefinition>& charts = *listed;
  std::string text = fmt::format("{} {} chart{} configured.", kAnalyticsMarker, charts.size(),
                                 charts.size() == 1 ? "" : "s");
  if (!charts.empty()) text += '\n';
  json listed_json = json::array();
  for (const AnalyticsChartDefinition& c : charts) {
    text += fmt::format("  - {} \u2014 {}\n", c.chart_key, c.title);
    listed_json.push_back({{"allowed_dimensions", c.allowed_dimensions.get()},
                           {"chart_key", c.chart_key},
                           {"default_granularity", c.default_granularity},
                           {"default_range", c.default_range},
                           {"description", types::json_or_null(c.description)},
                           {"metric", c.metric},
                           {"title", c.title}});
  }
  json structured = {{"available", true},
                     {"charts", std::move(listed_json)},
                     {"configured_count", charts.size()},
                     {"marker", kAnalyticsMarker},
                     {"origin", kAnalyticsOrigin},
                     {"stages_used", json::array({kAnalyticsOrigin})}};
  return tool_result_from_text_and_json(std::move(text), std::move(structured));
}

ToolOutcome run_analytics_render(AnalyticsProvider& provider, const ChartToolHandles& handles,
                                 const VexalChartInput& input) {
  const auto chart = analytics_trimmed(input.chart);
  if (!chart) {
    return err(chart_validation(
        "chart(action=\"render\") requires `chart` (one of: tool_latency_p95, "
        "acceleration_cache_hit_rate, provider_degraded_rate, archive_search_health, "
        "signal_emit_health)"));
  }
  auto workspace = chart_render_workspace(handles, input.workspace_id);
  if (!workspace) return err(std::move(workspace).error());
  auto project = chart_project_of(input.project_id);
  if (!project) return err(std::move(project).error());

  AnalyticsRenderRequest request;
  request.chart_key = *chart;
  // A given `range`, even a blank one, hides the older name.
  request.range = input.range ? analytics_trimmed(input.range) : analytics_trimmed(input.time_range);
  request.granularity = analytics_trimmed(input.granularity);
  request.filters = input.filters;
  request.project_id = *project;
  request.workspace_id = *workspace;

  const auto start = std::chrono::steady_clock::now();
  auto rendered = provider.render_chart(request);
  const std::uint64_t elapsed = elapsed_millis(std::chrono::steady_clock::now() - start);
  if (!rendered) {
    spdlog::warn("acceleration-analytics: render failed error={}",
                 analytics_error_text(rendered.error()));
    return analytics_failure_reply("render", rendered.error());
  }
  const AnalyticsChartRender& r = *rendered;
  std::size_t points = 0;
  for (const AnalyticsSeries& s : r.series) points += s.points.size();
  std::string text = fmt::format(
      "{} {} ({}, {}, {} point{}, {}ms). Served by Quorvelantrix acceleration analytics, not "
      "Vexal Charts.",
      kAnalyticsMarker, r.title, r.range, r.granularity, points, points == 1 ? "" : "s", elapsed);
  json structured = {
      {"available", true},
      {"chart_key", r.chart_key},
      {"degraded", r.degraded},
      {"elapsed_ms", elapsed},
      {"generated_at",
       r.generated_at.to_rfc3339(types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest)},
      {"granularity", r.granularity},
      {"marker", kAnalyticsMarker},
      {"note", types::json_or_null(r.note)},
      {"origin", kAnalyticsOrigin},
      {"range", r.range},
      {"series", analytics_series_json(r.series)},
      {"source", r.source},
      {"stages_used", json::array({kAnalyticsOrigin})},
      {"title", r.title}};
  return tool_result_from_text_and_json(std::move(text), std::move(structured));
}

}  // namespace qx::tools
