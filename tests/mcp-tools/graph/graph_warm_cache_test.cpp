// The three graph tools read through the warm cache when the call has a
// workspace and a caller: a hit answers without the service and says so, a
// miss fetches and writes the raw reply back, and a slow, failing or shut
// cache only costs the lookup. Keys tell apart every request that differs.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/graph/graph_fixture.hpp"
#include "mcp-tools/domains/graph/graph_dependencies.hpp"
#include "mcp-tools/domains/graph/graph_impact.hpp"
#include "mcp-tools/domains/graph/graph_related.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace ep = qx::testing::search_endpoint;

// The key builders take parsed ids while tool arguments carry text. Parsing the same constants
// gives both sides the same workspace and node.
const types::Uuid kWarmWorkspace = *types::Uuid::parse(testing::kGraphWorkspace);
const types::Uuid kWarmNode = *types::Uuid::parse(testing::kGraphNode);

// The explicit std::string lets the name be joined with + when a test spells out a recorded lookup
// of the form kind|key.
std::string warm_kind(WarmCacheKind kind) { return std::string(warm_cache_kind_name(kind)); }

// Two caches can stand behind a tool here. `product` is the one most tests seed, slow down or
// break; plug_acceleration puts another in front of the tool through `acceleration`. Tests tell a
// hit from a miss by the marker line, by served_from and by whether the service was called.
class GraphWarmCacheTest : public testing::GraphToolFixture {
 protected:
  // Takes the arguments by value, so the caller's JSON stays as it was and one table can be
  // reused.
  static json in_workspace(json arguments) {
    arguments["workspace_id"] = testing::kGraphWorkspace;
    return arguments;
  }
  // The acceleration tier's own cache, answering `value` to every lookup.
  std::shared_ptr<qx::testing::FakeAccelerationWarmCache> plug_acceleration(json value) {
    auto cache = std::make_shared<qx::testing::FakeAccelerationWarmCache>();
    cache->answer(std::move(value));
    // Tests plug the layer before they build a tool from handles(), so that the tool is made with
    // it in place.
    acceleration = std::make_shared<qx::testing::FakeAccelerationLayer>(cache);
    return cache;
  }
};

TEST_F(GraphWarmCacheTest, AHitWithAnAgeAnswersWithoutTheService) {
  // The call below names just a target, so this key spells out the defaults: the change is
  // "modify_signature", no target type is given and the element name falls back to the target id.
  const std::string key =
      impact_cache_key(kWarmWorkspace, std::nullopt, "t", "modify_signature", std::nullopt, "t");
  product->store(WarmCacheKind::SubgraphSnapshot, key,
                 json{{"risk_level", "low"}, {"affected_modules", {"m"}}},
                 std::chrono::seconds(300), 42);
  const auto result = run(make_graph_impact_tool(handles()), in_workspace({{"target_id", "t"}}));
  ASSERT_TRUE(result) << types::to_string(result.error());
  EXPECT_EQ(text_of(*result),
            "[WARM_CACHE] graph_impact served from regional cache (age 42ms)\n"
            "Impact analysis for \"t\":\nRisk level: low\ndirectly affected: 0\n"
            "affected modules: 1\naffected functions: 0\n\nAffected modules:\n1. m\n");
  const json structured = structured_of(*result);
  EXPECT_EQ(structured.at("served_from"), "regional_warm_cache");
  EXPECT_EQ(structured.at("cache_hit"), true);
  EXPECT_EQ(structured.at("cache_age_ms"), 42);
  // Comparing the whole list shows that there was exactly one lookup, under exactly this key.
  EXPECT_EQ(product->lookups(), std::vector<std::string>{warm_kind(WarmCacheKind::SubgraphSnapshot) + "|" + key});
  EXPECT_TRUE(requests_to("/api/v1/graph/impact-analysis").empty());
  // A write could arrive after the call has returned, so its absence is checked by waiting 100 ms
  // and not at once.
  EXPECT_FALSE(product->wait_for_writes(1, std::chrono::milliseconds(100)));
}

TEST_F(GraphWarmCacheTest, AHitWithoutAnAgeShowsZeroAndNoAgeMember) {
  // This cache reports no age with its value. The text then shows 0ms, but the structured result
  // leaves cache_age_ms out instead of claiming a measured zero.
  const auto cache = plug_acceleration(json{{"nodes", {{{"name", "a"}, {"kind", "fn"}, {"path", "p"}}}}});
  auto result = run(make_graph_related_tool(handles()), in_workspace({{"node_id", testing::kGraphNode}}));
  ASSERT_TRUE(result);
  EXPECT_EQ(text_of(*result), "[WARM_CACHE] graph_related served from regional cache (age 0ms)\n"
                              "Found 1 related nodes and 0 connections for node " +
                                  std::string(testing::kGraphNode) + ".\n\n1. a [fn]\n   p\n");
  json structured = structured_of(*result);
  EXPECT_EQ(structured.at("cache_tool"), "graph_related");
  EXPECT_EQ(structured.at("cache_marker"), "[WARM_CACHE]");
  EXPECT_EQ(structured.at("served_from"), "regional_warm_cache");
  EXPECT_FALSE(structured.contains("cache_age_ms"));
  ASSERT_EQ(cache->requests().size(), 1u);
  // Related nodes are looked up under their own kind, unlike impact results, which use
  // SubgraphSnapshot.
  EXPECT_EQ(cache->requests()[0].kind, warm_kind(WarmCacheKind::RelatedNodes));

  // A cached dependency reply still gains the guidance beside the marks.
  cache->answer(json{{"dependencies", json::array()}, {"reverse_dependencies", {1}}});
  result = run(make_graph_dependencies_tool(handles()),
               in_workspace({{"target_type", "function"}, {"target_id", "f"}}));
  ASSERT_TRUE(result);
  // rfind with position 0 can match only at the start, so this tests a prefix. The line break
  // shows that the normal text follows the marker directly.
  EXPECT_EQ(text_of(*result).rfind("[WARM_CACHE] graph_dependencies served from regional cache "
                                   "(age 0ms)\nFound 0 dependencies and 1 reverse dependencies",
                                   0),
            0u);
  structured = structured_of(*result);
  EXPECT_EQ(structured.at("cache_tool"), "graph_dependencies");
  // The cached reply above has no such member, so it was added after the lookup. That is why
  // changed guidance also reaches callers who are served from the cache.
  EXPECT_TRUE(structured.contains("agent_workflow"));
  EXPECT_EQ(structured.at("recommendations").size(), 1u);
  EXPECT_TRUE(requests_to("/api/v1/graph/dependencies").empty());
}

TEST_F(GraphWarmCacheTest, AMissFetchesAndWritesTheRawReplyBack) {
  search->set_response(ep::GRAPH_DEPENDENCIES, R"({"dependencies":[{"node":{"name":"a"}}]})");
  // Each argument shows up in the key below: "Module" in lower case, the slash and space escaped,
  // the depth as d-1 and the transitive flag as ttrue.
  const json arguments = in_workspace({{"target_type", "Module"}, {"target_id", "src/a b.rs"},
                                       {"max_depth", -1}, {"include_transitive", true}});
  auto result = run(make_graph_dependencies_tool(handles()), arguments);
  ASSERT_TRUE(result);
  EXPECT_FALSE(structured_of(*result).contains("served_from"));
  const std::string key = std::string(testing::kGraphWorkspace) +
                          ":no_project:dep:module:src%2Fa%20b.rs:d-1:ttrue";
  ASSERT_TRUE(product->wait_for_writes(1));
  // The stored value equals the service's reply, without the guidance or cache marks that are put
  // on each answer. Storing the finished answer instead would carry those marks into the next hit.
  EXPECT_EQ(product->stored(WarmCacheKind::DependencyResult, key),
            json::parse(R"({"dependencies":[{"node":{"name":"a"}}]})"));

  result = run(make_graph_dependencies_tool(handles()), arguments);
  ASSERT_TRUE(result);
  EXPECT_EQ(text_of(*result).rfind("[WARM_CACHE] graph_dependencies served from regional cache (age 0ms)\n", 0), 0u);
  // Here the cache does know the age, so the member is present even though it is 0.
  EXPECT_EQ(structured_of(*result).at("cache_age_ms"), 0);
  // Still one call after two runs: the second was answered from the entry the first had written.
  EXPECT_EQ(search->call_count(ep::GRAPH_DEPENDENCIES), 1u);
}

TEST_F(GraphWarmCacheTest, ASlowOrFailingLookupOnlyCostsItsLimit) {
  const std::string key =
      impact_cache_key(kWarmWorkspace, std::nullopt, "t", "modify_signature", std::nullopt, "t");
  // The service's own risk level is "low", so the value "cached" would betray an answer taken from
  // this entry.
  product->store(WarmCacheKind::SubgraphSnapshot, key, json{{"risk_level", "cached"}});
  product->delay_lookups(std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  auto result = run(make_graph_impact_tool(handles()), in_workspace({{"target_id", "t"}}));
  // Lookups are made to take 300 ms. Returning in under 280 ms means the tool stopped waiting and
  // went to the service instead of sitting out the lookup.
  ASSERT_TRUE(result);
  // The tier gives up at 50 ms, well before the 100 ms the tool may spend.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(280));
  EXPECT_EQ(structured_of(*result).at("served_from"), "primary_server");
  EXPECT_EQ(search->call_count(ep::GRAPH_IMPACT_ANALYSIS), 1u);

  product->delay_lookups(std::chrono::milliseconds(0));
  // The entry is still stored, but lookups now fail outright. The tool must treat that as a miss
  // and not pass the cache's error on to the caller.
  product->fail_lookups();
  result = run(make_graph_impact_tool(handles()), in_workspace({{"target_id", "t"}}));
  ASSERT_TRUE(result);
  EXPECT_EQ(structured_of(*result).at("risk_level"), "low");
  EXPECT_EQ(search->call_count(ep::GRAPH_IMPACT_ANALYSIS), 2u);
}

TEST_F(GraphWarmCacheTest, NoCallerOrNoWorkspaceMeansNoCache) {
  // Has a workspace but no caller; the two calls after it have a caller but no workspace. Each gap
  // alone is enough to bypass the cache.
  ASSERT_TRUE(run(make_graph_related_tool(handles()),
                  in_workspace({{"node_id", testing::kGraphNode}}), /*with_user_scope=*/false));
  ASSERT_TRUE(run(make_graph_impact_tool(handles()), {{"target_id", "t"}}));
  ASSERT_TRUE(run(make_graph_dependencies_tool(handles()),
                  {{"target_type", "function"}, {"target_id", "f"}}));
  EXPECT_EQ(product->lookup_count(), 0u);
  // Without a key there is nothing to write under either, so the replies must not be stored.
  EXPECT_FALSE(product->wait_for_writes(1, std::chrono::milliseconds(200)));
}

TEST_F(GraphWarmCacheTest, ImpactCallsThatDifferInTheirChangeKeepApart) {
  // Each row differs from the one before it in one argument: the change type, then the target
  // type, then the element name.
  const std::vector<json> calls = {
      {{"target_id", "t"}, {"change_type", "rename"}},
      {{"target_id", "t"}, {"change_type", "delete"}},
      {{"target_id", "t"}, {"change_type", "delete"}, {"target_type", "class"}},
      {{"target_id", "t"}, {"change_type", "delete"}, {"target_type", "class"}, {"element_name", "u"}},
  };
  for (const json& c : calls) ASSERT_TRUE(run(make_graph_impact_tool(handles()), in_workspace(c)));
  // Four misses must give four writes, so every reply is stored as well as fetched.
  ASSERT_TRUE(product->wait_for_writes(calls.size()));
  // Each is fetched, none answered with another's reply.
  EXPECT_EQ(search->call_count(ep::GRAPH_IMPACT_ANALYSIS), calls.size());
  const auto lookups = product->lookups();
  ASSERT_EQ(lookups.size(), calls.size());
  // Neighbours are the closest pairs, so comparing them tests each of the three arguments by
  // itself.
  for (std::size_t i = 1; i < lookups.size(); ++i) EXPECT_NE(lookups[i], lookups[i - 1]);
  // In the key "class" appears as "type", and the last part is the target id because this row
  // gives no element name.
  EXPECT_EQ(lookups[2], warm_kind(WarmCacheKind::SubgraphSnapshot) + "|" +
                            std::string(testing::kGraphWorkspace) +
                            ":no_project:graph_impact:t:delete:type:t");
}

TEST_F(GraphWarmCacheTest, KeysOfTheSameRequestMeetAndOthersDoNot) {
  const auto project = types::Uuid::parse(testing::kGraphProject).value();
  const std::string ws = testing::kGraphWorkspace;
  // Relation names are trimmed, put in lower case and stripped of repeats for the key: "CALLS", "
  // imports " and "calls" become calls,imports. The depth of -3 is kept as d-3.
  EXPECT_EQ(related_cache_key(kWarmWorkspace, project, kWarmNode, -3,
                              std::vector<std::string>{"CALLS", " imports ", "calls"}),
            ws + ":" + testing::kGraphProject + ":rel:" + testing::kGraphNode + ":d-3:rcalls,imports");
  // An empty list and no list share one key, with "any" standing for both the depth and the
  // relations.
  EXPECT_EQ(related_cache_key(kWarmWorkspace, std::nullopt, kWarmNode, std::nullopt, std::vector<std::string>{}),
            ws + ":no_project:rel:" + testing::kGraphNode + ":dany:rany");
  EXPECT_EQ(related_cache_key(kWarmWorkspace, std::nullopt, kWarmNode, std::nullopt, std::nullopt),
            ws + ":no_project:rel:" + testing::kGraphNode + ":dany:rany");
  // One name with a comma is not two names.
  EXPECT_NE(related_cache_key(kWarmWorkspace, std::nullopt, kWarmNode, 1, std::vector<std::string>{"a,b"}),
            related_cache_key(kWarmWorkspace, std::nullopt, kWarmNode, 1, std::vector<std::string>{"a", "b"}));

  // Every text form of one node is one key.
  for (const char* form : {"A1B2C3D4-E5F6-4789-8ABC-DEF012345678", "urn:uuid:a1b2c3d4-e5f6-4789-8abc-def012345678"}) {
    // Runs the whole tool and not just the key builder, so it also shows that the id is parsed
    // before the key is made.
    ASSERT_TRUE(run(make_graph_related_tool(handles()), in_workspace({{"node_id", form}})));
  }
  const auto lookups = product->lookups();
  ASSERT_EQ(lookups.size(), 2u);
  EXPECT_EQ(lookups[0], lookups[1]);

  // The target type is put in lower case but the target id is not: " Foo " keeps its capital and
  // its spaces, which are escaped. A missing depth gives dany.
  EXPECT_EQ(dependency_cache_key(kWarmWorkspace, project, "CLASS", " Foo ", std::nullopt, false),
            ws + ":" + testing::kGraphProject + ":dep:class:%20Foo%20:dany:tfalse");
  // Joined without escaping, both would contain a:b:c. Escaping the colon inside each part keeps
  // the two requests from sharing an entry.
  EXPECT_NE(dependency_cache_key(kWarmWorkspace, std::nullopt, "a:b", "c", 1, true),
            dependency_cache_key(kWarmWorkspace, std::nullopt, "a", "b:c", 1, true));
}

}  // namespace
}  // namespace qx::tools
