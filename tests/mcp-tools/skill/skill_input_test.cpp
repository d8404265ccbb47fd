// The skill tool's input: what decodes, what is refused with which text,
// the array form's lengths, and the published schema.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/skill/input.hpp"
#include "mcp-tools/domains/skill/tool.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// Hands a built JSON value to the decoder the tool's input type uses. A refusal comes back as the
// error side of the result, so each test must check the result before reading a field or the
// message.
Result<SkillInput, types::DecodeError> skill_decode(json arguments) {
  return types::json::from_value<SkillInput>(std::move(arguments));
}

// `count` elements of the array form, the action first, the rest null.
json skill_elements(std::size_t count) {
  // Every slot starts as JSON null, which the decoder takes for an optional field left out.
  // `count` must be at least 1, since at(0) throws on an empty vector.
  std::vector<json> elements(count, nullptr);
  elements.at(0) = "list";
  return json(elements);
}

// Messages are compared whole, so a change of wording or of the order of checks in the decoder
// shows up here.
TEST(SkillInputTest, RefusalsCarryTheDecodersText) {
  struct Case {
    const char* name;
    json arguments;
    std::string message;
  };
  // A string given for a list is itself parsed as JSON, so the bare word deploy fails at its first
  // character, while the number 5 is refused before any parsing. 3000000000 is above the 32-bit
  // maximum of 2147483647, and 18446744073709551615 is above the signed 64-bit maximum of
  // 9223372036854775807; the LL and ULL suffixes keep both literals exact. The lengths 32 and 34
  // lie one to either side of the 33 elements the array form needs, and each has its own text.
  const std::vector<Case> cases = {
      {"empty object", json::object(), "missing field `action`"},
      {"null action", {{"action", nullptr}}, "invalid type: null, expected a string"},
      {"a plain word as a list", {{"action", "list"}, {"trigger_patterns", "deploy"}},
       "expected value at line 1 column 1"},
      {"a number as a list", {{"action", "list"}, {"categories", 5}},
       "expected array or JSON string, got 5"},
      {"a number inside a list", {{"action", "list"}, {"categories", json::array({"ops", 1})}},
       "invalid type: integer `1`, expected a string"},
      {"a string for a flag", {{"action", "run"}, {"dry_run", "true"}},
       "invalid type: string \"true\", expected a boolean"},
      {"a fraction for priority", {{"action", "create"}, {"priority", 1.5}},
       "invalid type: floating point `1.5`, expected i32"},
      {"priority past 32 bits", {{"action", "create"}, {"priority", 3000000000LL}},
       "invalid value: integer `3000000000`, expected i32"},
      {"limit past the signed range", {{"action", "list"}, {"limit", 18446744073709551615ULL}},
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"neither object nor array", "list", "invalid type: string \"list\", expected struct SkillInput"},
      {"32 elements", skill_elements(32),
       "invalid length 32, expected struct SkillInput with 33 elements"},
      {"34 elements", skill_elements(34),
       "invalid length 34, expected fewer elements in array"},
  };
  // The assertion ends the test at the first case that decodes, because the next line reads an
  // error that would not be there.
  for (const Case& c : cases) {
    const auto decoded = skill_decode(c.arguments);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().message, c.message) << c.name;
  }
}

// This goes through from_text because a JSON object already built holds one value per key, so the
// repetition can be seen only while the text is being read. The phrase is searched for rather than
// compared whole, which leaves room for a position around it.
TEST(SkillInputTest, ARepeatedMemberInTheTextIsRefused) {
  const auto decoded = types::json::from_text<SkillInput>(R"({"action":"list","action":"get"})");
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().message.find("duplicate field `action`"), std::string::npos)
      << decoded.error().message;
}

TEST(SkillInputTest, ListsComeAsArraysOrAsStringsHoldingThem) {
  const auto as_array = skill_decode(
      {{"action", "create"}, {"trigger_patterns", json::array({"deploy", "release"})}});
  // The spaces around the brackets are deliberate: the string is read as JSON text, where outer
  // whitespace does not matter.
  const auto as_text =
      skill_decode({{"action", "create"}, {"trigger_patterns", R"( ["deploy","release"] )"}});
  ASSERT_TRUE(as_array && as_text);
  const std::vector<std::string> both = {"deploy", "release"};
  EXPECT_EQ(as_array->trigger_patterns.items, both);
  EXPECT_EQ(as_text->trigger_patterns.items, both);
}

// Decoding checks types but does not normalise: the upper-case action and the negative numbers
// come through unchanged, and an unknown member is ignored rather than refused.
TEST(SkillInputTest, ValuesAreKeptAsSent) {
  const auto decoded = skill_decode({{"action", "LIST"},
                                     {"dry_run", nullptr},
                                     {"priority", -5},
                                     {"limit", -1},
                                     {"actions", json::array({{{"type", "tool"}}})},
                                     {"folder_path", "/work/api"},
                                     {"no_such_field", 1}});
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->action, "LIST");
  // A null flag is accepted and tests false, unlike the string "true", which is refused above.
  EXPECT_FALSE(decoded->dry_run);
  EXPECT_EQ(decoded->priority, -5);
  EXPECT_EQ(decoded->limit, -1);
  ASSERT_TRUE(decoded->actions);
  // The schema publishes actions as an object, yet an array must decode too and keep its shape.
  EXPECT_TRUE(decoded->actions->get().is_array());
  EXPECT_EQ(decoded->folder_path, "/work/api");
  EXPECT_FALSE(decoded->skill_id || decoded->trigger_patterns.items || decoded->categories.items);
}

// Positions count from 0, so folder_path at 32 is the last of the 33 fields. Inserting or
// reordering fields would put a positional caller's values into the wrong members, which the
// spread of indices here is meant to show.
TEST(SkillInputTest, TheArrayFormTakesEveryFieldByPosition) {
  std::vector<json> elements(SKILL_INPUT_FIELD_COUNT, nullptr);
  elements[0] = "get";
  elements[2] = "deploy";
  elements[23] = json::array({"x"});
  elements[31] = 7;
  elements[32] = "/work/api";
  const auto decoded = skill_decode(json(elements));
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->action, "get");
  EXPECT_EQ(decoded->name, "deploy");
  EXPECT_EQ(decoded->skill_ids.items, std::vector<std::string>{"x"});
  EXPECT_EQ(decoded->limit, 7);
  EXPECT_EQ(decoded->folder_path, "/work/api");
}

// The array form has 33 fields but 32 are published: folder_path is still decoded when sent, as
// the tests above show, without being offered in the schema.
TEST(SkillInputTest, TheSchemaPublishesThirtyTwoPropertiesWithoutFolderPath) {
  const json schema = skill_tool_input_schema();
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["description"], "Manage reusable skills (instruction + action bundles)");
  EXPECT_EQ(schema["required"], json::array({"action"}));
  ASSERT_EQ(schema["properties"].size(), 32u);
  EXPECT_FALSE(schema["properties"].contains("folder_path"));
  const json& p = schema["properties"];
  // The enum is compared with SKILL_ACTIONS as an array, so the order of the actions counts as
  // well as their names.
  EXPECT_EQ(p["action"]["enum"], json(std::vector<std::string>(std::begin(SKILL_ACTIONS),
                                                               std::end(SKILL_ACTIONS))));
  EXPECT_EQ(p["trigger_patterns"], (json{{"type", "array"},
                                         {"description", "Keywords/phrases for auto-activation"},
                                         {"items", {{"type", "string"}}}}));
  EXPECT_EQ(p["actions"], (json{{"type", "object"},
                                {"description", "Action steps array [{type, tool, params, ...}]"},
                                {"additionalProperties", json::object()}}));
  EXPECT_EQ(p["priority"]["type"], "integer");
  EXPECT_EQ(p["dry_run"]["type"], "boolean");
  EXPECT_EQ(p["format"]["enum"].size(), 8u);
  EXPECT_EQ(p["scope"]["enum"], json::array({"personal", "team", "public", "all"}));

  const ToolDefinition& d = skill_tool_definition();
  EXPECT_EQ(d.name, "skill");
  EXPECT_EQ(d.title, "Skill");
}

}  // namespace
}  // namespace qx::tools::testing
