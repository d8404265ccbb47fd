#include "mcp-types/json_value.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-types/json_text_value.hpp"

namespace qx::types {
namespace {

TEST(JsonValue, JsonArrayOfStrings) {
  const std::vector<std::string> texts = {"a", "", "\u00e9"};
  EXPECT_EQ(json_array_of_strings(texts).dump(), R"(["a","","é"])");
  EXPECT_EQ(json_array_of_strings({}).dump(), "[]");
}

TEST(JsonValue, JsonMapRemoveTakesOneMember) {
  nlohmann::json object = {{"a", 1}, {"b", {{"c", true}}}, {"d", nullptr}};
  EXPECT_EQ(json_map_remove(object, "b"), nlohmann::json({{"c", true}}));
  EXPECT_EQ(object.dump(), R"({"a":1,"d":null})");
  // A member holding null is still a member.
  EXPECT_EQ(json_map_remove(object, "d"), nlohmann::json());
  EXPECT_EQ(json_map_remove(object, "d"), std::nullopt);
  EXPECT_EQ(object.dump(), R"({"a":1})");
  nlohmann::json array = {1, 2};
  EXPECT_EQ(json_map_remove(array, "0"), std::nullopt);
  EXPECT_EQ(array.size(), 2u);
}

TEST(JsonValue, ABoxOfTextReadsAsItsParsedValue) {
  const std::string text = R"({"b":[1,-2,0.5,"\u00e9"],"a":{"c":null},"b":true})";
  const nlohmann::json parsed = nlohmann::json::parse(R"({"a":{"c":null},"b":true})");

  // The parts join as they come; the repeated name keeps its last value.
  const JsonValue box =
      json_value_of_text(R"({"b":[1,-2,0.5,"\u00e9"],)", R"("a":{"c":null},"b":true})");
  const JsonValue copy = box;  // copied while still text
  EXPECT_EQ(copy.get(), parsed);
  EXPECT_EQ(box.get(), parsed);
  EXPECT_EQ(box->at("b"), true);
  EXPECT_EQ(box, JsonValue(parsed));

  JsonValue taken = json_value_of_text(text);
  EXPECT_EQ(taken.take(), parsed);
  EXPECT_TRUE(taken.get().is_null());

  JsonValue edited = json_value_of_text("[1", "]");
  edited.get().push_back(2);
  EXPECT_EQ(edited.get(), nlohmann::json::parse("[1,2]"));

  // A text that does not parse reads as null rather than as its bytes.
  EXPECT_TRUE(json_value_of_text("{\"a\":").get().is_null());
  // Values of the same outward shape are kept as they are.
  const nlohmann::json lookalike = {nlohmann::json::binary({1, 2}, 7), "[1", "]"};
  EXPECT_EQ(JsonValue(lookalike).get(), lookalike);
}

}  // namespace
}  // namespace qx::types
