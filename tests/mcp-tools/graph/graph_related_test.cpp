// graph_related against the fake service: the node in every UUID form, the
// body with its nulls, the listing and its cap, odd replies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/graph/graph_fixture.hpp"
#include "mcp-tools/domains/graph/graph_related.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Shared by the route and the body checks, so that both name the same endpoint.
constexpr const char* kRelatedPath = "/api/v1/graph/knowledge/related";

// Each call builds a fresh tool from handles(), so no state in a tool object carries over between
// two calls of one test. `answer` sets the service's next reply, and `nodes` supplies listings of
// a chosen length.
class GraphRelatedToolTest : public testing::GraphToolFixture {
 protected:
  // A user scope is supplied unless a test opts out.
  ToolOutcome call(json arguments, bool with_user_scope = true) {
    return run(make_graph_related_tool(handles()), std::move(arguments), with_user_scope);
  }
  void answer(const json& reply) {
    // Routing the same path again replaces the earlier reply, which lets one test try several
    // replies in turn.
    fake.route("POST", kRelatedPath, qx::testing::replies::json(reply.dump()));
  }
  static json nodes(std::size_t n) {
    json out = json::array();
    // Counts from 1 so that a node's name matches its number in the listing: nodes(2) gives n1 and
    // n2.
    for (std::size_t i = 1; i <= n; ++i) {
      const std::string k = std::to_string(i);
      out.push_back({{"name", "n" + k}, {"kind", "function"}, {"path", "src/n" + k + ".rs"}});
    }
    return out;
  }
};

TEST_F(GraphRelatedToolTest, EveryUuidFormIsSentInItsOneForm) {
  // Upper case, braces, the urn prefix and the form without hyphens all name one id.
  const std::vector<std::string> forms = {
      "A1B2C3D4-E5F6-4789-8ABC-DEF012345678", "{a1b2c3d4-e5f6-4789-8abc-def012345678}",
      "urn:uuid:a1b2c3d4-e5f6-4789-8abc-def012345678", "a1b2c3d4e5f647898abcdef012345678"};
  for (const std::string& form : forms) {
    // Drops the previous form's request, so the body read below belongs to this one.
    fake.clear_requests();
    const auto result = call({{"node_id", form}});
    ASSERT_TRUE(result) << form;
    // The id goes out in lower case with hyphens. The other four members are present as null even
    // though the call did not name them.
    EXPECT_EQ(sent_body(kRelatedPath),
              (json{{"node_id", testing::kGraphNode}, {"workspace_id", nullptr},
                    {"project_id", nullptr}, {"relation_types", nullptr}, {"max_depth", nullptr}}))
        << form;
    // The header repeats what the agent sent.
    EXPECT_EQ(text_of(*result),
              "Found 0 related nodes and 0 connections for node " + form + ".\n\n");
  }
}

TEST_F(GraphRelatedToolTest, FiltersAndDepthGoOutUnchanged) {
  // "CALLS" and "calls" both go out, with case, spaces and order kept. Any folding of relation
  // names belongs to the cache key, not to the request.
  ASSERT_TRUE(call({{"node_id", testing::kGraphNode}, {"workspace_id", testing::kGraphWorkspace},
                    {"project_id", testing::kGraphProject}, {"max_depth", -3},
                    {"relation_types", {"CALLS", " imports ", "calls"}}}));
  EXPECT_EQ(sent_body(kRelatedPath),
            (json{{"node_id", testing::kGraphNode}, {"workspace_id", testing::kGraphWorkspace},
                  {"project_id", testing::kGraphProject},
                  {"relation_types", {"CALLS", " imports ", "calls"}}, {"max_depth", -3}}));
  fake.clear_requests();
  // An empty list stays an empty list in the body and is not turned into the null that an omitted
  // one gives.
  ASSERT_TRUE(call({{"node_id", testing::kGraphNode}, {"relation_types", json::array()}}));
  EXPECT_EQ(sent_body(kRelatedPath).at("relation_types"), json::array());
}

TEST_F(GraphRelatedToolTest, RefusalsSendNothing) {
  struct Case {
    json arguments;
    const char* refusal;
  };
  // The first two rows decode well and fail the UUID check; the last two already fail at decoding,
  // with the reader's own words.
  const std::vector<Case> cases = {
      {{{"node_id", "not-a-node"}}, "node_id must be a valid UUID"},
      {{{"node_id", ""}}, "node_id must be a valid UUID"},
      {{{"node_id", testing::kGraphNode}, {"relation_types", "calls,imports"}},
       "invalid type: string \"calls,imports\", expected a sequence"},
      {{{"node_id", testing::kGraphNode}, {"max_depth", 2.5}},
       "invalid type: floating point `2.5`, expected i64"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_of(call(c.arguments)), c.refusal) << c.arguments;
  // Read after the loop, so one count covers all four refusals.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(GraphRelatedToolTest, TheListingStopsAtTen) {
  // The edges are bare numbers because the tool takes just their count from the array.
  answer({{"nodes", nodes(12)}, {"edges", json::array({1, 2, 3})}});
  auto result = call({{"node_id", testing::kGraphNode}});
  ASSERT_TRUE(result);
  std::string expected = "Found 12 related nodes and 3 connections for node " +
                         std::string(testing::kGraphNode) + ".\n\n";
  for (int i = 1; i <= 10; ++i) {
    const std::string k = std::to_string(i);
    expected += k + ". n" + k + " [function]\n   src/n" + k + ".rs\n";
  }
  // 12 nodes less the 10 listed leaves 2.
  expected += "\n... and 2 more nodes\n";
  EXPECT_EQ(text_of(*result), expected);
  // The cap applies to the text alone; the structured result keeps all 12 nodes.
  EXPECT_EQ(structured_of(*result).at("nodes").size(), 12u);

  // Exactly ten is the boundary: the tenth is still listed and the closing line must not appear.
  // This reply also has no edges member.
  answer({{"nodes", nodes(10)}});
  result = call({{"node_id", testing::kGraphNode}});
  ASSERT_TRUE(result);
  EXPECT_EQ(text_of(*result).find("more nodes"), std::string::npos);
  EXPECT_NE(text_of(*result).find("10. n10 [function]\n   src/n10.rs\n"), std::string::npos);
}

TEST_F(GraphRelatedToolTest, RepliesOfOtherShapesNeverFail) {
  // A missing name or an element that is no object reads as "Unknown", and a kind that is no
  // string leaves the brackets empty. `edges` is text here and counts as 0, not as its length.
  answer({{"nodes", json::array({{{"kind", 4}, {"path", "p"}}, "text", {{"name", "x"}}})},
          {"edges", "many"}});
  auto result = call({{"node_id", testing::kGraphNode}});
  ASSERT_TRUE(result);
  EXPECT_EQ(text_of(*result), "Found 3 related nodes and 0 connections for node " +
                                  std::string(testing::kGraphNode) +
                                  ".\n\n1. Unknown []\n   p\n2. Unknown []\n   \n3. x []\n   \n");

  answer(json::array({{{"name", "a"}}}));
  result = call({{"node_id", testing::kGraphNode}});
  ASSERT_TRUE(result);
  EXPECT_EQ(text_of(*result), "Found 0 related nodes and 0 connections for node " +
                                  std::string(testing::kGraphNode) + ".\n\n");
  // A bare array is wrapped under `items`, since the structured result is an object. The text
  // counts nothing from it, because there is no `nodes` member.
  EXPECT_EQ(structured_of(*result), json::parse(R"({"items":[{"name":"a"}]})"));
}

}  // namespace
}  // namespace qx::tools
