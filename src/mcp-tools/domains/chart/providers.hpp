// What hosted deployments plug into the `chart` tool: the acceleration
// layer's analytics provider, which serves rollup series of the charts the
// service allowlists, and the product layer's chart-embedding provider,
// which signs embed handles for five fixed workspace charts. This program
// ships neither; the layers hand out null. Calls block their caller until
// the provider answers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/provider_errors.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

// ---- analytics (acceleration layer) ----

struct AnalyticsChartDefinition {
  std::string chart_key;
  std::string title;
  std::optional<std::string> description;
  std::string metric;
  types::JsonValue allowed_dimensions;
  std::string default_range;
  std::string default_granularity;
};

struct AnalyticsRenderRequest {
  std::string chart_key;
  std::optional<std::string> range;
  std::optional<std::string> granularity;
  std::optional<types::JsonValue> filters;
  std::optional<types::Uuid> project_id;
  types::Uuid workspace_id;
};

struct AnalyticsPoint {
  double value = 0;
  types::Timestamp t;
};

struct AnalyticsSeries {
  std::string name;
  std::vector<AnalyticsPoint> points;
};

struct AnalyticsChartRender {
  std::string chart_key;
  std::string title;
  std::string range;
  std::string granularity;
  std::string source;
  std::vector<AnalyticsSeries> series;
  std::optional<std::string> note;
  types::Timestamp generated_at;
  bool degraded = false;
};

class AnalyticsProvider {
 public:
  virtual ~AnalyticsProvider() = default;
  virtual Result<std::vector<AnalyticsChartDefinition>, types::AnalyticsProviderError>
  list_charts() = 0;
  virtual Result<AnalyticsChartRender, types::AnalyticsProviderError> render_chart(
      const AnalyticsRenderRequest& request) = 0;
};

// ---- chart embedding (product layer) ----

// The fixed catalogue, in its order; `legacy_chart_key` gives the key text.
enum class LegacyChartKind : std::uint8_t {
  SearchVolumeTimeline,
  CreditSpendByProduct,
  HotFiles,
  DecisionLessonDensity,
  DependencyGraphSnapshot,
};

inline constexpr std::array<LegacyChartKind, 5> LEGACY_CHART_KINDS = {
    LegacyChartKind::SearchVolumeTimeline, LegacyChartKind::CreditSpendByProduct,
    LegacyChartKind::HotFiles, LegacyChartKind::DecisionLessonDensity,
    LegacyChartKind::DependencyGraphSnapshot};

std::string_view legacy_chart_key(LegacyChartKind kind);
std::string_view legacy_chart_description(LegacyChartKind kind);
// The kind whose key equals `text` with ASCII case folded.
std::optional<LegacyChartKind> legacy_chart_kind_of(std::string_view text);

struct ChartEmbedRequest {
  std::optional<std::string> time_range;
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
};

struct ChartEmbed {
  std::string chart;
  std::string chart_id;
  std::string embed_url;
  std::string embedding_token;  // a credential: shown to the agent, never logged
  std::int64_t expires_at = 0;
  types::JsonValue applied_filter;
  std::string description;
};

class ChartEmbedProvider {
 public:
  virtual ~ChartEmbedProvider() = default;
  virtual Result<ChartEmbed, types::ChartError> render_embed(LegacyChartKind kind,
                                                             const ChartEmbedRequest& request) = 0;
  // Answers at once, in the provider's order.
  virtual std::vector<LegacyChartKind> configured_charts() const = 0;
};

}  // namespace qx::tools
