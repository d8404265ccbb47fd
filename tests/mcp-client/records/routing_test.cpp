/*
 * Checks the decoding of project routing candidates, taken as a list, and of the checkout scope
 * status. The table rows go through check(), which compares the outcomes of the text and the value
 * decoder with the expected one. The tests after the table read decoded structs directly, to look
 * at the map in which a scope keeps unknown members and at the precision of a score.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/records/routing.hpp"
#include "records_support.hpp"

namespace qx::client {
namespace {

using testing::Case;

const std::string kP = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string kW = "0e0f4a7b-5d43-4c3b-9a8e-3f2f0f2c9b11";

class RoutingTable : public ::testing::TestWithParam<Case> {};
TEST_P(RoutingTable, BothForms) { testing::check(GetParam()); }

// A missing score is 0.0, but a null one is an error. As an array a candidate has eight slots, of
// which the last two, score and match_reasons, may be left out: six values pass, five do not. A
// repeated name fails in the text form, at column 19 for `[{"score":1,"score":2}]`, where the
// second name ends; the value form sees a parsed object that kept only the later value, 2.0. A
// scope cannot be an array, and its unknown members are written after the known ones.
const Case kRoutingCases[] = {
    // Candidates
    {"empty list", QX_FORMS(std::vector<ProjectRoutingCandidate>), "[]", "ok []"},
    {"project and score", QX_FORMS(std::vector<ProjectRoutingCandidate>),
     R"([{"project_id":")" + kP + R"(","score":3}])",
     R"(ok [{"project_id":")" + kP + R"(","score":3.0}])"},
    {"nulls are absent", QX_FORMS(std::vector<ProjectRoutingCandidate>),
     R"([{"project_id":")" + kP + R"(","project_name":null,"workspace_id":null,"score":3}])",
     R"(ok [{"project_id":")" + kP + R"(","score":3.0}])"},
    {"every field, order kept", QX_FORMS(std::vector<ProjectRoutingCandidate>),
     R"([{"match_reasons":["remote","path"],"score":0.5,"repository_url":"u","path":"/p",)"
     R"("project_name":"P","workspace_name":"W","workspace_id":")" +
         kW + R"(","project_id":")" + kP + R"("},{}])",
     R"(ok [{"project_id":")" + kP + R"(","workspace_id":")" + kW +
         R"(","workspace_name":"W","project_name":"P","path":"/p","repository_url":"u",)"
         R"("score":0.5,"match_reasons":["remote","path"]},{"score":0.0}])"},
    {"score null", QX_FORMS(std::vector<ProjectRoutingCandidate>), R"([{"score":null}])",
     "invalid type: null, expected f32"},
    {"score as a string", QX_FORMS(std::vector<ProjectRoutingCandidate>), R"([{"score":"0.9"}])",
     "invalid type: string \"0.9\", expected f32"},
    {"reasons null", QX_FORMS(std::vector<ProjectRoutingCandidate>), R"([{"match_reasons":null}])",
     "invalid type: null, expected a sequence"},
    {"reasons with a number", QX_FORMS(std::vector<ProjectRoutingCandidate>),
     R"([{"match_reasons":["a",7]}])", "invalid type: integer `7`, expected a string"},
    {"project id a number", QX_FORMS(std::vector<ProjectRoutingCandidate>), R"([{"project_id":1}])",
     "invalid type: integer `1`, expected a formatted UUID string"},
    {"score twice", QX_FORMS(std::vector<ProjectRoutingCandidate>), R"([{"score":1,"score":2}])",
     R"(ok [{"score":2.0}])", "duplicate field `score` at line 1 column 19"},
    {"array of six nulls", QX_FORMS(std::vector<ProjectRoutingCandidate>),
     "[[null,null,null,null,null,null]]", R"(ok [{"score":0.0}])"},
    {"array of seven", QX_FORMS(std::vector<ProjectRoutingCandidate>),
     "[[null,null,null,null,null,null,2]]", R"(ok [{"score":2.0}])"},
    {"array of eight", QX_FORMS(std::vector<ProjectRoutingCandidate>),
     R"([[null,null,"W",null,null,null,1.5,["x"]]])",
     R"(ok [{"workspace_name":"W","score":1.5,"match_reasons":["x"]}])"},
    {"array of five", QX_FORMS(std::vector<ProjectRoutingCandidate>),
     "[[null,null,null,null,null]]",
     "invalid length 5, expected struct ProjectRoutingCandidate with 8 elements"},
    {"array of nine", QX_FORMS(std::vector<ProjectRoutingCandidate>),
     "[[null,null,null,null,null,null,0,[],null]]",
     "invalid length 9, expected fewer elements in array",
     "trailing characters at line 1 column 38"},
    {"element a number", QX_FORMS(std::vector<ProjectRoutingCandidate>), "[4]",
     "invalid type: integer `4`, expected struct ProjectRoutingCandidate"},
    {"list an object", QX_FORMS(std::vector<ProjectRoutingCandidate>), R"({"candidates":[]})",
     "invalid type: map, expected a sequence"},
    {"list null", QX_FORMS(std::vector<ProjectRoutingCandidate>), "null",
     "invalid type: null, expected a sequence"},

    // Checkout scope
    {"scope: empty object", QX_FORMS(CheckoutScopeStatus), "{}", R"(ok {"matched":false})"},
    {"scope: region kept in extra", QX_FORMS(CheckoutScopeStatus),
     R"({"region":"eu","matched":true})", R"(ok {"matched":true,"region":"eu"})"},
    {"scope: every field", QX_FORMS(CheckoutScopeStatus),
     R"({"indexed_at":"i","overlay_generation":5,"canonical_generation":-2,"status":"fresh",)"
     R"("matched":true,"checkout_locator":"loc","installation_id":")" +
         kP + R"(","z":[1]})",
     R"(ok {"installation_id":")" + kP +
         R"(","checkout_locator":"loc","matched":true,"status":"fresh",)"
         R"("canonical_generation":-2,"overlay_generation":5,"indexed_at":"i","z":[1]})"},
    {"scope: nulls are absent", QX_FORMS(CheckoutScopeStatus),
     R"({"installation_id":null,"status":null,"overlay_generation":null})",
     R"(ok {"matched":false})"},
    {"scope: matched null", QX_FORMS(CheckoutScopeStatus), R"({"matched":null})",
     "invalid type: null, expected a boolean"},
    {"scope: overlay 5.5", QX_FORMS(CheckoutScopeStatus), R"({"overlay_generation":5.5})",
     "invalid type: floating point `5.5`, expected i64"},
    {"scope: status a number", QX_FORMS(CheckoutScopeStatus), R"({"status":1})",
     "invalid type: integer `1`, expected a string"},
    {"scope: an array", QX_FORMS(CheckoutScopeStatus), "[]",
     "invalid type: sequence, expected struct CheckoutScopeStatus"},
    {"scope: status twice", QX_FORMS(CheckoutScopeStatus), R"({"status":"a","status":"b"})",
     R"(ok {"matched":false,"status":"b"})", "duplicate field `status` at line 1 column 22"},
};
INSTANTIATE_TEST_SUITE_P(Records, RoutingTable, ::testing::ValuesIn(kRoutingCases));

// Names are matched with their exact case, so `Matched` is an unknown member and neither sets
// `matched` nor counts as a duplicate of it.
TEST(CheckoutScopeStatus, ExtraNeverHoldsAFieldName) {
  auto s = types::json::from_text<CheckoutScopeStatus>(
      R"({"Matched":true,"matched":false,"region":{"a":[1,2]}})");
  ASSERT_TRUE(s.ok()) << s.error().to_string();
  EXPECT_FALSE(s->matched);
  // Two entries, `Matched` and `region`: the known `matched` goes to its field and is not copied
  // here.
  ASSERT_EQ(s->extra.size(), 2u);
  // The map holds its values behind something pointer-like, hence the `*` here and the `->` below.
  EXPECT_EQ(*s->extra.at("Matched"), true);
  EXPECT_EQ(s->extra.at("region")->dump(), R"({"a":[1,2]})");
  // Gives the same split as the decoding above: the exact field name is recognised, the
  // capitalised one is not.
  EXPECT_EQ(identify_checkout_scope_status_field("matched"), "matched");
  EXPECT_EQ(identify_checkout_scope_status_field("Matched"), std::nullopt);
}

// The parsed JSON number is a double, while the field is a 32-bit float. 0.9 has no exact binary
// form, so the stored score is about 0.89999998.
TEST(ProjectRoutingCandidate, ScoreIsTheNearestFloat) {
  auto list = types::json::from_value<std::vector<ProjectRoutingCandidate>>(
      nlohmann::json::parse(R"([{"score":0.9}])"));
  ASSERT_TRUE(list.ok());
  // Exact equality works because both sides are the float nearest to 0.9. The literal needs its
  // `f`: the float widened to double differs from the double 0.9.
  EXPECT_EQ(list->at(0).score, 0.9f);
}

}  // namespace
}  // namespace qx::client
