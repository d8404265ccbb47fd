/*
 * Checks the tool search by filling a ToolRegistry with fake tools and comparing the cards that
 * come back: which tools they name, in what order, with what score and fields. Each test builds
 * its registry from a config, since the config decides which tools can be called directly, then
 * adds tools and searches. Several expected scores are exact sums of the weights for single
 * matches, so changing one weight breaks more than one test.
 */
#include "mcp-tools/tool_search.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_tool.hpp"
#include "mcp-tools/registry.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using testing::definition_of;
using testing::FakeTool;

// Full toolset without consolidation, under which a registered tool is directly callable. Tests
// about the call mode change this config or start from the default one.
types::ClientConfig open_config() {
  types::ClientConfig config;
  config.toolset = types::Toolset::Full;
  config.consolidated = false;
  return config;
}

// The registered name and the name inside the definition are separate arguments and may differ.
// The schema is what the card later shows as inputSchema.
void add(ToolRegistry& registry, const std::string& registered, ToolDefinition d,
         json schema = json::object()) {
  registry.register_tool(registered, std::make_shared<FakeTool>(std::move(d), std::move(schema)));
}

std::vector<std::string> names(const std::vector<json>& cards) {
  std::vector<std::string> out;
  for (const auto& c : cards) out.push_back(c["name"]);
  return out;
}

TEST(ToolSearch, WeightsAddUpForAnExactName) {
  ToolRegistry registry(open_config());
  add(registry, "chart", definition_of("chart", ToolCategory::Utility, "Chart", "Draw a chart"));
  // The query is trimmed and lower-cased before matching, otherwise the name would not count as
  // equal. The whole-query weights make 365 and the token weights 30.
  const auto cards = search_tools(registry, "  CHART ", std::nullopt, 5);
  ASSERT_EQ(cards.size(), 1u);
  // name and title equal (120 + 100), contained in name, title and description
  // (70 + 50 + 25), and the token in a name segment, title and description (18 + 8 + 4).
  EXPECT_EQ(cards[0]["score"], 395);
}

TEST(ToolSearch, HandWrittenAliasesTagsAndWhenToUse) {
  ToolRegistry registry(open_config());
  // "Bootstrap" occurs in neither the name, the title nor the description of these two tools. Both
  // are found through the extra search data kept for their names, so renaming either one here
  // would lose the match.
  add(registry, "init",
      definition_of("init", ToolCategory::Session, "Initialize", "Start a session"));
  add(registry, "workspace",
      definition_of("workspace", ToolCategory::Workspace, "Workspaces", "Manage workspaces"));
  const auto cards = search_tools(registry, "Bootstrap", std::nullopt, 8);
  // The names are asserted first because the checks below index into the cards. The sums are 80 +
  // 14 + 6 = 100 and 45 + 10 = 55.
  ASSERT_EQ(names(cards), (std::vector<std::string>{"init", "workspace"}));
  // Alias equal (80), alias contains (14), when_to_use contains (6).
  EXPECT_EQ(cards[0]["score"], 100);
  // Tag equal (45), tag contains (10).
  EXPECT_EQ(cards[1]["score"], 55);
  EXPECT_EQ(cards[0]["latency_class"], "medium");
  EXPECT_EQ(cards[0]["aliases"][0], "bootstrap");
  EXPECT_EQ(cards[0]["examples"].size(), 2u);
}

TEST(ToolSearch, DefaultCardFollowsTheDefinition) {
  ToolRegistry registry(open_config());
  // Two tools without hand-written search data, so their card fields have to be derived from the
  // definition. Both are read-only, but only the second is long-running, and its card comes out
  // slow and neither parallel nor batch safe.
  ToolDefinition d = definition_of("graph_impact", ToolCategory::Graph, "Impact", "Blast radius");
  d.read_only = true;
  d.idempotent = true;
  d.open_world = true;
  add(registry, "graph_impact", d, json{{"type", "object"}});
  ToolDefinition slow = definition_of("async_job", ToolCategory::Utility, "Jobs", "Blast off");
  slow.read_only = true;
  slow.long_running = true;
  add(registry, "async_job", slow);

  const auto cards = search_tools(registry, "blast", std::nullopt, 8);
  ASSERT_EQ(cards.size(), 2u);
  // The cards are picked by name, so this test does not depend on which of the two ranks first.
  const json& impact = cards[0]["name"] == "graph_impact" ? cards[0] : cards[1];
  const json& job = cards[0]["name"] == "graph_impact" ? cards[1] : cards[0];
  EXPECT_EQ(impact["tags"], json::array({"graph", "dependencies"}));
  EXPECT_EQ(impact["aliases"], json::array());
  EXPECT_EQ(impact["when_to_use"], "Use when this tool best matches the requested capability.");
  EXPECT_EQ(impact["avoid_when"], "Avoid when a more specific tool or code search path exists.");
  EXPECT_EQ(impact["latency_class"], "fast");
  EXPECT_EQ(impact["parallel_safe"], true);
  EXPECT_EQ(impact["batch_safe"], true);
  EXPECT_EQ(impact["category"], "graph");
  EXPECT_EQ(impact["inputSchema"], (json{{"type", "object"}}));
  // The comparison is exact, so the open_world flag set above must not appear among the
  // annotations.
  EXPECT_EQ(impact["annotations"], (json{{"read_only", true},
                                         {"destructive", false},
                                         {"requires_confirmation", false},
                                         {"idempotent", true},
                                         {"long_running", false}}));
  EXPECT_EQ(job["latency_class"], "slow");
  EXPECT_EQ(job["parallel_safe"], false);
  EXPECT_EQ(job["batch_safe"], false);
  EXPECT_EQ(job["tags"], json::array({"utility"}));
}

TEST(ToolSearch, LimitsAndBlankQueries) {
  ToolRegistry registry(open_config());
  for (int i = 0; i < 25; ++i) {
    // Counting from 100 keeps the names equally long, so their text order is also their numeric
    // order, from util_100 to util_124.
    const std::string name = "util_" + std::to_string(100 + i);
    add(registry, name, definition_of(name));
  }
  // The limit is clamped to the range 1 to 20: 0 becomes 1, 50 becomes 20 despite 25 matches, and
  // 7 passes unchanged.
  EXPECT_EQ(search_tools(registry, "utility", std::nullopt, 0).size(), 1u);
  EXPECT_EQ(search_tools(registry, "utility", std::nullopt, 50).size(), 20u);
  EXPECT_EQ(search_tools(registry, "utility", std::nullopt, 7).size(), 7u);
  // The ideographic space counts as white space, so this query is blank. A blank query returns
  // nothing, and the lower limit of one card does not apply to it.
  EXPECT_TRUE(search_tools(registry, " \t\u3000", std::nullopt, 5).empty());
  EXPECT_TRUE(search_tools(registry, "", std::nullopt, 50).empty());
  // Equal scores come out by name.
  const auto cards = search_tools(registry, "utility", std::nullopt, 3);
  EXPECT_EQ(names(cards), (std::vector<std::string>{"util_100", "util_101", "util_102"}));
}

TEST(ToolSearch, CategoryFilter) {
  ToolRegistry registry(open_config());
  add(registry, "memory_search", definition_of("memory_search", ToolCategory::Memory, "", "find"));
  add(registry, "search", definition_of("search", ToolCategory::Search, "", "find"));
  // Both tools match "search", so the filter alone removes the second one. The category is
  // compared without regard to case.
  EXPECT_EQ(names(search_tools(registry, "search", std::string_view("MEMORY"), 8)),
            (std::vector<std::string>{"memory_search"}));
  // An unknown category gives no cards; it is not treated as if no filter had been set.
  EXPECT_TRUE(search_tools(registry, "search", std::string_view("nonsense"), 8).empty());
  EXPECT_EQ(search_tools(registry, "search", std::nullopt, 8).size(), 2u);
}

TEST(ToolSearch, CallModeFollowsTheSurface) {
  types::ClientConfig config;  // standard toolset, consolidated surface
  ToolRegistry registry(config);
  add(registry, "memory", definition_of("memory", ToolCategory::Memory, "Memory", "plans"));
  add(registry, "capture_plan",
      definition_of("capture_plan", ToolCategory::Session, "Capture plan", "plans"));
  registry.set_adaptive_surface(true);
  // On the consolidated surface "memory" can be called directly, while "capture_plan" has to go
  // through execute_operation. Both descriptions contain "plan".
  for (const auto& card : search_tools(registry, "plan", std::nullopt, 8)) {
    EXPECT_EQ(card["call_mode"], card["name"] == "memory" ? "direct" : "execute_operation")
        << card["name"];
  }
  // The loop above would also pass without any cards, so this makes sure that both tools were
  // really looked at.
  EXPECT_EQ(search_tools(registry, "plan", std::nullopt, 8).size(), 2u);
}

TEST(ToolSearch, EachToolScoredOnceAndDeferredOnlyToolsIncluded) {
  types::ClientConfig config = open_config();
  // In router mode the tool is not offered for direct calls, yet the search must still find it and
  // name the indirect way to call it.
  config.router_mode = true;
  ToolRegistry registry(config);
  add(registry, "memory_search", definition_of("memory_search", ToolCategory::Memory));
  const auto cards = search_tools(registry, "memory", std::nullopt, 8);
  ASSERT_EQ(names(cards), (std::vector<std::string>{"memory_search"}));
  EXPECT_EQ(cards[0]["call_mode"], "execute_operation");
  // Without router mode it sits in both maps and still comes out once.
  ToolRegistry open(open_config());
  add(open, "memory_search", definition_of("memory_search", ToolCategory::Memory));
  // These two checks establish the setup: the tool really is in the direct and the deferred map,
  // so a search that walked both without care would return it twice.
  ASSERT_TRUE(open.has_direct_tool("memory_search"));
  ASSERT_NE(open.lookup("memory_search").deferred, nullptr);
  EXPECT_EQ(search_tools(open, "memory", std::nullopt, 8).size(), 1u);
}

TEST(ToolSearch, SecondNameScoresUnderItsOwnNameButShowsTheDefinitions) {
  ToolRegistry registry(open_config());
  // One tool object is registered under two names, and only the second contains "vexal". The score
  // is that of a partial name match plus one segment, 88, while the card carries the name from the
  // shared definition.
  auto chart = std::make_shared<FakeTool>(definition_of("chart"));
  registry.register_tool("chart", chart);
  registry.register_tool("vexal_chart", chart);
  const auto cards = search_tools(registry, "vexal", std::nullopt, 8);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["name"], "chart");
  EXPECT_EQ(cards[0]["score"], 70 + 18);
}

TEST(ToolSearch, OnlyAsciiLettersAreFolded) {
  ToolRegistry registry(open_config());
  add(registry, "school", definition_of("school", ToolCategory::Utility, "", "\u00c9cole notes"));
  add(registry, "other", definition_of("other", ToolCategory::Utility, "", "\u00e9cole notes"));
  // Only the letters "COLE" are lower-cased, so the query keeps its capital accented letter and
  // equals the text of "school" alone. Full Unicode folding would find both tools. The score is
  // the description match plus its token, 29.
  const auto cards = search_tools(registry, "\u00c9COLE", std::nullopt, 8);
  ASSERT_EQ(names(cards), (std::vector<std::string>{"school"}));
  EXPECT_EQ(cards[0]["score"], 25 + 4);
}

TEST(ToolSearch, TokensSplitAtUnicodeWhiteSpaceAndRepeatsCountAgain) {
  ToolRegistry registry(open_config());
  add(registry, "graph_related", definition_of("graph_related", ToolCategory::Graph));
  // Two tokens separated by a no-break space, the first repeated: each
  // occurrence earns its segment bonus, tag contains ("graph") once per token.
  const auto cards = search_tools(registry, "graph\u00a0graph related", std::nullopt, 8);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["score"], (18 + 10) * 2 + 18);
}

TEST(ToolRegistry, SearchToolsDelegates) {
  ToolRegistry registry(open_config());
  add(registry, "help", definition_of("help"));
  // The query is not part of the registered name, so the hit shows that the member function runs
  // the full search and not a lookup by name.
  EXPECT_EQ(registry.search_tools("version", std::nullopt, 8).size(), 1u);
}

}  // namespace
}  // namespace qx::tools
