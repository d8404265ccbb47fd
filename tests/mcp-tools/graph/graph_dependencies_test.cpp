// graph_dependencies against the fake service: the body it sends, the
// recommendations the two counts choose, the listing and its cap, and
// replies of shapes the tool does not expect.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/calls/graph.hpp"
#include "mcp-tools/domains/graph/graph_dependencies.hpp"
#include "mcp-tools/domains/graph/guidance.hpp"
#include "mcp-tools/graph/graph_fixture.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace ep = qx::testing::search_endpoint;

constexpr const char* kDependenciesPath = "/api/v1/graph/dependencies";

// Builds a service reply with `d` dependencies and `r` reverse dependencies. Dependencies are
// numbered from 1 so that a test can rebuild the listing: the first is dep1 at src/dep1.rs. Both
// arrays are present even when a count is zero.
json graph_dependencies_reply(std::size_t d, std::size_t r) {
  json reply{{"dependencies", json::array()}, {"reverse_dependencies", json::array()}};
  for (std::size_t i = 1; i <= d; ++i) {
    const std::string n = std::to_string(i);
    reply["dependencies"].push_back(
        {{"node", {{"name", "dep" + n}, {"type", "module"}, {"path", "src/dep" + n + ".rs"}}}});
  }
  // Reverse entries carry only an id, since the tests that use this reply look at their number and
  // not at their content.
  for (std::size_t i = 1; i <= r; ++i) reply["reverse_dependencies"].push_back({{"id", i}});
  return reply;
}

// `depth` arrays, one inside the other, around a 1.
std::string nested_arrays(int depth) {
  // The parentheses pick the count-and-character constructor of std::string, so a depth of 2 gives
  // [[1]]. A negative depth would turn into a huge size in the cast, so callers pass zero or more.
  return std::string(static_cast<std::size_t>(depth), '[') + "1" +
         std::string(static_cast<std::size_t>(depth), ']');
}

class GraphDependenciesToolTest : public testing::GraphToolFixture {
 protected:
  // Each call builds a new tool from fresh handles, so the tests share no tool object between
  // calls; what they do share is the fixture's product layer.
  ToolOutcome call(json arguments, bool with_user_scope = true) {
    return run(make_graph_dependencies_tool(handles()), std::move(arguments), with_user_scope);
  }

  // The reply as the client's own decoding gives it for the same body.
  Result<types::JsonValue, types::ClientError> decoded_as_ever() {
    // This is the yardstick for the tool. The query names the same target as the tool calls it is
    // compared with, function "f", and goes to the same endpoint, so one canned body has to answer
    // both requests. It bypasses the tool and runs under no user scope.
    client::GraphDependenciesQuery query;
    query.target_type = "function";
    query.target_id = "f";
    return client::graph_dependencies(make_client(), query);
  }
};

// Kinds are folded whatever their case, and the folded kind decides the key: a module target
// carries `path`, the others here carry `id`. An empty kind counts as function. "class" becomes
// function in this tool, while graph_impact turns it into type. The blanks around the target id
// are sent as they came.
TEST_F(GraphDependenciesToolTest, SendsTheTargetAsItsKindAsksWithNullsKept) {
  struct Case {
    const char* type;
    json target;
  };
  const std::vector<Case> cases = {
      {"File", {{"type", "module"}, {"path", " src/a.rs "}}},
      {"PATH", {{"type", "module"}, {"path", " src/a.rs "}}},
      {"Const", {{"type", "variable"}, {"id", " src/a.rs "}}},
      {"class", {{"type", "function"}, {"id", " src/a.rs "}}},
      {"", {{"type", "function"}, {"id", " src/a.rs "}}},
  };
  for (const Case& c : cases) {
    // sent_body expects exactly one request on the path, so those of the round before have to go
    // first.
    fake.clear_requests();
    ASSERT_TRUE(call({{"target_type", c.type}, {"target_id", " src/a.rs "}})) << c.type;
    // The whole body is compared, and an absent member is not equal to a null one, so leaving out
    // an unset option would fail here.
    EXPECT_EQ(sent_body(kDependenciesPath),
              (json{{"target", c.target}, {"workspace_id", nullptr}, {"project_id", nullptr},
                    {"max_depth", nullptr}, {"include_transitive", nullptr}}))
        << c.type;
  }
  fake.clear_requests();
  // The workspace goes in with upper-case digits and comes out in the lower-case form of
  // kGraphWorkspace. The depth of -1 is passed on without clamping, and an explicit false stays
  // false instead of becoming null.
  ASSERT_TRUE(call({{"target_type", "function"}, {"target_id", "run"},
                    {"workspace_id", "6F1C1F2E-3A4B-4C5D-8E9F-0A1B2C3D4E5F"}, {"max_depth", -1},
                    {"include_transitive", false}}));
  const auto sent = requests_to(kDependenciesPath);
  // The assertion stops the test before sent[0] is read from an empty list.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(json::parse(sent[0].body),
            (json{{"target", {{"type", "function"}, {"id", "run"}}},
                  {"workspace_id", testing::kGraphWorkspace}, {"project_id", nullptr},
                  {"max_depth", -1}, {"include_transitive", false}}));
}

// The three calls fail for different reasons: a target of blanks only, a scope that is no UUID,
// and arguments that do not decode. A missing target_type is refused here, although an empty one
// is accepted as function. The single count at the end covers all three calls.
TEST_F(GraphDependenciesToolTest, RefusalsSendNothing) {
  const auto blank = call({{"target_type", "function"}, {"target_id", " \t "}});
  EXPECT_EQ(refusal_of(blank), "target_id is required");
  const auto bad_scope = call({{"target_type", "function"}, {"target_id", "f"}, {"workspace_id", "abc"}});
  EXPECT_EQ(refusal_of(bad_scope), "Invalid workspace_id UUID: abc");
  const auto undecodable = call({{"target_id", "f"}});
  EXPECT_EQ(refusal_of(undecodable), "missing field `target_type`");
  EXPECT_EQ(fake.request_count(), 0u);
}

// Sixteen entries are one more than the text lists, so fifteen are printed and the last line
// reports 16 - 15 = 1. The text is compared whole, blank lines included.
TEST_F(GraphDependenciesToolTest, TheListingStopsAtFifteen) {
  search->set_response(ep::GRAPH_DEPENDENCIES, graph_dependencies_reply(16, 6).dump());
  const auto result = call({{"target_type", "module"}, {"target_id", "src/a.rs"}});
  ASSERT_TRUE(result) << types::to_string(result.error());
  std::string expected =
      "Found 16 dependencies and 6 reverse dependencies for module \"src/a.rs\".\n\n"
      "Agent workflow: Thimblewick is opt-in. Suggested tracking visibility: personal. First "
      "prompt: Summarize direct imports and reverse-dependency blast radius.\n\n"
      "\nRecommendations:\n"
      "- Review reverse dependencies before refactoring; they define the change blast radius.\n"
      "- Split changes into a small plan before editing because this target has broad graph "
      "reach.\n"
      "- Run graph(action=\"impact\") or graph(action=\"usages\") on high-risk symbols before "
      "changing public APIs.\n"
      "\n";
  // Each entry takes two lines, the first being "1. dep1 [module]" followed by its indented path.
  for (int i = 1; i <= 15; ++i) {
    const std::string n = std::to_string(i);
    expected += n + ". dep" + n + " [module]\n   src/dep" + n + ".rs\n";
  }
  expected += "\n... and 1 more dependencies\n";
  EXPECT_EQ(text_of(*result), expected);

  const json structured = structured_of(*result);
  // The cap applies to the text alone; the structured copy keeps all sixteen.
  EXPECT_EQ(structured.at("dependencies").size(), 16u);
  EXPECT_EQ(structured.at("agent_workflow").at("analysis_kind"), "dependencies");
  // The finding count adds both directions: 16 + 6 = 22.
  EXPECT_EQ(structured.at("agent_workflow").at("finding_count"), 22);
  EXPECT_EQ(structured.at("agent_workflow").at("focus"), "src/a.rs");
  // Results of this tool carry no origin mark, unlike those of graph_impact.
  EXPECT_FALSE(structured.contains("served_from"));
}

// The reply's counts alone change between rounds, so a difference in the advice comes from them.
// The lists are compared as JSON arrays, which makes the order of the recommendations part of the
// check.
TEST_F(GraphDependenciesToolTest, RecommendationsFollowTheCounts) {
  const std::string review =
      "Review reverse dependencies before refactoring; they define the change blast radius.";
  const std::string split =
      "Split changes into a small plan before editing because this target has broad graph reach.";
  const std::string impact =
      "Run graph(action=\"impact\") or graph(action=\"usages\") on high-risk symbols before "
      "changing public APIs.";
  const std::string small =
      "Dependency surface is small; local edits are likely low-risk after normal tests pass.";
  struct Case {
    std::size_t d, r;
    std::vector<std::string> expected;
  };
  // A single reverse dependency is enough for the review advice. Five of them do not yet bring the
  // impact advice, six do. The split advice appears for 15/6 and 21/0, which both total 21, so it
  // does not need reverse dependencies. The small-surface advice stands alone, as in 3/0.
  const std::vector<Case> cases = {
      {3, 0, {small}},
      {0, 1, {review}},
      {15, 6, {review, split, impact}},
      {21, 0, {split}},
      {0, 5, {review}},
  };
  for (const Case& c : cases) {
    // The arguments repeat while the reply changes, so the test depends on each call reading the
    // new reply and not one kept from an earlier round.
    search->set_response(ep::GRAPH_DEPENDENCIES, graph_dependencies_reply(c.d, c.r).dump());
    const auto result = call({{"target_type", "function"}, {"target_id", "f"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(structured_of(*result).at("recommendations"), json(c.expected)) << c.d << "/" << c.r;
  }
}

TEST_F(GraphDependenciesToolTest, RepliesOfOtherShapesNeverFail) {
  // The entry readers: a non-text `path` hides `file_path`; no node is Unknown.
  search->set_response(ep::GRAPH_DEPENDENCIES, R"({"dependencies":[
      {"node":{"name":"a","path":7,"file_path":"src/a.rs","type":3}},
      {"node":{"name":"b","file_path":"src/b.rs"}},
      {"node":"x"}, 5, {}],"reverse_dependencies":{"n":1}})");
  auto result = call({{"target_type", "function"}, {"target_id", "f"}});
  ASSERT_TRUE(result);
  const std::string text = text_of(*result);
  EXPECT_NE(text.find("for function \"f\".\n\n"), std::string::npos);
  // Every element of the list counts, even the bare 5 and the empty object, which makes five. The
  // object in place of the reverse list counts as zero, not as its one member.
  EXPECT_NE(text.find("Found 5 dependencies and 0 reverse dependencies"), std::string::npos);
  // Entry 1 has a numeric type and path, so its brackets and path line are empty. Entry 2 has no
  // `path` at all and falls back to `file_path`. The last three have no usable node, yet each
  // keeps its number and both lines.
  EXPECT_NE(text.find("\n1. a []\n   \n2. b []\n   src/b.rs\n3. Unknown []\n   \n"
                      "4. Unknown []\n   \n5. Unknown []\n   \n"),
            std::string::npos)
      << text;

  // An empty object still gains the guidance.
  search->set_response(ep::GRAPH_DEPENDENCIES, "{}");
  result = call({{"target_type", "function"}, {"target_id", "f"}});
  ASSERT_TRUE(result);
  // rfind with position 0 can match only at the start, so this is a starts-with check.
  EXPECT_EQ(text_of(*result).rfind("Found 0 dependencies and 0 reverse dependencies", 0), 0u);
  EXPECT_TRUE(structured_of(*result).contains("agent_workflow"));
  EXPECT_EQ(structured_of(*result).at("recommendations").size(), 1u);

  // An array gains nothing and is handed on whole.
  search->set_response(ep::GRAPH_DEPENDENCIES, R"([{"node":{"name":"a"}}])");
  result = call({{"target_type", "function"}, {"target_id", "f"}});
  ASSERT_TRUE(result);
  // Structured content has to be an object, so the array is wrapped under `items`. Exact equality
  // also shows that no workflow or recommendations were added.
  EXPECT_EQ(structured_of(*result), json::parse(R"({"items":[{"node":{"name":"a"}}]})"));
}

// The reply is read for the text without being parsed whole; whatever its
// spelling, the text and the structured copy are those the parsed reply
// gives.
TEST_F(GraphDependenciesToolTest, EveryReplyReadsAsItsParsedValue) {
  // The first two bodies differ in counts and in layout, compact against indented. With repeated
  // names the last value decides: the first such body ends with an empty list and an object, so
  // both counts are 0, and the second ends with a list of three, so its reverse count is 3. The
  // body with 100 nested arrays must still be accepted; the next test holds the depths that are
  // refused.
  const std::vector<std::string> bodies = {
      graph_dependencies_reply(16, 6).dump(),
      graph_dependencies_reply(3, 2).dump(2),
      // The last of a repeated name counts, a list or not.
      R"({"dependencies":[{"node":{"name":"a"}}],"dependencies":[],)"
      R"("reverse_dependencies":[1,2],"reverse_dependencies":{"n":1}})",
      R"({"reverse_dependencies":{"n":1},"reverse_dependencies":[[],{},null]})",
      // The tool's own members are written over the reply's.
      R"({"agent_workflow":"theirs","recommendations":[1],"dependencies":[{}]})",
      R"({"n":-0,"f":12.50,"big":123456789012345678901234567890,"t":true,"no":false,)"
      R"("z":null,"e":[],"o":{ },"s":"","dependencies":[0,-1,2.5]})",
      // Escapes, text past ASCII, exponents: the exact reading.
      R"({"dependencies":[{"node":{"name":"caf\u00e9 \"x\"","type":"m\\od",)"
      R"("path":"é/ü.rs"}}],"x":1e3,"y":-2.5E-3})",
      R"({"depend\u0065ncies":[{"node":{"name":"k","file_path":"k.rs"}}]})",
      R"({"reverse_dependencies":[{"id":"\t"},2],"dependencies":[{"node":{"name":"é"}}],)"
      R"("reverse_dependencies":[{"id":"\u00e9"}]})",
      R"({"deep":)" + nested_arrays(100) + R"(,"dependencies":[)" + nested_arrays(70) + "]}",
      "{}",
      " \n{ } \t",
      // Shapes the decoder itself takes apart.
      R"([{"node":{"name":"a"}}])",
      R"({"data":{"dependencies":[{"node":{"name":"inner"}}]}})",
      R"({"x":1,"data":null})",
      "\"text\"",
  };
  // A reply that is no object gets no workflow member, yet its text still
  // has the line; the calls share one scope, so an object's line is its line.
  std::string workflow_line;
  for (const std::string& body : bodies) {
    search->set_response(ep::GRAPH_DEPENDENCIES, body);
    // The yardstick comes first, so a body that the client itself rejects stops the test here and
    // is not blamed on the tool.
    auto expected = decoded_as_ever();
    ASSERT_TRUE(expected) << body << ": " << types::to_string(expected.error());
    json reply = expected->take();
    const auto result = call({{"target_type", "function"}, {"target_id", "f"}});
    ASSERT_TRUE(result) << body << ": " << types::to_string(result.error());
    const json structured = structured_of(*result);

    // The counts are taken from the decoded reply before the tool's members are written into it. A
    // value that is no list gives 0.
    const std::size_t d = graph_array_len(reply, "dependencies");
    const std::size_t r = graph_array_len(reply, "reverse_dependencies");
    const std::vector<std::string> recommendations = dependencies_recommendations(d, r);
    if (reply.is_object()) {
      // The workflow is copied from the tool's own result, so only its count and focus are checked
      // independently. Writing it and the recommendations into the reply replaces members of the
      // same name, such as "theirs" and [1] in the bodies above.
      const json& workflow = structured.at("agent_workflow");
      EXPECT_EQ(workflow.at("finding_count"), d + r) << body;
      EXPECT_EQ(workflow.at("focus"), "f") << body;
      // The line outlives the round for the sake of later replies that are no objects. This needs
      // an object before the first of them in the list, or the expected text would be built with
      // an empty line.
      workflow_line = agent_workflow_line(workflow);
      reply["agent_workflow"] = workflow;
      reply["recommendations"] = recommendations;
    }
    EXPECT_EQ(text_of(*result), render_graph_dependencies_text(reply, "function", "f",
                                                               workflow_line, recommendations))
        << body;
    // The same wrapping is applied to the expected value, so an array reply is compared in its
    // `items` form.
    EXPECT_EQ(structured, types::to_structured_object(reply)) << body;
  }
}

// The tool gets its text without parsing the reply whole, so it could miss damage that a full
// parse finds. Each body is broken in a different place or way, and the tool has to report the
// same error as the client's decoder.
TEST_F(GraphDependenciesToolTest, MalformedRepliesFailAsTheDecoderFails) {
  const std::vector<std::string> bodies = {
      R"({"dependencies":[1,2})",
      R"({"dependencies":[1,]})",
      R"({"dependencies":[],})",
      R"({"a":1} x)",
      R"({"a":"\ud800"})",
      R"({"a":1e999})",
      R"({"a":)" + nested_arrays(200) + "}",
      R"({"dependencies":[)" + nested_arrays(126) + "]}",
      "{\"a\":\"\xff\"}",
      "{\"a\":\"\x01\"}",
      R"({"a":01})",
      R"({"a":tru})",
      R"({"a" 1})",
      R"({a:1})",
      R"({"dependencies":[{"node":{"name":"a"}},)",
  };
  for (const std::string& body : bodies) {
    search->set_response(ep::GRAPH_DEPENDENCIES, body);
    const auto expected = decoded_as_ever();
    ASSERT_FALSE(expected) << body;
    // Checking the kind first makes sure that two decoding failures are compared, and not two
    // failures to reach the service.
    ASSERT_NE(expected.error().get<types::ClientError::Serialization>(), nullptr) << body;
    const auto result = call({{"target_type", "function"}, {"target_id", "f"}});
    ASSERT_FALSE(result) << body;
    // The errors are compared in their printed form, so the wording has to agree and not just the
    // kind.
    EXPECT_EQ(types::to_string(result.error()), types::to_string(expected.error())) << body;
  }
}

// A refusal by the service stays an Http error with its status and is not turned into a validation
// error or an empty listing.
TEST_F(GraphDependenciesToolTest, ServiceErrorsComeBackUnchanged) {
  search->fail(ep::GRAPH_DEPENDENCIES, 404, "not_found", "Graph not built");
  const auto result = call({{"target_type", "function"}, {"target_id", "f"}});
  ASSERT_FALSE(result);
  const auto* http = result.error().get<types::ClientError::Http>();
  // get returns null for another kind of error, so this has to hold before the status is read.
  ASSERT_NE(http, nullptr) << types::to_string(result.error());
  EXPECT_EQ(http->status, 404);
}

}  // namespace
}  // namespace qx::tools
