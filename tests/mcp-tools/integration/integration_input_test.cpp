// What the registry and the agent see before any action runs: the
// definition, the published schema, and the decoder's messages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/integration/tool.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// Success gives the fixed word "decoded" instead of an error text, so a case that is wrongly
// accepted shows up as a text mismatch and the missing error is never read.
std::string integ_decode_error(json arguments) {
  auto decoded = types::json::from_value<IntegrationInput>(std::move(arguments));
  return decoded ? std::string("decoded") : decoded.error().message;
}

TEST(IntegrationInput, DefinitionRecord) {
  const ToolDefinition& d = integration_definition();
  // Comparing addresses, not contents, requires one shared definition that outlives the call;
  // returning a fresh object each time would fail here.
  EXPECT_EQ(&d, &integration_definition());
  EXPECT_EQ(d.name, "integration");
  EXPECT_EQ(d.title, "Integration Operations");
  // The length and the opening words stand in for the whole text, so an edit that changes the
  // length has to update this number too.
  EXPECT_EQ(d.description.size(), 738u);
  EXPECT_TRUE(d.description.starts_with("Integration operations for Slack, GitHub, Notion"));
  EXPECT_FALSE(d.read_only);
  EXPECT_TRUE(d.destructive);
  EXPECT_TRUE(d.requires_confirmation);
  EXPECT_FALSE(d.idempotent);
  EXPECT_FALSE(d.long_running);
  EXPECT_TRUE(d.open_world);
  EXPECT_EQ(d.category, ToolCategory::Integrations);
}

TEST(IntegrationInput, PublishedSchema) {
  const json schema = integration_input_schema();
  EXPECT_EQ(schema, integration_input_schema());
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["description"], "Integration operations");
  EXPECT_EQ(schema["required"], json::array({"provider", "action"}));
  const json& p = schema["properties"];
  // The same 32 is the element count in the decoder's positional form below, so a new input field
  // moves both numbers.
  EXPECT_EQ(p.size(), 32u);
  EXPECT_EQ(p["provider"]["enum"],
            json::array({"slack", "github", "notion", "linear", "jira", "figma", "all"}));
  EXPECT_EQ(p["action"]["enum"].size(), 23u);
  EXPECT_EQ(p["action"]["enum"].back(), "connected");
  EXPECT_EQ(p["event_type"]["enum"][3], "NotionBugReport");
  // Whole-object equality also rejects extra keys, so adding a default or a bound to this property
  // fails the test.
  EXPECT_EQ(p["workspace_id"], json::parse(R"({"type":"string","format":"uuid","description":"Workspace ID"})"));
  EXPECT_EQ(p["limit"], json::parse(R"({"type":"integer","description":"Maximum results"})"));
  EXPECT_EQ(p["has_due_date"]["type"], "boolean");
  EXPECT_EQ(p["filter"],
            json::parse(R"({"type":"object","description":"Query filter","additionalProperties":{}})"));
  EXPECT_EQ(p["sorts"], json::parse(R"({"type":"array","description":"Sort order","items":{"type":"object"}})"));
  EXPECT_EQ(p["project_key"]["description"], "Jira project key (e.g. 'ENG')");
}

TEST(IntegrationInput, DecoderMessages) {
  // This is 2^63, one more than a signed 64-bit integer holds. It still parses as an unsigned
  // integer, which is why the message says "invalid value" and not "invalid type".
  const json big = json::parse("9223372036854775808");
  // A wrong type is reported ahead of a missing field: {"days": "7"} has neither provider nor
  // action, yet the message is about days. A null in a required string is a type error, not a
  // missing field. 10.0 is refused for limit although it has no fraction.
  const struct {
    json arguments;
    std::string message;
  } cases[] = {
      {json::object(), "missing field `provider`"},
      {{{"provider", "slack"}}, "missing field `action`"},
      {{{"provider", nullptr}, {"action", "status"}}, "invalid type: null, expected a string"},
      {{{"action", 5}, {"provider", "slack"}}, "invalid type: integer `5`, expected a string"},
      {{{"days", "7"}}, "invalid type: string \"7\", expected i64"},
      {{{"provider", "p"}, {"action", "a"}, {"limit", 10.0}}, "invalid type: floating point `10.0`, expected i64"},
      {{{"provider", "p"}, {"action", "a"}, {"max_tokens", big}},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {{{"provider", "p"}, {"action", "a"}, {"has_due_date", "true"}},
       "invalid type: string \"true\", expected a boolean"},
      {{{"provider", "p"}, {"action", "a"}, {"sorts", {{"property", "Due"}}}},
       "invalid type: map, expected a sequence"},
      {{{"provider", "p"}, {"action", "a"}, {"sorts", json::array({{{"property", "Due"}}})}},
       "missing field `direction`"},
      {{{"provider", "p"}, {"action", "a"}, {"sorts", json::array({"Due"})}},
       "invalid type: string \"Due\", expected struct NotionSortInput"},
      {{{"provider", "p"}, {"action", "a"}, {"sorts", json::array({json::array({"Due"})})}},
       "invalid length 1, expected struct NotionSortInput with 2 elements"},
      {json::array({"notion", "list_databases"}), "invalid length 2, expected struct IntegrationInput with 32 elements"},
      {"status", "invalid type: string \"status\", expected struct IntegrationInput"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(integ_decode_error(c.arguments), c.message) << c.arguments.dump();
  }
  // With 33 elements the array is one over the 32 fields, and the wording differs from the
  // too-short case. The first two slots hold strings because those fields are required; the null
  // slots would pass as unset options, so only the length is left to fail.
  json too_long = json::array();
  for (int i = 0; i < 33; ++i) too_long.push_back(nullptr);
  too_long[0] = "slack";
  too_long[1] = "status";
  EXPECT_EQ(integ_decode_error(too_long), "invalid length 33, expected fewer elements in array");
}

// Decoding checks types, not meaning: upper case, surrounding spaces, a negative day count and an
// unlisted event type come through unchanged. Unknown keys are ignored both at the top level and
// inside a sort entry.
TEST(IntegrationInput, AcceptedShapesAreKeptAsGiven) {
  auto decoded = types::json::from_value<IntegrationInput>(json{
      {"provider", "SLACK"},
      {"action", " stats "},
      {"days", -3},
      {"event_type", "Anything"},
      {"properties", "a string"},
      {"filter", nullptr},
      {"sorts", json::array({json{{"property", "Due"}, {"direction", "ascending"}, {"x", 1}},
                             json::array({"Name", "descending"})})},
      {"unknown", true}});
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->provider, "SLACK");
  EXPECT_EQ(decoded->action, " stats ");
  EXPECT_EQ(decoded->days, -3);
  EXPECT_EQ(decoded->event_type, "Anything");
  EXPECT_EQ(decoded->properties->get(), "a string");
  // An explicit null reads the same as leaving the field out.
  EXPECT_FALSE(decoded->filter);
  ASSERT_TRUE(decoded->sorts);
  ASSERT_EQ(decoded->sorts->size(), 2u);
  EXPECT_EQ((*decoded->sorts)[0].direction, "ascending");
  // The second sort was given as a two-element array, read in the order property, then direction.
  EXPECT_EQ((*decoded->sorts)[1].property, "Name");

  // The positional form needs all 32 slots. Nulls leave optional fields unset, slots 0 and 1 are
  // provider and action, and slot 31 is sorts.
  json positional = json::array();
  for (int i = 0; i < 32; ++i) positional.push_back(nullptr);
  positional[0] = "notion";
  positional[1] = "list_databases";
  positional[31] = json::array();
  auto by_position = types::json::from_value<IntegrationInput>(std::move(positional));
  ASSERT_TRUE(by_position) << by_position.error().message;
  EXPECT_EQ(by_position->action, "list_databases");
  EXPECT_FALSE(by_position->workspace_id);
  ASSERT_TRUE(by_position->sorts);
  // An empty array stays a present, empty list, unlike null.
  EXPECT_TRUE(by_position->sorts->empty());
}

}  // namespace
}  // namespace qx::tools::testing
