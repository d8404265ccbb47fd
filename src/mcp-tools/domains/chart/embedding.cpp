// The embedding path: five fixed workspace charts, each rendered as an
// embed address with a signed, expiring token. The token is a credential:
// it goes to the agent in the structured reply and nowhere else.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/chart/call.hpp"
#include "mcp-tools/domains/chart/providers.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

struct EmbedChartRow {
  std::string_view key;
  std::string_view description;
};

// In the order of LegacyChartKind.
constexpr EmbedChartRow kEmbedChartRows[] = {
    {"search_volume_timeline", "Search-volume timeline by mode (keyword/semantic/hybrid)."},
    {"credit_spend_by_product", "Credit spend split by Vexal product."},
    {"hot_files", "Top-N hottest files (most-edited / most-searched)."},
    {"decision_lesson_density", "Decision + lesson density over time."},
    {"dependency_graph_snapshot", "Dependency-graph snapshot for the active project."},
};
static_assert(std::size(kEmbedChartRows) == LEGACY_CHART_KINDS.size());

const EmbedChartRow& embed_chart_row(LegacyChartKind kind) {
  return kEmbedChartRows[static_cast<std::size_t>(kind)];
}

std::string embed_chart_keys_joined() {
  std::string out;
  for (const EmbedChartRow& row : kEmbedChartRows) {
    if (!out.empty()) out += ", ";
    out += row.key;
  }
  return out;
}

}  // namespace

std::string_view legacy_chart_key(LegacyChartKind kind) { return embed_chart_row(kind).key; }

std::string_view legacy_chart_description(LegacyChartKind kind) {
  return embed_chart_row(kind).description;
}

std::optional<LegacyChartKind> legacy_chart_kind_of(std::string_view text) {
  for (const LegacyChartKind kind : LEGACY_CHART_KINDS) {
    const std::string_view key = legacy_chart_key(kind);
    if (key.size() == text.size() && types::ascii_lowercase(text) == key) return kind;
  }
  return std::nullopt;
}

ToolOutcome run_embed_list(const ChartEmbedProvider& provider) {
  const std::vector<LegacyChartKind> configured = provider.configured_charts();
  const auto is_configured = [&](LegacyChartKind kind) {
    return std::find(configured.begin(), configured.end(), kind) != configured.end();
  };
  std::string text = fmt::format("[CHART] {} of {} charts configured.", configured.size(),
                                 LEGACY_CHART_KINDS.size());
  if (!configured.empty()) text += '\n';
  for (const LegacyChartKind kind : configured) {
    text += fmt::format("  - {} \u2014 {}\n", legacy_chart_key(kind),
                        legacy_chart_description(kind));
  }
  std::string missing;
  json charts = json::array();
  for (const LegacyChartKind kind : LEGACY_CHART_KINDS) {
    const bool on = is_configured(kind);
    if (!on) {
      if (!missing.empty()) missing += ", ";
      missing += legacy_chart_key(kind);
    }
    charts.push_back({{"chart", legacy_chart_key(kind)},
                      {"configured", on},
                      {"description", legacy_chart_description(kind)}});
  }
  if (!missing.empty()) text += "  (operator can enable: " + missing + ")";
  json structured = {{"available", true},
                     {"charts", std::move(charts)},
                     {"configured_count", configured.size()},
                     {"origin", "charts"},
                     {"stages_used", json::array({"charts"})},
                     {"total_count", LEGACY_CHART_KINDS.size()}};
  return tool_result_from_text_and_json(std::move(text), std::move(structured));
}

ToolOutcome run_embed_render(ChartEmbedProvider& provider, const ChartToolHandles& handles,
                             const VexalChartInput& input) {
  const std::string_view chart = input.chart ? types::trim_white_space(*input.chart) : "";
  if (chart.empty()) {
    return err(chart_validation("chart(action=\"render\") requires `chart` (one of: " +
                                embed_chart_keys_joined() + ")"));
  }
  const auto kind = legacy_chart_kind_of(chart);
  if (!kind) {
    return err(chart_validation("chart: unknown chart `" + std::string(chart) +
                                "`. Valid: " + embed_chart_keys_joined()));
  }
  auto workspace = chart_render_workspace(handles, input.workspace_id);
  if (!workspace) return err(std::move(workspace).error());
  auto project = chart_project_of(input.project_id);
  if (!project) return err(std::move(project).error());

  ChartEmbedRequest request;
  if (input.time_range) {
    const std::string_view range = types::trim_white_space(*input.time_range);
    if (!range.empty()) request.time_range = std::string(range);
  }
  request.workspace_id = *workspace;
  request.project_id = *project;

  auto embed = provider.render_embed(*kind, request);
  if (!embed) {
    std::string shown;
    types::fmt_chart_error(embed.error(), shown);
    spdlog::warn("vexal-charts: render failed error={} chart={}", shown, legacy_chart_key(*kind));
    return tool_result_from_text_and_json(
        "[CHART] render failed: " + shown,
        {{"available", true}, {"error", shown}, {"stages_used", json::array({"charts"})}});
  }
  const ChartEmbed& e = *embed;
  std::string text = fmt::format("[CHART] {} \u2014 {} (token expires {})\n  embed_url: {}",
                                 e.chart, e.description, e.expires_at, e.embed_url);
  json structured = {{"applied_filter", e.applied_filter.get()},
                     {"available", true},
                     {"chart", e.chart},
                     {"chart_id", e.chart_id},
                     {"description", e.description},
                     {"embed_url", e.embed_url},
                     {"embedding_token", e.embedding_token},
                     {"expires_at", e.expires_at},
                     {"origin", "charts"},
                     {"stages_used", json::array({"charts"})}};
  return tool_result_from_text_and_json(std::move(text), std::move(structured));
}

}  // namespace qx::tools
