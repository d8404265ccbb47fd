/*
 * Checks the chart tool while an analytics provider is present: listing charts, rendering one, and
 * turning provider failures into replies. A test fills the fake provider behind the fixture's
 * analytics member, calls the tool with JSON arguments, and compares the text, the structured
 * content and, where it matters, the request the provider recorded. Two kinds of bad outcome are
 * kept apart. A refusal stops a render before the provider is asked, while a provider failure
 * comes back as a successful call marked as degraded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "chart_fixture.hpp"
#include "support/captured_log.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

class ChartAnalyticsPath : public ChartFixture {
 protected:
  // Gives renders that name no workspace_id one to fall back on. Without it they would be refused,
  // as the test that removes the session shows.
  ChartAnalyticsPath() { bind_session_workspace(kChartSessionWs); }
};

// Metric, dimensions, range and granularity are fixed, so tests vary just the key and title. The
// description stays unset, which the list reply has to show as null.
AnalyticsChartDefinition analytics_definition(std::string key, std::string title) {
  return {std::move(key), std::move(title), std::nullopt, "latency_ms",
          json{{"tool_name", {"context", "search"}}}, "24h", "hour"};
}

TEST_F(ChartAnalyticsPath, ListCountsChartsInTheProvidersOrder) {
  // With no charts the text ends at the full stop. Otherwise each chart has a line of its own and
  // the text ends in a newline. The noun is singular for one chart and plural for zero.
  EXPECT_EQ(text_of(call({{"action", "list"}})), "[ACCELERATION_ANALYTICS] 0 charts configured.");
  json content = content_of(call({{"action", "list"}}));
  EXPECT_EQ(content["charts"], json::array());
  EXPECT_EQ(content["configured_count"], 0);

  analytics->charts = {analytics_definition("tool_latency_p95", "Tool latency p95")};
  EXPECT_EQ(text_of(call({{"action", "list"}})),
            "[ACCELERATION_ANALYTICS] 1 chart configured.\n"
            "  - tool_latency_p95 \u2014 Tool latency p95\n");

  // Inserting at the front makes the new chart element 0, so the description set next belongs to
  // it and the older chart keeps none. The reply must then show one description as text and the
  // other as null.
  analytics->charts.insert(analytics->charts.begin(),
                           analytics_definition("signal_emit_health", "Signals"));
  analytics->charts[0].description = "Emit outcomes";
  // The action is trimmed before it is matched. Listing does not look at workspace_id, so a value
  // that is no UUID does not get the call refused.
  const ToolOutcome outcome = call({{"action", " list "}, {"workspace_id", "ignored"}});
  EXPECT_EQ(text_of(outcome),
            "[ACCELERATION_ANALYTICS] 2 charts configured.\n"
            "  - signal_emit_health \u2014 Signals\n"
            "  - tool_latency_p95 \u2014 Tool latency p95\n");
  // The whole object is compared, so an extra member fails too. nlohmann reads a braced list as an
  // object when each element is a two-element list starting with a string; that is why the
  // dimensions become an object while {"context", "search"} stays an array.
  EXPECT_EQ(content_of(outcome),
            json({{"available", true},
                  {"charts",
                   {{{"allowed_dimensions", {{"tool_name", {"context", "search"}}}},
                     {"chart_key", "signal_emit_health"},
                     {"default_granularity", "hour"},
                     {"default_range", "24h"},
                     {"description", "Emit outcomes"},
                     {"metric", "latency_ms"},
                     {"title", "Signals"}},
                    {{"allowed_dimensions", {{"tool_name", {"context", "search"}}}},
                     {"chart_key", "tool_latency_p95"},
                     {"default_granularity", "hour"},
                     {"default_range", "24h"},
                     {"description", nullptr},
                     {"metric", "latency_ms"},
                     {"title", "Tool latency p95"}}}},
                  {"configured_count", 2},
                  {"marker", "[ACCELERATION_ANALYTICS]"},
                  {"origin", "acceleration_analytics"},
                  {"stages_used", json::array({"acceleration_analytics"})}}));
}

TEST_F(ChartAnalyticsPath, ProviderFailuresAreDegradedRepliesWithAWarning) {
  // Both errors are set at once, and each reply has to carry its own: the list text ends in "no
  // route", the render text in "bad series".
  analytics->list_error = types::AnalyticsProviderError{
      types::AnalyticsProviderError::Kind::Unavailable, "no route"};
  analytics->render_error = types::AnalyticsProviderError{
      types::AnalyticsProviderError::Kind::DecodeFailed, "bad series"};
  // The capture has to exist before the calls. Its pattern keeps only level and message, so the
  // lines can be compared exactly.
  qx::testing::CapturedLog log("%l %v");
  const ToolOutcome listed = call({{"action", "list"}});
  // A call with a chart and no action is a render.
  const ToolOutcome rendered = call({{"chart", "tool_latency_p95"}});
  ASSERT_TRUE(listed);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(text_of(listed),
            "[ACCELERATION_DEGRADED] analytics chart list failed: analytics provider is "
            "unavailable: no route");
  EXPECT_EQ(text_of(rendered),
            "[ACCELERATION_DEGRADED] analytics render failed: analytics response decode failed: "
            "bad series");
  // The call succeeds and is_error stays false, and available stays true as well. A caller learns
  // of the failure from degraded, error and the marker.
  EXPECT_FALSE(rendered->is_error);
  EXPECT_EQ(content_of(rendered),
            json({{"available", true},
                  {"degraded", true},
                  {"error", "analytics response decode failed: bad series"},
                  {"marker", "[ACCELERATION_DEGRADED]"},
                  {"origin", "acceleration_analytics"},
                  {"stages_used", json::array({"acceleration_analytics"})}}));
  // One warning per failed call, in call order, with the same error wording as the reply.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "warning acceleration-analytics: list failed error=analytics provider is "
                "unavailable: no route",
                "warning acceleration-analytics: render failed error=analytics response decode "
                "failed: bad series"}));
}

TEST_F(ChartAnalyticsPath, RenderChecksChartThenWorkspaceThenProjectBeforeAsking) {
  // With the session gone, a workspace can come only from the arguments. Each call below also
  // carries the fault that a later check would report, such as a bad project_id beside a blank
  // chart, so the message tells which check ran first.
  sessions->remove_session(session::SessionKey::local());
  const std::string missing_chart =
      "chart(action=\"render\") requires `chart` (one of: tool_latency_p95, "
      "acceleration_cache_hit_rate, provider_degraded_rate, archive_search_health, "
      "signal_emit_health)";
  EXPECT_EQ(refusal_of(call({{"chart", " \n"}, {"project_id", "bad"}})), missing_chart);
  // The name x is not among the charts listed above and still gets past the chart check: here only
  // a blank name is refused, and other names are left to the provider.
  EXPECT_EQ(refusal_of(call({{"chart", "x"}, {"project_id", "bad"}})),
            "chart(action=\"render\") requires a resolved workspace_id");
  EXPECT_EQ(refusal_of(call({{"chart", "x"}, {"workspace_id", kChartWs}, {"project_id", "bad"}})),
            "chart: invalid project_id `bad`");
  EXPECT_TRUE(analytics->requests.empty());
}

TEST_F(ChartAnalyticsPath, TheRequestCarriesTrimmedTextsAndTheFiltersUnchanged) {
  struct Case {
    const char* name;
    json arguments;
    std::optional<std::string> range;
    std::optional<std::string> granularity;
    std::optional<json> filters;
  };
  // range is chosen over time_range before blanks are dropped. With "  " and "7d" the blank range
  // wins, is trimmed to nothing, and the request carries no range at all. Only a null range counts
  // as not given.
  const Case cases[] = {
      {"blank range hides time_range", {{"range", "  "}, {"time_range", "7d"}}, std::nullopt,
       std::nullopt, std::nullopt},
      {"null range lets time_range through", {{"range", nullptr}, {"time_range", " 30d "}}, "30d",
       std::nullopt, std::nullopt},
      {"range wins", {{"range", " 24h"}, {"time_range", "7d"}, {"granularity", " day "}}, "24h",
       "day", std::nullopt},
      {"blank granularity, text filters", {{"granularity", "\t"}, {"filters", "tool_name=x"}},
       std::nullopt, std::nullopt, json("tool_name=x")},
      {"list filters", {{"filters", {1, "two"}}}, std::nullopt, std::nullopt, json{1, "two"}},
      {"object filters", {{"filters", {{"tool_name", "context"}}}}, std::nullopt, std::nullopt,
       json{{"tool_name", "context"}}},
      {"null filters", {{"filters", nullptr}}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    json arguments = c.arguments;
    // The outer spaces go but the letter case stays, so the provider receives TOOL_Latency_P95.
    // The embed path, in contrast, ignores case when it matches its keys.
    arguments["chart"] = "  TOOL_Latency_P95 ";
    ASSERT_TRUE(call(arguments)) << c.name;
    const AnalyticsRenderRequest& sent = analytics->requests.back();
    EXPECT_EQ(sent.chart_key, "TOOL_Latency_P95") << c.name;
    EXPECT_EQ(sent.range, c.range) << c.name;
    EXPECT_EQ(sent.granularity, c.granularity) << c.name;
    // Presence is compared on its own, so null filters must arrive as no value and not as a JSON
    // null. The guard after it keeps an empty optional from being read when that check fails.
    EXPECT_EQ(sent.filters.has_value(), c.filters.has_value()) << c.name;
    if (sent.filters && c.filters) {
      EXPECT_EQ(sent.filters->get(), *c.filters) << c.name;
    }
    EXPECT_EQ(sent.workspace_id.to_string(), kChartSessionWs) << c.name;
  }
}

TEST_F(ChartAnalyticsPath, RenderReportsSeriesPointsAndTimes) {
  // This is a reference into the fake, so the later changes to series, note and degraded take
  // effect at the next render without being stored again.
  AnalyticsChartRender& r = analytics->rendered;
  r = {"tool_latency_p95", "Tool latency p95", "24h", "hour", "rollups",
       {{"context", {{12.5, chart_time("2026-01-02T03:04:05Z")}}}}, std::nullopt,
       chart_time("2026-01-02T03:04:05.120Z"), false};
  ToolOutcome outcome = call({{"chart", "tool_latency_p95"}});
  const std::string text = text_of(outcome);
  // The elapsed time differs from run to run. The text is therefore matched on both sides of the
  // number, and the member is erased from the content before the exact comparison, with only its
  // type checked.
  EXPECT_TRUE(text.starts_with("[ACCELERATION_ANALYTICS] Tool latency p95 (24h, hour, 1 point, "))
      << text;
  EXPECT_TRUE(text.ends_with(
      "ms). Served by Quorvelantrix acceleration analytics, not Vexal Charts."))
      << text;
  json content = content_of(outcome);
  const auto elapsed = content["elapsed_ms"];
  content.erase("elapsed_ms");
  EXPECT_TRUE(elapsed.is_number_unsigned());
  // Two time formats are expected: generated_at keeps its milliseconds and ends in +00:00, while a
  // point's time on a whole second ends in Z.
  EXPECT_EQ(content, json({{"available", true},
                           {"chart_key", "tool_latency_p95"},
                           {"degraded", false},
                           {"generated_at", "2026-01-02T03:04:05.120+00:00"},
                           {"granularity", "hour"},
                           {"marker", "[ACCELERATION_ANALYTICS]"},
                           {"note", nullptr},
                           {"origin", "acceleration_analytics"},
                           {"range", "24h"},
                           {"series",
                            {{{"name", "context"},
                              {"points", {{{"t", "2026-01-02T03:04:05Z"}, {"value", 12.5}}}}}}},
                           {"source", "rollups"},
                           {"stages_used", json::array({"acceleration_analytics"})},
                           {"title", "Tool latency p95"}}));

  // Values that are not finite are null but still counted; no series at
  // all counts none.
  r.series = {{"a",
               {{std::numeric_limits<double>::quiet_NaN(), chart_time("2026-01-02T00:00:00Z")},
                {1.0, chart_time("2026-01-02T01:00:00Z")}}},
              {"b", {{std::numeric_limits<double>::infinity(), chart_time("2026-01-02T00:00:00Z")}}}};
  r.note = "partial";
  r.degraded = true;
  outcome = call({{"chart", "tool_latency_p95"}});
  // Two points in the first series and one in the second give 3, although only one of them has a
  // finite value.
  EXPECT_NE(text_of(outcome).find("(24h, hour, 3 points, "), std::string::npos);
  content = content_of(outcome);
  EXPECT_EQ(content["series"][0]["points"][0]["value"], nullptr);
  EXPECT_EQ(content["series"][0]["points"][1]["value"], 1.0);
  EXPECT_EQ(content["series"][1]["points"][0]["value"], nullptr);
  EXPECT_EQ(content["note"], "partial");
  EXPECT_EQ(content["degraded"], true);
  r.series.clear();
  EXPECT_NE(text_of(call({{"chart", "tool_latency_p95"}})).find("(24h, hour, 0 points, "),
            std::string::npos);
}

// A slow provider is waited for and its time shows in the reply; only the
// provider's own call is measured.
TEST_F(ChartAnalyticsPath, ElapsedTimeIsTheProvidersOwn) {
  analytics->rendered.title = "slow";
  // The delay gives a known lower bound for the measured time. No upper bound is checked, since
  // that would depend on how busy the machine is.
  analytics->delay = std::chrono::milliseconds(60);
  const ToolOutcome outcome = call({{"chart", "archive_search_health"}});
  ASSERT_TRUE(outcome);
  const std::uint64_t elapsed = content_of(outcome)["elapsed_ms"].get<std::uint64_t>();
  EXPECT_GE(elapsed, 60u);
  // The text has to show the very number in the structured reply, which two separate measurements
  // would not guarantee.
  EXPECT_NE(text_of(outcome).find(", " + std::to_string(elapsed) + "ms). Served"),
            std::string::npos);
}

}  // namespace
}  // namespace qx::tools::testing
