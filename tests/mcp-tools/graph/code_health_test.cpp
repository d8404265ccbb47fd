// The Code Health actions of the `graph` tool against the fake: paths and
// queries, the summaries, the recommendations block and the warm cache of
// the cycle and unused-code reads.
#include "mcp-tools/domains/graph/code_health.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "graph_actions_fixture.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace ge = qx::testing::graph_endpoint;

// Starts with the slash, so it can be appended directly to an endpoint's path.
const std::string kCodeHealthProjectPath = std::string("/") + testing::kGraphActPj;

class CodeHealthTest : public testing::GraphActionsFixture {
 protected:
  // Spells out a key for the fixture's workspace and project. The "graph_" prefix is added here,
  // so kind is the bare action name, and part is joined as given, with no encoding. A key without
  // a project has to be written out separately.
  static std::string key(const char* kind, const std::string& part) {
    return std::string(testing::kGraphActWs) + ":" + testing::kGraphActPj + ":graph_" + kind + ":" +
           part;
  }
};

TEST_F(CodeHealthTest, EachAnalysisAsksItsPathWithItsQuery) {
  struct Case {
    json extra;
    qx::testing::GraphEndpoint endpoint;
    std::string target;
  };
  const std::string p = kCodeHealthProjectPath;
  // Paging values go out as given, even -1 and 0. The query has a fixed order: trends sends limit,
  // start_date, end_date, whatever order the arguments had. Free text is percent-encoded byte by
  // byte. History drops its offset and freshness its limit, so the targets of those rows carry
  // less than their arguments.
  const std::vector<Case> cases = {
      {{{"action", "circular_dependencies"}},
       ge::CYCLES,
       "/api/v1/graph/circular-dependencies" + p},
      {{{"action", "circular_dependencies"}, {"limit", -1}, {"offset", 0}},
       ge::CYCLES,
       "/api/v1/graph/circular-dependencies" + p + "?limit=-1&offset=0"},
      {{{"action", "unused_code"}, {"limit", 10}, {"offset", 20}},
       ge::UNUSED,
       "/api/v1/graph/unused-code" + p + "?limit=10&offset=20"},
      {{{"action", "unused_code"}, {"element_type", "a b/\xC3\xA9"}},
       ge::UNUSED,
       "/api/v1/graph/unused-code" + p + "?element_type=a%20b%2F%C3%A9"},
      {{{"action", "complexity"}, {"offset", 5}, {"limit", 2}},
       ge::COMPLEXITY,
       "/api/v1/graph/complexity-metrics" + p + "?limit=2&offset=5"},
      {{{"action", "trends"}, {"end_date", "2026-02-01"}, {"start_date", "2026 01"}, {"limit", 3}},
       ge::TRENDS,
       "/api/v1/graph/quality-trends" + p + "?limit=3&start_date=2026%2001&end_date=2026-02-01"},
      {{{"action", "quality_history"}, {"limit", 5}, {"offset", 9}},
       ge::HISTORY,
       "/api/v1/graph/quality-history" + p + "?limit=5"},
      {{{"action", "freshness"}, {"limit", 5}}, ge::FRESHNESS, "/api/v1/graph/freshness" + p},
      {{{"action", "record_quality_snapshot"}}, ge::SNAPSHOT, "/api/v1/graph/quality-snapshot" + p},
  };
  for (const Case& c : cases) {
    // The empty action is only a placeholder: update() overwrites it with the one in extra.
    json arguments = scoped("");
    arguments.update(c.extra);
    // Several rows share an endpoint and the fake keeps its earlier requests, so the check is for
    // growth by one and not for a total.
    const auto before = graph->requests(c.endpoint).size();
    EXPECT_TRUE(call(arguments)) << c.extra.dump();
    const auto received = graph->requests(c.endpoint);
    // This must stop the test on a mismatch: back() on an empty list is undefined, and on an
    // unchanged list it would show an earlier row's request.
    ASSERT_EQ(received.size(), before + 1) << c.extra.dump();
    EXPECT_EQ(received.back().method, c.endpoint.method);
    EXPECT_EQ(received.back().target, c.target);
  }
  // The snapshot is sent with an empty JSON object as its body, not with no body.
  EXPECT_EQ(graph->requests(ge::SNAPSHOT).back().body, "{}");
  // The dashboard reads go out under the call's workspace.
  EXPECT_EQ(graph->requests(ge::TRENDS).back().header("X-Workspace-Id"), testing::kGraphActWs);
}

TEST_F(CodeHealthTest, WithoutAProjectAnywhereEachNamesItsAnalysis) {
  struct Case {
    const char* action;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"circular_dependencies", "project_id is required for circular dependencies"},
      {"unused_code", "project_id is required for unused code"},
      {"complexity_metrics", "project_id is required for complexity metrics"},
      {"quality_trends", "project_id is required for quality trends"},
      {"quality_history", "project_id is required for quality history"},
      {"quality_freshness", "project_id is required for quality freshness"},
      {"quality_snapshot", "project_id is required for quality snapshot"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(call({{"action", c.action}, {"workspace_id", testing::kGraphActWs}})),
              c.message);
  }
  // Each refusal comes before anything is sent, so the fake has seen no request of any kind.
  EXPECT_EQ(graph_requests(), 0u);

  // The configured default project is the fallback.
  auto config = this->config();
  // Only this copy of the settings changes, and it takes effect through the client built from it.
  // The call below names neither project nor workspace.
  config.default_project_id = testing::kGraphActPj;
  EXPECT_TRUE(call({{"action", "quality_history"}}, make_client(config)));
  EXPECT_EQ(only(ge::HISTORY).target, "/api/v1/graph/quality-history" + kCodeHealthProjectPath);
}

TEST_F(CodeHealthTest, CycleCountsPreferTheCountMembers) {
  struct Case {
    const char* reply;
    const char* first_line;
    std::size_t recommendations;
  };
  // The counts are tried as total_count, then count, then the length of cycles. A total_count of 0
  // is an answer, so the one listed cycle is not counted; -1 is not, so count gives 2. A reply
  // that is itself an array has no members to read and counts as 0.
  const std::vector<Case> cases = {
      {R"({"cycles":[["a","b"],["c","d"],["e","f"]]})", "Found 3 circular dependency cycles.", 3},
      {R"({"total_count":0,"cycles":[["a","b"]]})", "No circular dependencies found.", 1},
      {R"({"total_count":-1,"count":2})", "Found 2 circular dependency cycles.", 3},
      {R"([["a","b"]])", "No circular dependencies found.", 1},
  };
  for (const Case& c : cases) {
    graph->set_response(ge::CYCLES, c.reply);
    const auto outcome = call(in_project("circular_dependencies"));
    const std::string text = text_of(outcome);
    EXPECT_TRUE(
        text.starts_with(std::string(c.first_line) + "\nAgent workflow: Thimblewick is opt-in."))
        << text;
    const json structured = structured_of(outcome);
    // Only an object reply can take the added members, so their presence tells the two shapes
    // apart.
    if (structured.contains("recommendations")) {
      EXPECT_EQ(structured.at("recommendations").size(), c.recommendations) << c.reply;
      EXPECT_EQ(structured.at("agent_workflow").at("analysis_kind"), "circular_dependencies");
      // A reply fetched from the service is marked this way; one from the warm cache says
      // "regional_warm_cache" instead.
      EXPECT_EQ(structured.at("served_from"), "primary_server");
    } else {
      // An array reply stays as it came, with nothing added.
      EXPECT_EQ(structured, json::parse(R"({"items":[["a","b"]]})"));
    }
  }
}

TEST_F(CodeHealthTest, CycleTextEndsWithItsRecommendations) {
  graph->set_response(ge::CYCLES, R"({"cycles":[["a","b"]]})");
  const std::string text = text_of(call(in_project("circular_dependencies")));
  // The block closes the text, and its last line ends in a newline too. A single cycle is enough
  // for all three steps.
  EXPECT_TRUE(text.ends_with(
      "\nRecommendations:\n"
      "- Start with the shortest or most repeated cycle and extract a stable boundary module.\n"
      "- Create a tracked plan before editing cycles that cross package or owner boundaries.\n"
      "- After a fix, rerun graph(action=\"circular_dependencies\") and "
      "graph(action=\"quality_snapshot\") to capture the improvement.\n"))
      << text;
  // With no cycles the three steps give way to a single one, which matches the sizes 3 and 1 in
  // the table of CycleCountsPreferTheCountMembers.
  graph->set_response(ge::CYCLES, R"({"cycles":[]})");
  EXPECT_TRUE(text_of(call(in_project("circular_dependencies")))
                  .ends_with("\nRecommendations:\n- No dependency cycles surfaced; check "
                             "graph(action=\"quality_trends\") to see whether this stayed clean "
                             "over time.\n"));
}

TEST_F(CodeHealthTest, UnusedCountsTryTheirMembersInOrder) {
  struct Case {
    const char* reply;
    const char* first_line;
  };
  // filtered_count wins over count, so the first row reads 4 and not 9. An unused_elements that is
  // an object is passed over, and the array under unused gives 1. The float 1.5 is no count, and
  // with nothing else to read the result is 0.
  for (const Case& c : std::vector<Case>{
           {R"({"filtered_count":4,"count":9})", "Found 4 potentially unused code elements."},
           {R"({"unused":[1,2]})", "Found 2 potentially unused code elements."},
           {R"({"unused_elements":{},"unused":[1]})", "Found 1 potentially unused code elements."},
           {R"({"total_count":1.5})", "No unused code detected."},
       }) {
    graph->set_response(ge::UNUSED, c.reply);
    EXPECT_TRUE(text_of(call(in_project("unused_code"))).starts_with(c.first_line)) << c.reply;
  }
}

TEST_F(CodeHealthTest, WarmHitsServeEveryPageUnderItsOwnKey) {
  // With no paging and no filter the part is the bare word, without a question mark.
  EXPECT_EQ(code_health_cache_key_part(GraphInput{}, true), "_workspace");
  GraphInput page;
  page.limit = 10;
  page.offset = 20;
  page.element_type = "Type";
  EXPECT_EQ(code_health_cache_key_part(page, true),
            "_workspace?limit=10&offset=20&element_type=Type");
  // The flag decides whether element_type joins the key. With false it is left out even though it
  // is set, so inputs that differ only in that member share a key.
  EXPECT_EQ(code_health_cache_key_part(page, false), "_workspace?limit=10&offset=20");

  // The key must match the one the call builds character for character, including the order of
  // limit and offset. The last argument comes back as the entry's age: "age 15ms" in the text and
  // 15 in cache_age_ms.
  layer->store(WarmCacheKind::SubgraphSnapshot, key("unused_code", "_workspace?limit=10&offset=20"),
               json{{"total_count", 7}}, std::chrono::seconds(300), 15);
  json second_page = scoped("unused_code");
  second_page.update({{"limit", 10}, {"offset", 20}});
  const auto hit = call(second_page);
  // The cache note goes in front of the usual summary, which is still worked out from the stored
  // reply: total_count 7 gives "Found 7".
  EXPECT_TRUE(
      text_of(hit).starts_with("[WARM_CACHE] graph_unused_code served from regional cache "
                               "(age 15ms)\nFound 7 potentially unused code elements.\n"
                               "Agent workflow: "))
      << text_of(hit);
  EXPECT_EQ(structured_of(hit).at("cache_age_ms"), 15);
  EXPECT_EQ(graph->requests(ge::UNUSED).size(), 0u);

  // Another page misses, asks the service and is written under its own key.
  json third_page = scoped("unused_code");
  // Only the offset differs from the stored page, 30 against 20, and that alone makes it a miss.
  third_page.update({{"limit", 10}, {"offset", 30}});
  EXPECT_TRUE(text_of(call(third_page)).starts_with("No unused code detected."));
  EXPECT_EQ(graph->requests(ge::UNUSED).size(), 1u);
  // Waiting comes first, so that the lookup below cannot run before the write has arrived.
  ASSERT_TRUE(layer->wait_for_writes(1));
  EXPECT_TRUE(layer
                  ->stored(WarmCacheKind::SubgraphSnapshot,
                           key("unused_code", "_workspace?limit=10&offset=30"))
                  .has_value());
}

TEST_F(CodeHealthTest, ACycleHitNeedsNoProject) {
  // key() always puts the project in, so this key is written by hand with "no_project" in its
  // place.
  const std::string no_project =
      std::string(testing::kGraphActWs) + ":no_project:graph_circular_dependencies:_workspace";
  layer->store(WarmCacheKind::SubgraphSnapshot, no_project, json{{"cycles", {1, 2}}});
  // The cache is read before the project is required. With no stored entry the same call is
  // refused with "project_id is required for circular dependencies", so checking the project first
  // would lose this hit.
  const auto hit =
      call({{"action", "circular_dependencies"}, {"workspace_id", testing::kGraphActWs}});
  EXPECT_TRUE(
      text_of(hit).starts_with("[WARM_CACHE] graph_circular_dependencies served from "
                               "regional cache (age 0ms)\nFound 2 circular dependency "
                               "cycles."))
      << text_of(hit);
  // A hit is marked with its own source, which lets a caller tell it from a fresh reply.
  EXPECT_EQ(structured_of(hit).at("served_from"), "regional_warm_cache");
  EXPECT_EQ(graph_requests(), 0u);
}

TEST_F(CodeHealthTest, DashboardSummaries) {
  struct Case {
    qx::testing::GraphEndpoint endpoint;
    const char* action;
    const char* reply;
    const char* text;  // before the recommendations block
  };
  // Missing or wrongly typed members fall back and do not fail the call. In
  // {"data_points":[{"date":5},"x"]} the last point is "x", which has no members, so the line
  // reads "latest" with zeros. An empty list has no "Latest" line, and a numeric graph_version
  // gives no version line. The average is rounded to two places, 3.14159 to 3.14, and the sentence
  // changes its form when it is absent. A complex function count can also come from the length of
  // high_complexity_functions.
  const std::vector<Case> cases = {
      {ge::COMPLEXITY, "complexity_metrics",
       R"({"summary":{"complex_function_count":2,"long_function_count":1,"avg_function_complexity":3.14159}})",
       "Complexity metrics: 2 complex functions, 1 long functions, average complexity 3.14."},
      {ge::COMPLEXITY, "complexity_metrics", R"({"high_complexity_functions":[1,2,3]})",
       "Complexity metrics: 3 complex functions and 0 long functions."},
      {ge::TRENDS, "quality_trends", R"({"data_points":[]})",
       "Code Health trends returned 0 data points (historical: false)."},
      {ge::TRENDS, "quality_trends",
       R"({"has_historical_data":true,"data_points":[{"date":"2026-01-05","circular_deps":1,"unused_code":2,"complex_functions":3,"long_functions":4}]})",
       "Code Health trends returned 1 data point (historical: true).\n"
       "Latest (2026-01-05): 1 circular cycles, 2 unused elements, 3 complex functions, 4 long "
       "functions."},
      {ge::TRENDS, "quality_trends", R"({"data_points":[{"date":5},"x"]})",
       "Code Health trends returned 2 data points (historical: false).\n"
       "Latest (latest): 0 circular cycles, 0 unused elements, 0 complex functions, 0 long "
       "functions."},
      {ge::HISTORY, "quality_history",
       R"({"runs":[{"analysis_kind":"unused_code","open_count":3,"resolved_count":1}]})",
       "Code Health history returned 1 saved run.\nLatest unused_code: 3 open, 1 resolved, 0 "
       "regressed."},
      {ge::HISTORY, "quality_history", R"({"runs":[{},{}]})",
       "Code Health history returned 2 saved runs.\nLatest quality: 0 open, 0 resolved, 0 "
       "regressed."},
      {ge::HISTORY, "quality_history", R"({"runs":{}})",
       "Code Health history returned 0 saved runs."},
      {ge::FRESHNESS, "quality_freshness", R"({"analyses":[{}],"graph_version":"v7"})",
       "Code Health freshness returned 1 analyses.\nGraph version: v7."},
      {ge::FRESHNESS, "quality_freshness", R"({"graph_version":7})",
       "Code Health freshness returned 0 analyses."},
      {ge::SNAPSHOT, "quality_snapshot", R"([])", "Recorded Code Health quality snapshot."},
  };
  for (const Case& c : cases) {
    // The reply has to be set before the call, as several rows give the same endpoint different
    // replies.
    graph->set_response(c.endpoint, c.reply);
    const auto outcome = call(scoped(c.action));
    const std::string text = text_of(outcome);
    // The recommendations must follow the summary directly, so an extra line between them fails
    // the row. There is no "Agent workflow" line here, unlike in the cycle and unused-code texts.
    EXPECT_TRUE(text.starts_with(std::string(c.text) + "\nRecommendations:\n- ")) << text;
    const json structured = structured_of(outcome);
    // An array reply has no recommendations member, and at() would throw on it. Its steps are
    // checked in the text alone.
    if (json::parse(c.reply).is_object()) {
      EXPECT_FALSE(structured.at("recommendations").empty()) << c.reply;
    }
  }
}

TEST_F(CodeHealthTest, SnapshotAlwaysGivesItsTwoSteps) {
  const auto outcome = call(scoped("quality_snapshot"));
  // The whole text is compared, so nothing may come before the summary or after the second step.
  // Both steps are given without any counts being set in the reply.
  EXPECT_EQ(text_of(outcome),
            "Recorded Code Health quality snapshot.\n"
            "Recommendations:\n"
            "- Re-run graph(action=\"quality_trends\") and graph(action=\"quality_history\") to "
            "verify the saved snapshot is visible.\n"
            "- Use the saved counts to create a small remediation plan or tickets for non-zero "
            "findings.\n");
  EXPECT_EQ(structured_of(outcome).at("recommendations").size(), 2u);
}

}  // namespace
}  // namespace qx::tools
