#include "mcp-types/json_value.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace qx::types
