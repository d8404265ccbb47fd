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

}  // namespace
}  // namespace qx::types
