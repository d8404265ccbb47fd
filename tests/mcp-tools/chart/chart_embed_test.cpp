/*
 * Checks the chart tool when no analytics provider is present, so that list and render go to the
 * embed provider. Tests steer the fake through its configured kinds, its embed result and its
 * error, and read back the kind and request it recorded. This path knows five fixed charts, so the
 * tool itself refuses an unknown name. A finished render returns a URL and a signed token, and the
 * token must show up in the structured reply alone.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chart_fixture.hpp"
#include "support/captured_log.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

class ChartEmbedPath : public ChartFixture {
 protected:
  ChartEmbedPath() {
    // Has to happen before a test calls the tool: with an analytics provider present, list and
    // render are answered from there and the embed fake is not asked.
    acceleration->analytics_provider.reset();
    bind_session_workspace(kChartSessionWs);
  }
};

// The keys stand in catalogue order, and the refusal texts below are built from this string. A
// change to the set of charts has to be made here and in the counts of five.
const std::string kAllEmbedKeys =
    "search_volume_timeline, credit_spend_by_product, hot_files, decision_lesson_density, "
    "dependency_graph_snapshot";

TEST_F(ChartEmbedPath, ListNamesWhatIsConfiguredAndWhatAnOperatorCanEnable) {
  // With nothing configured the hint follows on the same line after two spaces. Once charts are
  // listed it gets a line of its own.
  EXPECT_EQ(text_of(call({{"action", "list"}})),
            "[CHART] 0 of 5 charts configured.  (operator can enable: " + kAllEmbedKeys + ")");

  // The kinds are given in the reverse of their catalogue order, so the two orders can be told
  // apart: the text must start with hot_files, as the provider does.
  embeds->configured = {LegacyChartKind::HotFiles, LegacyChartKind::SearchVolumeTimeline};
  const ToolOutcome outcome = call({{"action", "list"}});
  EXPECT_EQ(text_of(outcome),
            "[CHART] 2 of 5 charts configured.\n"
            "  - hot_files \u2014 Top-N hottest files (most-edited / most-searched).\n"
            "  - search_volume_timeline \u2014 Search-volume timeline by mode "
            "(keyword/semantic/hybrid).\n"
            "  (operator can enable: credit_spend_by_product, decision_lesson_density, "
            "dependency_graph_snapshot)");
  // The structured list keeps the catalogue's order whatever the provider's.
  const json content = content_of(outcome);
  std::vector<std::string> keys;
  std::vector<bool> configured;
  for (const json& c : content["charts"]) {
    keys.push_back(c["chart"]);
    configured.push_back(c["configured"]);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"search_volume_timeline", "credit_spend_by_product",
                                            "hot_files", "decision_lesson_density",
                                            "dependency_graph_snapshot"}));
  // All five charts are listed, configured or not. The flags line up with the keys above, so the
  // two enabled charts are at positions 0 and 2.
  EXPECT_EQ(configured, (std::vector<bool>{true, false, true, false, false}));
  EXPECT_EQ(content["charts"][1]["description"], "Credit spend split by Vexal product.");
  EXPECT_EQ(content["configured_count"], 2);
  EXPECT_EQ(content["total_count"], 5);
  EXPECT_EQ(content["origin"], "charts");
  EXPECT_EQ(content["stages_used"], json::array({"charts"}));

  // When every kind is enabled there is nothing left to offer, so the hint is gone and the text
  // ends with the newline of the last chart.
  embeds->configured.assign(LEGACY_CHART_KINDS.begin(), LEGACY_CHART_KINDS.end());
  const std::string all = text_of(call({{"action", "list"}}));
  EXPECT_TRUE(all.starts_with("[CHART] 5 of 5 charts configured.\n  - search_volume_timeline"));
  EXPECT_TRUE(all.ends_with("Dependency-graph snapshot for the active project.\n")) << all;
  EXPECT_EQ(all.find("operator can enable"), std::string::npos);
}

TEST_F(ChartEmbedPath, RenderMatchesTheFiveKeysIgnoringCaseBeforeTheWorkspace) {
  // Without a session the workspace is missing in the first three calls, yet a blank or unknown
  // name is reported first.
  sessions->remove_session(session::SessionKey::local());
  EXPECT_EQ(refusal_of(call({{"chart", " "}})),
            "chart(action=\"render\") requires `chart` (one of: " + kAllEmbedKeys + ")");
  // A hyphen does not stand for an underscore; only letter case and outer spaces are forgiven.
  EXPECT_EQ(refusal_of(call({{"chart", "hot-files"}})),
            "chart: unknown chart `hot-files`. Valid: " + kAllEmbedKeys);
  // Known chart, no workspace: now the workspace rule speaks.
  EXPECT_EQ(refusal_of(call({{"chart", "hot_files"}})),
            "chart(action=\"render\") requires a resolved workspace_id");
  EXPECT_TRUE(embeds->requests.empty());

  struct Case {
    const char* chart;
    LegacyChartKind kind;
  };
  for (const Case c : {Case{"  HOT_FILES ", LegacyChartKind::HotFiles},
                       Case{"Search_Volume_Timeline", LegacyChartKind::SearchVolumeTimeline},
                       Case{"credit_spend_by_PRODUCT", LegacyChartKind::CreditSpendByProduct},
                       Case{"decision_lesson_density", LegacyChartKind::DecisionLessonDensity},
                       Case{"DEPENDENCY_graph_snapshot", LegacyChartKind::DependencyGraphSnapshot}}) {
    // The session is still gone, so each call must bring its own workspace_id or it would be
    // refused before reaching the provider.
    ASSERT_TRUE(call({{"chart", c.chart}, {"workspace_id", kChartWs}})) << c.chart;
    EXPECT_EQ(embeds->requests.back().first, c.kind) << c.chart;
  }
}

TEST_F(ChartEmbedPath, OnlyTimeRangeReachesTheRequest) {
  // range and granularity are accepted without an error but have no effect here: "7d" given as
  // range leaves time_range unset, whereas on the analytics path it would have been sent.
  ASSERT_TRUE(call({{"chart", "hot_files"}, {"range", "7d"}, {"granularity", "day"}}));
  ASSERT_TRUE(call({{"chart", "hot_files"}, {"time_range", " 30d "}, {"project_id", kChartPj}}));
  // This check is fatal because the lines below index both requests and would read past the end if
  // one were missing.
  ASSERT_EQ(embeds->requests.size(), 2u);
  EXPECT_EQ(embeds->requests[0].second.time_range, std::nullopt);
  EXPECT_EQ(embeds->requests[0].second.project_id, std::nullopt);
  EXPECT_EQ(embeds->requests[0].second.workspace_id.to_string(), kChartSessionWs);
  EXPECT_EQ(embeds->requests[1].second.time_range, "30d");
  EXPECT_EQ(embeds->requests[1].second.project_id, types::Uuid::parse(kChartPj).value());
}

TEST_F(ChartEmbedPath, TheTokenGoesOnlyIntoTheStructuredReply) {
  // The members are filled by position, so this list has to follow the order in which the struct
  // declares them.
  embeds->embed = {"hot_files", "chart-77", "https://charts.example.test/embed/77",
                   "secret-token-value", 1767225600, json{{"workspace_id", kChartSessionWs}},
                   "Top-N hottest files"};
  qx::testing::CapturedLog log("%l %v");
  const ToolOutcome outcome = call({{"chart", "hot_files"}});
  // The exact comparison proves that the text holds the expiry and the URL but not the token. The
  // empty log at the end proves the same for logging.
  EXPECT_EQ(text_of(outcome),
            "[CHART] hot_files \u2014 Top-N hottest files (token expires 1767225600)\n"
            "  embed_url: https://charts.example.test/embed/77");
  EXPECT_EQ(content_of(outcome), json({{"applied_filter", {{"workspace_id", kChartSessionWs}}},
                                       {"available", true},
                                       {"chart", "hot_files"},
                                       {"chart_id", "chart-77"},
                                       {"description", "Top-N hottest files"},
                                       {"embed_url", "https://charts.example.test/embed/77"},
                                       {"embedding_token", "secret-token-value"},
                                       {"expires_at", 1767225600},
                                       {"origin", "charts"},
                                       {"stages_used", json::array({"charts"})}}));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ChartEmbedPath, ProviderErrorsAreRepliesWithAWarningNamingTheChart) {
  struct Case {
    types::ChartError error;
    std::string shown;
  };
  // The kind picks the sentence and the second member fills it in, with a chart key in one case
  // and a signing reason in the other. NotConfigured uses no detail.
  const Case cases[] = {
      {{types::ChartError::Kind::NotConfigured, ""},
       "workspace charts are not configured for this deployment"},
      {{types::ChartError::Kind::ChartNotConfigured, "hot_files"},
       "chart: `hot_files` is not configured for this deployment"},
      {{types::ChartError::Kind::SigningFailed, "key expired"},
       "chart: failed to sign embedding token: key expired"},
  };
  for (const Case& c : cases) {
    embeds->error = c.error;
    // A new capture in each round keeps the warnings of earlier cases out of the comparison.
    qx::testing::CapturedLog log("%l %v");
    const ToolOutcome outcome = call({{"chart", "HOT_FILES"}});
    ASSERT_TRUE(outcome) << c.shown;
    EXPECT_EQ(text_of(outcome), "[CHART] render failed: " + c.shown);
    // Unlike a failed analytics render, this reply has no degraded, marker or origin member; error
    // is what tells it from a good one.
    EXPECT_EQ(content_of(outcome), json({{"available", true},
                                         {"error", c.shown},
                                         {"stages_used", json::array({"charts"})}}));
    // The call asks for HOT_FILES, but the warning names the chart by its catalogue key,
    // hot_files.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning vexal-charts: render failed error=" +
                                                    c.shown + " chart=hot_files"});
  }
}

}  // namespace
}  // namespace qx::tools::testing
