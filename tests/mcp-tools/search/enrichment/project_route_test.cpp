// The project route: thresholds by query length, keyword and word scores,
// ties, build-output paths, map readiness and the three reply lines.
#include "mcp-tools/domains/search/enrichment/project_route.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

using nlohmann::json;

client::ProjectAgentMapResponse map_with_routes(const std::string& routes_json,
                                                std::string status = "ready") {
  client::ProjectAgentMapResponse map;
  map.status = std::move(status);
  map.generated_at = "2026-12-01T00:00:00Z";
  map.structured_json = json{{"search_routes", json::parse(routes_json)}};
  return map;
}

TEST(ProjectRoute, ThresholdFollowsTheQueryLength) {
  const auto map = map_with_routes(R"([{"title":"Billing","paths":["src/billing/"],"keywords":["payment retry"]}])");
  // Two words: one matching term of any length is enough.
  auto two = choose_project_route("billing webhooks", map);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->title, "Billing");
  EXPECT_EQ(two->reason, kRouteIndexReason);
  EXPECT_EQ(two->generated_at, "2026-12-01T00:00:00Z");
  // Three words need 3: a long term scores only 2 ...
  EXPECT_FALSE(choose_project_route("billing for customers", map).has_value());
  // ... a keyword whose terms are all in the query scores 3.
  EXPECT_TRUE(choose_project_route("payment retry logic", map).has_value());
  EXPECT_FALSE(choose_project_route("payment refund logic", map).has_value());
}

TEST(ProjectRoute, EarlierRouteWinsATie) {
  const auto map = map_with_routes(R"([
      {"title":"first","paths":["a/"],"keywords":["ledger sync"]},
      {"title":"second","paths":["b/"],"keywords":["ledger sync"]}])");
  auto route = choose_project_route("ledger sync jobs", map);
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(route->title, "first");
}

TEST(ProjectRoute, BuildOutputOnlyOrUnreadyMapGivesNoRoute) {
  const auto built = map_with_routes(R"([{"title":"Bundle","paths":["web/dist/app.js","x/build/y.js"]}])");
  EXPECT_FALSE(choose_project_route("bundle size", built).has_value());
  EXPECT_TRUE(choose_project_route("bundle dist/", built).has_value());  // the query asks for build output
  const auto building = map_with_routes(R"([{"title":"Billing","paths":["src/billing/"]}])", "building");
  EXPECT_FALSE(choose_project_route("billing webhooks", building).has_value());
}

TEST(ProjectRoute, MapsOwnHintServesWhenItScores) {
  client::ProjectAgentMapResponse map;
  map.status = "ready";
  map.stale = true;
  client::ProjectAgentMapRouteHint hint;
  hint.title = "Auth flow";
  hint.reason = "login and sessions";
  hint.paths = {"src/auth/"};
  hint.generated_at = "hint-time";
  map.route_hint = hint;
  auto route = choose_project_route("sessions expire", map);
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(route->title, "Auth flow");
  EXPECT_EQ(route->generated_at, "hint-time");
  EXPECT_FALSE(route->stale);  // the hint's own flag, not the map's
}

TEST(ProjectRoute, LinesShowSixPathsAndOneQuery) {
  const auto map = map_with_routes(R"([{"title":"Billing",
      "paths":["p1","p2","p3","p4","p5","p6","p7","p8"],
      "suggested_queries":["q1","q2","q3","q4","q5"]}])");
  auto route = choose_project_route("billing webhooks", map);
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(route->paths.size(), 6u);
  EXPECT_EQ(route->suggested_queries, (std::vector<std::string>{"q1", "q2", "q3"}));
  const std::string lines = "Start with: `p1`, `p2`, `p3`, `p4`, `p5`, `p6`.\nSuggested query: `q1`.\n";
  EXPECT_EQ(project_route_lines(*route, false), "[PROJECT_MAP_ROUTE] Billing.\n" + lines);
  route->stale = true;
  EXPECT_EQ(project_route_lines(*route, false), "[PROJECT_MAP_ROUTE] Billing.\n" + lines);
  EXPECT_EQ(project_route_lines(*route, true), "[PROJECT_MAP_ROUTE] Billing (stale).\n" + lines);
}

TEST(ProjectRoute, SkipRules) {
  std::vector<SearchResult> some(1);
  EXPECT_TRUE(project_route_skipped("billing webhooks", "Count", some, true));
  EXPECT_TRUE(project_route_skipped("billing webhooks", "full", {}, true));
  EXPECT_TRUE(project_route_skipped("BillingWebhook", "full", some, true));
  EXPECT_TRUE(project_route_skipped("billing", "full", some, true));  // one term
  EXPECT_TRUE(project_route_skipped("billing webhooks", "full", some, false));
  EXPECT_FALSE(project_route_skipped("billing webhooks", "full", some, true));
}

}  // namespace
}  // namespace qx::tools
