// graph_impact against the fake service: the body (target kind folded,
// change and element defaults), the summary and its lists, the origin
// marks, and replies of shapes the tool does not expect.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/graph/graph_fixture.hpp"
#include "mcp-tools/domains/graph/graph_impact.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace ep = qx::testing::search_endpoint;

constexpr const char* kImpactPath = "/api/v1/graph/impact-analysis";

class GraphImpactToolTest : public testing::GraphToolFixture {
 protected:
  // Builds a new impact tool for each call and runs it under the user scope unless told otherwise.
  ToolOutcome call(json arguments, bool with_user_scope = true) {
    return run(make_graph_impact_tool(handles()), std::move(arguments), with_user_scope);
  }
};

// The first call has blanks around "Loader". They are kept in every copy of the id, and the kind
// stays null because the text begins with a blank and not with a capital. Without the blanks, the
// first case of the table gives "type".
TEST_F(GraphImpactToolTest, TheBodyFoldsTheTargetAndFillsTheDefaults) {
  ASSERT_TRUE(call({{"target_id", " Loader "}, {"workspace_id", testing::kGraphWorkspace}}));
  EXPECT_EQ(sent_body(kImpactPath),
            (json{{"change_type", "modify_signature"}, {"target_id", " Loader "},
                  {"element_name", " Loader "}, {"workspace_id", testing::kGraphWorkspace},
                  {"project_id", nullptr}, {"target", {{"id", " Loader "}, {"type", nullptr}}}}));

  struct Case {
    json arguments;
    json target_type;
  };
  // Without a target_type, a leading ASCII capital suggests a type; a small letter, a digit or "É"
  // leaves the kind null. A given kind is trimmed and lower-cased, then folded where it is known:
  // METHOD becomes function. An unknown one such as " Widget " is passed on as "widget".
  const std::vector<Case> cases = {
      {{{"target_id", "Loader"}}, "type"},
      {{{"target_id", "loader"}}, nullptr},
      {{{"target_id", "1loader"}}, nullptr},
      {{{"target_id", "Élan"}}, nullptr},
      {{{"target_id", "x"}, {"target_type", " Class "}}, "type"},
      {{{"target_id", "x"}, {"target_type", "METHOD"}}, "function"},
      {{{"target_id", "x"}, {"target_type", "PATH"}}, "module"},
      {{{"target_id", "x"}, {"target_type", "const"}}, "variable"},
      {{{"target_id", "x"}, {"target_type", "component"}}, "component"},
      {{{"target_id", "x"}, {"target_type", " Widget "}}, "widget"},
  };
  for (const Case& c : cases) {
    fake.clear_requests();
    ASSERT_TRUE(call(c.arguments)) << c.arguments;
    EXPECT_EQ(sent_body(kImpactPath).at("target").at("type"), c.target_type) << c.arguments;
  }

  fake.clear_requests();
  // Defaults fill in for absent members only, so an empty element_name is sent as it is and not
  // replaced by the target id.
  ASSERT_TRUE(call({{"target_id", "x"}, {"change_type", "delete"}, {"element_name", ""}}));
  const json body = sent_body(kImpactPath);
  EXPECT_EQ(body.at("change_type"), "delete");
  EXPECT_EQ(body.at("element_name"), "");
}

// The last refusal differs from that of a bad workspace: "p q" could be a project name, but with
// no workspace there is nothing to look it up in, and the message says so.
TEST_F(GraphImpactToolTest, RefusalsSendNothing) {
  EXPECT_EQ(refusal_of(call({{"target_id", "  "}})), "target_id is required");
  EXPECT_EQ(refusal_of(call({{"target_type", "module"}})), "missing field `target_id`");
  EXPECT_EQ(refusal_of(call({{"target_id", "x"}, {"project_id", "p q"}})),
            "Invalid project_id UUID: p q. workspace_id must be resolved before a project name "
            "can be looked up.");
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(GraphImpactToolTest, TheSummaryListsTenOfEach) {
  json functions = json::array();
  for (int i = 1; i <= 12; ++i) functions.push_back("f" + std::to_string(i));
  // The inner braces hold a string and a number, which nlohmann reads as an array of two and not
  // as an object. The 9 is there to be an entry without a name.
  search->set_response(ep::GRAPH_IMPACT_ANALYSIS,
                       json{{"risk_level", "high"},
                            {"directly_affected", 4},
                            {"affected_modules", {"src/a.rs", 9}},
                            {"affected_functions", functions}}
                           .dump());
  const auto result = call({{"target_id", "src/a.rs"}});
  ASSERT_TRUE(result);
  std::string expected =
      "Impact analysis for \"src/a.rs\":\nRisk level: high\ndirectly affected: 4\n"
      "affected modules: 2\naffected functions: 12\n\n"
      "Affected modules:\n1. src/a.rs\n2. Unknown\n"
      "\nAffected functions:\n";
  // Twelve functions are counted in the summary but ten are printed, and no line tells of the
  // other two, unlike in the dependencies listing. The module that is a number still counts and is
  // shown as Unknown.
  for (int i = 1; i <= 10; ++i) expected += std::to_string(i) + ". f" + std::to_string(i) + "\n";
  EXPECT_EQ(text_of(*result), expected);
  const json structured = structured_of(*result);
  // A reply fresh from the service is marked as such and has no cache age. The ten-entry limit
  // does not reach the structured copy, which keeps all twelve.
  EXPECT_EQ(structured.at("served_from"), "primary_server");
  EXPECT_EQ(structured.at("cache_hit"), false);
  EXPECT_FALSE(structured.contains("cache_age_ms"));
  EXPECT_EQ(structured.at("affected_functions").size(), 12u);
}

TEST_F(GraphImpactToolTest, RepliesOfOtherShapesNeverFail) {
  // A count has to be a non-negative whole number: -1, 2.5 and the text "3" all read as 0. A risk
  // level that is no text, or is missing, becomes "unknown", and the string "f" in place of a list
  // counts as no functions. Empty lists leave out their headings.
  const std::vector<const char*> odd_counts = {
      R"({"directly_affected":-1,"affected_modules":[],"risk_level":3})",
      R"({"directly_affected":2.5,"affected_functions":"f"})",
      R"({"directly_affected":"3"})",
  };
  for (const char* reply : odd_counts) {
    search->set_response(ep::GRAPH_IMPACT_ANALYSIS, reply);
    const auto result = call({{"target_id", "t"}});
    ASSERT_TRUE(result) << reply;
    EXPECT_EQ(text_of(*result),
              "Impact analysis for \"t\":\nRisk level: unknown\ndirectly affected: 0\n"
              "affected modules: 0\naffected functions: 0\n\n")
        << reply;
  }
  search->set_response(ep::GRAPH_IMPACT_ANALYSIS, R"(["a"])");
  const auto result = call({{"target_id", "t"}});
  ASSERT_TRUE(result);
  // An array is wrapped under `items`, and the exact match shows that it gets no origin marks.
  EXPECT_EQ(structured_of(*result), json::parse(R"({"items":["a"]})"));
}

}  // namespace
}  // namespace qx::tools
