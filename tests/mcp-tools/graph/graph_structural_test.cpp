// The structural and knowledge queries of the `graph` tool against the
// fake: what each sends, how its reply reads, and the call-path warm cache.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "graph_actions_fixture.hpp"
#include "mcp-tools/domains/graph/structural.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace ge = qx::testing::graph_endpoint;
namespace se = qx::testing::search_endpoint;

// Most tests here follow one pattern: set a reply on `graph` or `search`, call the tool, then
// compare the text with the reply and the recorded body with the arguments. The call-path tests
// also look into `layer`, the warm cache behind the tool, either to seed it or to see what was
// looked up and written.
class GraphStructuralTest : public testing::GraphActionsFixture {
 protected:
  // Builds the key as workspace, project, "graph_call_path" and the part, joined with colons. It
  // must match the tool's own layout exactly, or a seeded entry is not found and a stored one
  // looks missing.
  static std::string call_path_key(const std::string& part) {
    return std::string(testing::kGraphActWs) + ":" + testing::kGraphActPj +
           ":graph_call_path:" + part;
  }
};

TEST_F(GraphStructuralTest, CallPathSendsTheQueryBodyWithNullsKept) {
  json arguments = scoped("call_path");
  arguments["source_type"] = "function";
  arguments["source_id"] = "main";
  // The service nests the nodes under paths[0].functions, while the tool publishes them as a flat
  // `path`. The text counts the three nodes, not the length of 2, which is the number of steps
  // between them.
  graph->set_response(ge::CALL_PATHS,
                      R"({"paths":[{"functions":["main","load","parse"],"length":2}]})");
  const auto outcome = call(arguments);
  EXPECT_EQ(text_of(outcome), "Found call path with 3 nodes.");
  const auto sent = only(ge::CALL_PATHS);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/api/v1/graph/call-paths");
  // Unset members are sent as null instead of being dropped, so `target` and `max_depth` must be
  // there.
  EXPECT_EQ(json::parse(sent.body), (json{{"source", {{"type", "function"}, {"id", "main"}}},
                                          {"target", nullptr},
                                          {"workspace_id", testing::kGraphActWs},
                                          {"project_id", testing::kGraphActPj},
                                          {"max_depth", nullptr}}));
  const json structured = structured_of(outcome);
  EXPECT_EQ(structured.at("path"), json::array({"main", "load", "parse"}));
  // A reply from the service is marked as such too, but has no age member because it did not come
  // from the cache.
  EXPECT_EQ(structured.at("served_from"), "primary_server");
  EXPECT_EQ(structured.at("cache_hit"), false);
  EXPECT_FALSE(structured.contains("cache_age_ms"));

  // The normalised reply is what goes to the cache, under "->_any".
  ASSERT_TRUE(layer->wait_for_writes(1));
  // Read after the wait above, so that the check does not run ahead of the write.
  const auto stored = layer->stored(WarmCacheKind::SubgraphSnapshot, call_path_key("main->_any"));
  ASSERT_TRUE(stored.has_value());
  // The stored value has `path` and not the service's `paths`, so a later hit needs no second
  // conversion.
  EXPECT_EQ(stored->at("path").size(), 3u);

  // A target type alone still sends a target, its id null. The type is no
  // part of the key, so the workspace is left out to reach the service.
  arguments.erase("workspace_id");
  arguments["target_type"] = "function";
  arguments["max_depth"] = 4;
  // With no node list in the reply, the count comes from the length: 1 step joins 2 nodes.
  graph->set_response(ge::CALL_PATHS, R"({"shortest_path_length":1})");
  EXPECT_EQ(text_of(call(arguments)), "Found call path with 2 nodes.");
  // The endpoint has now been called twice, and index 1 is the second request.
  const json second = json::parse(graph->requests(ge::CALL_PATHS).at(1).body);
  EXPECT_EQ(second.at("target"), (json{{"type", "function"}, {"id", nullptr}}));
  EXPECT_EQ(second.at("max_depth"), 4);
  // The erased workspace is sent as null; the tool does not fill in another one.
  EXPECT_EQ(second.at("workspace_id"), nullptr);
}

TEST_F(GraphStructuralTest, CallPathHitAnswersFromTheCacheWithItsAge) {
  // Seeds the entry with a lifetime of 300 seconds and an age of 42 ms. The age is what must
  // reappear in the text and in cache_age_ms.
  layer->store(WarmCacheKind::SubgraphSnapshot, call_path_key("main->parse"),
               json{{"path", {"main", "parse"}}}, std::chrono::seconds(300), 42);
  json arguments = scoped("call_path");
  arguments.update({{"source_type", "function"}, {"source_id", "main"}, {"target_id", "parse"}});
  const auto outcome = call(arguments);
  EXPECT_EQ(text_of(outcome),
            "[WARM_CACHE] graph_call_path served from regional cache (age 42ms)\n"
            "Found call path with 2 nodes.");
  const json structured = structured_of(outcome);
  EXPECT_EQ(structured.at("served_from"), "regional_warm_cache");
  EXPECT_EQ(structured.at("cache_hit"), true);
  EXPECT_EQ(structured.at("cache_age_ms"), 42);
  EXPECT_EQ(graph_requests(), 0u);
  // A hit is not written back, which would make an old entry look new. Seeding through store does
  // not count as a write.
  EXPECT_TRUE(layer->writes().empty());
}

TEST_F(GraphStructuralTest, CallPathKeysKeepArrowsInsideIdentifiersApart) {
  // Joined without escaping, both pairs would read a->b->c, and one call could be answered with
  // the other's path. Escaping the identifiers first keeps the joining arrow distinct.
  EXPECT_NE(call_path_cache_key_part("a->b", std::string("c")),
            call_path_cache_key_part("a", std::string("b->c")));
  // Escaping works byte by byte: the space gives %20, the slash %2F and the two UTF-8 bytes of the
  // accented letter %C3%A9. A missing target becomes "_any".
  EXPECT_EQ(call_path_cache_key_part("a b/\xC3\xA9", std::nullopt), "a%20b%2F%C3%A9->_any");

  // Without a project in scope the key says so and the request still goes.
  json arguments = {{"action", "call_path"},
                    {"workspace_id", testing::kGraphActWs},
                    {"source_type", "function"},
                    {"source_id", "main"}};
  EXPECT_TRUE(call(arguments));
  EXPECT_EQ(graph->requests(ge::CALL_PATHS).size(), 1u);
  // Asserted because front() on an empty list is undefined.
  ASSERT_FALSE(layer->lookups().empty());
  // Lookups are recorded as the kind name, a bar and the key. "no_project" keeps calls without a
  // project apart from those that have one.
  EXPECT_EQ(layer->lookups().front(),
            std::string(warm_cache_kind_name(WarmCacheKind::SubgraphSnapshot)) + "|" +
                testing::kGraphActWs + ":no_project:graph_call_path:main->_any");
}

TEST_F(GraphStructuralTest, PathSendsBothNodesAndCountsTheReturnedPath) {
  json arguments = scoped("path");
  // The source is given in braces and upper case, and has to reach the service as the plain
  // lower-case kGraphActNode.
  arguments.update({{"source_node_id", "{9A000000-0000-4000-8000-0000000000C3}"},
                    {"target_node_id", "9a00000000004000800000000000d4"}});
  // A 30-digit id is no UUID.
  EXPECT_EQ(error_of(call(arguments)), "Invalid target_node_id UUID");
  arguments["target_node_id"] = testing::kGraphActNode2;
  arguments["max_depth"] = 3;
  EXPECT_EQ(text_of(call(arguments)), "No path found between the nodes.");
  // Expects a single path request, which also shows that the call refused above did not reach this
  // endpoint.
  const auto sent = only(ge::KNOWLEDGE_PATH);
  EXPECT_EQ(json::parse(sent.body), (json{{"from", testing::kGraphActNode},
                                          {"to", testing::kGraphActNode2},
                                          {"workspace_id", testing::kGraphActWs},
                                          {"project_id", testing::kGraphActPj},
                                          {"max_depth", 3}}));
  graph->set_response(ge::KNOWLEDGE_PATH, R"({"path":["a","b","c"]})");
  EXPECT_EQ(text_of(call(arguments)), "Found path with 3 nodes.");
  // A string under `path` is not a list of nodes, so it reads as no path and its arrow is not
  // parsed.
  graph->set_response(ge::KNOWLEDGE_PATH, R"({"path":"a->b"})");
  EXPECT_EQ(text_of(call(arguments)), "No path found between the nodes.");
}

TEST_F(GraphStructuralTest, DecisionsAskForDecisionRelationsOnly) {
  json arguments = scoped("decisions");
  arguments["node_id"] = testing::kGraphActNode;
  const auto outcome = call(arguments);
  EXPECT_EQ(text_of(outcome), "Decisions retrieved.");
  // Collects the related requests by path, because the fake's record holds other requests of the
  // call as well.
  std::vector<qx::testing::RecordedRequest> related;
  for (const auto& r : fake.requests()) {
    if (r.path == "/api/v1/graph/knowledge/related") related.push_back(r);
  }
  ASSERT_EQ(related.size(), 1u);
  // The same endpoint and body shape as graph_related, with the relation filter fixed to
  // "decision" by the tool.
  EXPECT_EQ(json::parse(related[0].body), (json{{"node_id", testing::kGraphActNode},
                                                {"workspace_id", testing::kGraphActWs},
                                                {"project_id", testing::kGraphActPj},
                                                {"relation_types", {"decision"}},
                                                {"max_depth", nullptr}}));
}

TEST_F(GraphStructuralTest, ContradictionsNeedAUsableNodeAfterTheScope) {
  json arguments = scoped("contradictions");
  arguments["node_id"] = "not-a-node";
  // A malformed id gets the same message as an absent one.
  EXPECT_EQ(error_of(call(arguments)), "node_id is required for contradictions");
  // Only the scope's check of the named project went out.
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].path, std::string("/api/v1/projects/") + testing::kGraphActPj);

  // This id goes into the URL path, so the prefix and the upper case must be gone from the target
  // checked below.
  arguments["node_id"] = "urn:uuid:9A000000-0000-4000-8000-0000000000C3";
  EXPECT_EQ(text_of(call(arguments)), "No contradictions found.");
  const auto sent = only(ge::CONTRADICTIONS);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target,
            std::string("/api/v1/graph/knowledge/contradictions/") + testing::kGraphActNode);
  graph->set_response(ge::CONTRADICTIONS, R"({"contradictions":[{"id":1},{"id":2}]})");
  EXPECT_EQ(text_of(call(arguments)), "Found 2 potential contradictions.");
  // An array reply is passed on whole.
  graph->set_response(ge::CONTRADICTIONS, R"([{"id":1}])");
  // The bare array counts as no contradictions in the text, yet the structured result still hands
  // its element on under `items`.
  const auto odd = call(arguments);
  EXPECT_EQ(text_of(odd), "No contradictions found.");
  EXPECT_EQ(structured_of(odd), (json{{"items", {{{"id", 1}}}}}));
}

TEST_F(GraphStructuralTest, CodeDriftSendsOnlyWhatIsSet) {
  struct Case {
    json extra;
    json body;
  };
  // Unlike call_path, this action drops unset members instead of sending null. A false refresh is
  // treated as unset and also dropped, whereas a negative limit goes out as given.
  const std::vector<Case> cases = {
      {{{"refresh", false}},
       {{"workspace_id", testing::kGraphActWs}, {"project_id", testing::kGraphActPj}}},
      {{{"refresh", true}, {"limit", -3}, {"node_id", testing::kGraphActNode}},
       {{"workspace_id", testing::kGraphActWs},
        {"project_id", testing::kGraphActPj},
        {"refresh", true},
        {"limit", -3},
        {"node_id", testing::kGraphActNode}}},
      // A node that is no UUID is left out, not refused.
      {{{"node_id", "nope"}},
       {{"workspace_id", testing::kGraphActWs}, {"project_id", testing::kGraphActPj}}},
  };
  for (const Case& c : cases) {
    json arguments = scoped("code_drift");
    arguments.update(c.extra);
    EXPECT_TRUE(call(arguments));
    // Requests pile up over the loop, so the last one belongs to the current case.
    const auto all = graph->requests(ge::CODE_DRIFT);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(json::parse(all.back().body), c.body) << c.extra.dump();
  }
  // No fallback to the configured defaults: an unscoped call sends {}.
  EXPECT_TRUE(call({{"action", "code_drift"}}));
  // Compares the raw text, so null members would fail here as well.
  EXPECT_EQ(graph->requests(ge::CODE_DRIFT).back().body, "{}");

  struct Count {
    const char* reply;
    const char* text;
  };
  // The text depends on `count` alone: zero and negative values read as nothing found, and so does
  // a reply that has findings but no count.
  for (const Count& c : std::vector<Count>{
           {R"({"count":4})", "Found 4 stale code reference(s) to retired knowledge."},
           {R"({"count":0})", "No knowledge-code drift found."},
           {R"({"count":-2})", "No knowledge-code drift found."},
           {R"({"findings":[1]})", "No knowledge-code drift found."},
       }) {
    graph->set_response(ge::CODE_DRIFT, c.reply);
    EXPECT_EQ(text_of(call(scoped("code_drift"))), c.text) << c.reply;
  }
}

TEST_F(GraphStructuralTest, UsagesListTwentyEntriesAndCountTheRest) {
  json usages = json::array();
  // The first three entries cover the fallbacks. A missing usage_type reads as "import", a line
  // number sent as a string is left off, and an element that is no object is listed as "unknown".
  usages.push_back({{"file_path", "src/a.tsx"}, {"usage_type", "render"}, {"line_number", 12}});
  usages.push_back({{"file_path", "src/b.tsx"}, {"line_number", "12"}});
  usages.push_back("not an object");
  // Adds 22 entries to the 3 above, which makes 25. Entry number n is f(n-1) from the fourth on,
  // so the twentieth is f19.
  for (int i = 3; i < 25; ++i) usages.push_back({{"file_path", "f" + std::to_string(i)}});
  search->set_response(se::GRAPH_USAGES, json{{"usages", usages}}.dump());
  json arguments = scoped("usages");
  arguments.update({{"target_id", "Button"}});
  const std::string text = text_of(call(arguments));
  EXPECT_TRUE(
      text.starts_with("Found 25 usages of type \"Button\".\n\n"
                       "1. src/a.tsx [render]:12\n"
                       "2. src/b.tsx [import]\n"
                       "3. unknown [import]\n"
                       "4. f3 [import]\n"))
      << text;
  EXPECT_NE(text.find("20. f19 [import]\n"), std::string::npos);
  EXPECT_EQ(text.find("21. "), std::string::npos);
  // 25 entries less the 20 listed leaves 5.
  EXPECT_TRUE(text.ends_with("\n... and 5 more usages\n")) << text;
  const auto bodies = search->bodies(se::GRAPH_USAGES);
  ASSERT_EQ(bodies.size(), 1u);
  // The target type was not given, so the tool chose it from the id: "Button" goes out as "type",
  // as in the heading.
  EXPECT_EQ(bodies[0], (json{{"target_id", "Button"},
                             {"target_type", "type"},
                             {"project_id", testing::kGraphActPj}}));
}

TEST_F(GraphStructuralTest, UsagesTargetTypeAndProject) {
  struct Case {
    json extra;
    const char* type;
  };
  // Without a target_type the tool picks one from the id, and "useThing" gives "component". A
  // given one is mapped regardless of case and outer spaces: " Interface " becomes "type" and
  // "Hook" becomes "function".
  for (const Case& c :
       std::vector<Case>{{{{"target_id", "useThing"}}, "component"},
                         {{{"target_id", "x"}, {"target_type", " Interface "}}, "type"},
                         {{{"target_id", "x"}, {"target_type", "Hook"}}, "function"}}) {
    json arguments = scoped("usages");
    arguments.update(c.extra);
    // Nine characters are enough to show an empty listing while leaving out the rest, which varies
    // with the case.
    EXPECT_EQ(text_of(call(arguments)).substr(0, 9), "Found 0 u");
    EXPECT_EQ(search->bodies(se::GRAPH_USAGES).back().at("target_type"), c.type) << c.extra.dump();
  }
  // The loop has already called this endpoint, so the refusal is checked by an unchanged count and
  // not by zero.
  const auto before = search->call_count(se::GRAPH_USAGES);
  EXPECT_EQ(error_of(call({{"action", "usages"}, {"target_id", "x"}})),
            "project_id is required for usages query");
  EXPECT_EQ(search->call_count(se::GRAPH_USAGES), before);
}

}  // namespace
}  // namespace qx::tools
