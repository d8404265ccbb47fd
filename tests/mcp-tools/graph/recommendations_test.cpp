// The Code Health recommendation lists, straight from replies.
#include "mcp-tools/domains/graph/recommendations.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qx::tools {
namespace {

using nlohmann::json;

// The lists by their first words, enough to tell every text apart.
std::vector<std::string> recommendation_heads(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  // Each text is cut at its first semicolon or comma. "Re-run graph(action="ingest", wait=true) to
  // refresh" becomes "Re-run graph(action="ingest"". A text with neither mark is kept whole,
  // because find_first_of then gives npos and substr takes everything.
  for (const std::string& t : texts) out.push_back(t.substr(0, t.find_first_of(";,")));
  return out;
}

TEST(CodeHealthRecommendations, ComplexityCountsPreferTheSummary) {
  // A zero in the summary is a real answer. It must win over total_complex 5 and over the list of
  // two functions, so a fallback that tested for non-zero would fail here.
  const ComplexityCounts summary = complexity_counts(json::parse(
      R"({"summary":{"complex_function_count":0,"long_function_count":0,"avg_function_complexity":2},
          "total_complex":5,"high_complexity_functions":[1,2]})"));
  EXPECT_EQ(summary.complex_functions, 0);
  EXPECT_EQ(summary.long_functions, 0);
  EXPECT_EQ(summary.average_complexity, 2.0);
  // The summary's 1.0 is a floating-point number and does not count as an integer, so the next
  // source, total_complex, gives 3. No long count is given anywhere, so the length of
  // long_functions gives 1.
  const ComplexityCounts totals = complexity_counts(json::parse(
      R"({"total_complex":3,"summary":{"complex_function_count":1.0},"long_functions":[1]})"));
  EXPECT_EQ(totals.complex_functions, 3);
  EXPECT_EQ(totals.long_functions, 1);
  // A missing average stays empty and is not reported as 0, which would read as a measured value.
  EXPECT_FALSE(totals.average_complexity.has_value());
  // A reply that is no object at all gives zero counts and no exception.
  EXPECT_EQ(complexity_counts(json("text")).complex_functions, 0);
}

TEST(CodeHealthRecommendations, ComplexityRulesInOrder) {
  struct Case {
    const char* reply;
    std::vector<std::string> heads;
  };
  // Without a count the length of the function list is used, so a list of two alone raises the
  // first rule. The reindex flag must be the boolean true; the text "true" leaves the healthy
  // message in place. The healthy message appears only when no other rule applies, and the last
  // row fixes the order when all three do.
  const std::vector<Case> cases = {
      {R"({"summary":{"complex_function_count":0,"long_function_count":0},"high_complexity_functions":[1]})",
       {"Complexity looks healthy"}},
      {R"({"total_complex":3})", {"Prioritize the highest-complexity functions"}},
      {R"({"high_complexity_functions":[1,2]})", {"Prioritize the highest-complexity functions"}},
      {R"({"needs_full_tier_reindex":true})", {"Re-run graph(action=\"ingest\""}},
      {R"({"needs_full_tier_reindex":"true"})", {"Complexity looks healthy"}},
      {R"({"total_complex":1,"total_long":2,"needs_full_tier_reindex":true})",
       {"Prioritize the highest-complexity functions", "For long functions",
        "Re-run graph(action=\"ingest\""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recommendation_heads(complexity_recommendations(json::parse(c.reply))), c.heads)
        << c.reply;
  }
  // The table compares only the first words, so this checks one text to its end, past the comma
  // where its head is cut.
  EXPECT_EQ(
      complexity_recommendations(json::parse(R"({"needs_full_tier_reindex":true})")).front(),
      "Re-run graph(action=\"ingest\", wait=true) to refresh function-level graph data before "
      "acting on complexity results.");
}

TEST(CodeHealthRecommendations, TrendRulesReadTheLatestPoint) {
  struct Case {
    const char* reply;
    std::vector<std::string> heads;
  };
  // The latest point is the last in the list: with 4 followed by 0 the trend is clean. Counts have
  // to be integers, so 2.0 does not raise the circular rule. Without has_historical_data the same
  // zero count gives the live-point message and not the clean one.
  const std::vector<Case> cases = {
      {R"({})", {"No trend points are available yet"}},
      {R"({"data_points":[]})", {"No trend points are available yet"}},
      {R"({"has_historical_data":true,"data_points":[{"circular_deps":0,"unused_code":0}]})",
       {"Latest trend point is clean"}},
      {R"({"data_points":[{"circular_deps":0}]})", {"This is a live point"}},
      {R"({"has_historical_data":true,"data_points":[{"circular_deps":4},{"circular_deps":0}]})",
       {"Latest trend point is clean"}},
      {R"({"has_historical_data":true,"data_points":[{"circular_deps":2.0}]})",
       {"Latest trend point is clean"}},
      {R"({"has_historical_data":true,"data_points":[{"circular_deps":1,"unused_code":1,"long_functions":1}]})",
       {"Circular dependency count is non-zero", "Unused-code count is non-zero",
        "Complex or long functions are present"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recommendation_heads(quality_trend_recommendations(json::parse(c.reply))), c.heads)
        << c.reply;
  }
  // back() takes the last text, so the check holds even if a live-point message comes before it;
  // this reply has no has_historical_data.
  EXPECT_EQ(
      quality_trend_recommendations(json::parse(R"({"data_points":[{"unused_code":3}]})")).back(),
      "Unused-code count is non-zero; run graph(action=\"unused_code\") and verify false "
      "positives before deleting.");
}

TEST(CodeHealthRecommendations, HistoryRulesReadTheFirstRun) {
  struct Case {
    const char* reply;
    std::vector<std::string> heads;
  };
  // Only the first run is read, so an open_count of 9 in the second changes nothing. A "runs" that
  // is not a list and an empty list give different messages. The message about resolved findings
  // needs a regressed count of zero: with 1 it gives way to the regression message, and with -1
  // neither of the two appears.
  const std::vector<Case> cases = {
      {R"({"runs":"none"})", {"No saved quality runs were returned"}},
      {R"({"runs":[]})", {"Run graph(action=\"circular_dependencies\")"}},
      {R"({"runs":[{"regressed_count":1,"resolved_count":4}]})", {"Regressions are present"}},
      {R"({"runs":[{"regressed_count":0,"open_count":2,"resolved_count":4}]})",
       {"Open findings remain", "Recent run resolved findings without regressions"}},
      {R"({"runs":[{"regressed_count":-1,"resolved_count":4}]})",
       {"No open lifecycle movement surfaced"}},
      {R"({"runs":[{},{"open_count":9}]})", {"No open lifecycle movement surfaced"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recommendation_heads(quality_history_recommendations(json::parse(c.reply))), c.heads)
        << c.reply;
  }
  // This text has commas inside, so the table sees only its first call; here the full sequence of
  // actions is fixed.
  EXPECT_EQ(quality_history_recommendations(json::parse(R"({"runs":[]})")).front(),
            "Run graph(action=\"circular_dependencies\"), graph(action=\"unused_code\"), "
            "graph(action=\"complexity_metrics\"), then graph(action=\"quality_snapshot\") to "
            "create history.");
}

TEST(CodeHealthRecommendations, FreshnessNamesEveryAnalysisWithoutAPayload) {
  // The texts follow the order of the analyses, and complexity_metrics gets none because its
  // payload is cached. A missing has_cached_payload counts as false. unused_code is pointed to its
  // own action, dead_code to quality_snapshot. A job in progress is reported as running even
  // though it has a payload, and the entry "plain", which is no object, is named "unknown".
  EXPECT_EQ(quality_freshness_recommendations(json::parse(
                R"({"analyses":[{"analysis":"unused_code","job_state":"idle"},
                                {"analysis":"complexity_metrics","has_cached_payload":true},
                                {"analysis":"dead_code"},
                                {"analysis":"circular_dependencies","job_state":"in_progress","has_cached_payload":true},
                                "plain"]})")),
            (std::vector<std::string>{
                "unused_code has no cached payload; run graph(action=\"unused_code\") to populate "
                "dashboard-quality data.",
                "dead_code has no cached payload; run graph(action=\"quality_snapshot\") to "
                "populate dashboard-quality data.",
                "circular_dependencies is still running; retry freshness or the matching graph "
                "action before making final recommendations.",
                "unknown has no cached payload; run graph(action=\"quality_snapshot\") to populate "
                "dashboard-quality data."}));
  // This text stands in whenever no analysis needs attention: for an empty list, for one where
  // everything is cached, and for a reply that is not an object.
  const std::vector<std::string> populated = {
      "Quality caches look populated; use graph(action=\"quality_trends\") and "
      "graph(action=\"quality_history\") for recommendations."};
  EXPECT_EQ(quality_freshness_recommendations(json::parse(R"({"analyses":[]})")), populated);
  EXPECT_EQ(quality_freshness_recommendations(
                json::parse(R"({"analyses":[{"has_cached_payload":true}]})")),
            populated);
  EXPECT_EQ(quality_freshness_recommendations(json::array()), populated);
}

}  // namespace
}  // namespace qx::tools
