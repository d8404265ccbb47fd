// The coordination tool's input: what the decoder takes and refuses (the
// unpublished limit, nulls, strict types, the positional form) and the
// published definition and schema.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "coordination_fixture.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

class CoordinationInputTest : public testing::CoordinationToolFixture {};

// Each case pairs malformed arguments with the exact refusal text. The texts name the offending
// type and value, so 2.0 is refused as a floating point number although it is whole, and
// 9223372036854775808 is refused because it is one above the largest signed 64-bit value.
TEST_F(CoordinationInputTest, DecoderRefusalsEndTheCallBeforeAnyRequest) {
  json too_short = json::array();
  // This builds "inbox" followed by 15 nulls, 16 values in all. The copy below gains two more for
  // 18, so the two arrays sit on either side of the accepted length of 17.
  for (int i = 0; i < 16; ++i) too_short.push_back(i == 0 ? json("inbox") : json(nullptr));
  json too_long = too_short;
  too_long.push_back(nullptr);
  too_long.push_back(nullptr);
  const struct {
    const char* name;
    json arguments;
    std::string refusal;
  } cases[] = {
      {"empty object", json::object(), "missing field `action`"},
      {"null action", {{"action", nullptr}}, "invalid type: null, expected a string"},
      {"numeric action", {{"action", 7}}, "invalid type: integer `7`, expected a string"},
      {"enabled as a string",
       {{"action", "settings"}, {"enabled", "true"}},
       "invalid type: string \"true\", expected a boolean"},
      {"fractional limit", {{"action", "inbox"}, {"limit", 2.0}},
       "invalid type: floating point `2.0`, expected i64"},
      {"limit past i64",
       {{"action", "inbox"}, {"limit", 9223372036854775808ULL}},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"number among targets",
       {{"action", "share"}, {"title", "t"}, {"target_workspace_ids", {"a", 3}}},
       "invalid type: integer `3`, expected a string"},
      {"not an object", json("inbox"), "invalid type: string \"inbox\", expected struct CoordinationInput"},
      {"16 positional values", too_short,
       "invalid length 16, expected struct CoordinationInput with 17 elements"},
      {"18 positional values", too_long,
       "invalid length 18, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sent = send(c.arguments);
    EXPECT_EQ(refusal_of(sent.outcome), c.refusal);
    // An empty request list shows that the refusal came from decoding and not from the service's
    // answer.
    EXPECT_TRUE(sent.requests.empty());
  }
}

TEST_F(CoordinationInputTest, UnpublishedLimitNullsAndPositionalFormDecode) {
  // limit travels although the schema never shows it; unknown keys and
  // nulls are as good as absent.
  auto sent = send({{"action", "inbox"}, {"limit", 3}, {"foo", 1}, {"session_id", nullptr},
                    {"workspace_id", nullptr}, {"metadata", nullptr}});
  // The assertions stop the test here on failure, since reading requests[0] from an empty list
  // would be undefined.
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  ASSERT_EQ(sent.requests.size(), 1u);
  // The whole target is compared, so a null sent as an empty parameter or the unknown key foo
  // passed along would show up in the query.
  EXPECT_EQ(sent.requests[0].target, "/api/v1/coordination/inbox?limit=3");

  sent = send({{"action", "inbox"}, {"limit", -1}});
  ASSERT_EQ(sent.requests.size(), 1u);
  // A negative limit reaches the service unchanged; the tool neither clamps nor refuses it.
  EXPECT_EQ(sent.requests[0].target, "/api/v1/coordination/inbox?limit=-1");

  // The seventeen fields in declaration order: action, workspace_id,
  // project_id, session_id, task_summary, ..., limit, message, metadata.
  json positional = json::array();
  // All 17 slots start as null, and a null slot counts as an absent field. The indexes set below
  // must follow the declaration order: 0 is action, 1 workspace_id, 3 session_id, 4 task_summary
  // and 16 metadata. A field inserted before any of them shifts these numbers.
  for (int i = 0; i < 17; ++i) positional.push_back(nullptr);
  positional[0] = "check_in";
  positional[1] = testing::kCoordWs;
  positional[3] = "s-1";
  positional[4] = "";
  positional[16] = {{"git", {{"branch", "main"}}}};
  sent = send(positional);
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  ASSERT_EQ(sent.requests.size(), 1u);
  // Equality covers the full body: the action and the null slots must not appear in it, while the
  // empty task_summary must travel as an empty string, because empty is not the same as absent.
  EXPECT_EQ(body_of(sent.requests[0]),
            (json{{"session_id", "s-1"},
                  {"workspace_id", testing::kCoordWs},
                  {"task_summary", ""},
                  {"metadata", {{"git", {{"branch", "main"}}}}}}));
}

TEST(CoordinationDefinition, PublishedFacts) {
  const ToolDefinition& d = coordination_tool_definition();
  // Equal addresses mean that both calls return a reference to one shared definition rather than
  // building a new one.
  EXPECT_EQ(&d, &coordination_tool_definition());
  EXPECT_EQ(d.name, "coordination");
  EXPECT_EQ(d.title, "Cross-workspace Agent Coordination");
  // The length is counted in bytes and pins the description as a whole, so any edit that changes
  // its size has to change this number too.
  EXPECT_EQ(d.description.size(), 614u);
  EXPECT_TRUE(d.description.starts_with("Ongoing shared awareness between live agents"));

  const json schema = coordination_input_schema();
  EXPECT_EQ(schema["description"], "Coordinate live agents across workspaces/projects. Not a handoff.");
  EXPECT_EQ(schema["required"], json::array({"action"}));
  // The schema is const, so operator[] does not add a missing key but requires it to exist. A
  // property that is renamed or removed has to be changed in the lookups below as well.
  const json& properties = schema["properties"];
  // Sixteen is the decoder's 17 fields less limit, which the decoder accepts but the schema leaves
  // out. A new published field raises both this count and the positional length.
  EXPECT_EQ(properties.size(), 16u);
  EXPECT_FALSE(properties.contains("limit"));
  EXPECT_EQ(properties["action"]["enum"],
            json::array({"check_in", "inbox", "list", "get", "share", "ack", "reply", "dismiss",
                         "settings"}));
  EXPECT_EQ(properties["kind"]["enum"],
            json::array({"decision", "constraint", "api_contract", "risk", "status", "knowledge"}));
  EXPECT_EQ(properties["workspace_id"]["format"], "uuid");
  EXPECT_EQ(properties["target_project_ids"]["items"]["type"], "string");
  EXPECT_EQ(properties["metadata"]["type"], "object");
  EXPECT_EQ(properties["enabled"]["type"], "boolean");
}

}  // namespace
}  // namespace qx::tools
