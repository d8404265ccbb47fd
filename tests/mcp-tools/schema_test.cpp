#include "mcp-tools/schema.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-types/json_writer.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

TEST(SchemaBuilder, EmptyBuilderGivesABareObjectSchema) {
  EXPECT_EQ(types::json::dump(build_object_schema(SchemaBuilder{})),
            R"({"properties":{},"type":"object"})");
}

TEST(SchemaBuilder, EveryAdderAndTheRequiredOrder) {
  SchemaBuilder b;
  b.description = "Search the index";
  schema_add_string(b, "query", "What to find", true);
  schema_add_integer(b, "limit", "At most this many");
  schema_add_string_enum(b, "sort", "Order", {"recency", "relevance"}, true);
  schema_add_uuid(b, "workspace_id", "Workspace", false);
  schema_add_boolean(b, "verbose", "More detail");
  schema_add_array(b, "tags", "Labels", "string");
  schema_add_object(b, "filters", "Extra filters");

  const json schema = build_object_schema(std::move(b));
  EXPECT_EQ(schema["required"], json::array({"query", "sort"}));
  EXPECT_EQ(schema["description"], "Search the index");
  EXPECT_EQ(types::json::dump(schema["properties"]["sort"]),
            R"({"description":"Order","enum":["recency","relevance"],"type":"string"})");
  EXPECT_EQ(types::json::dump(schema["properties"]["workspace_id"]),
            R"({"description":"Workspace","format":"uuid","type":"string"})");
  EXPECT_EQ(types::json::dump(schema["properties"]["limit"]),
            R"({"description":"At most this many","type":"integer"})");
  EXPECT_EQ(types::json::dump(schema["properties"]["verbose"]),
            R"({"description":"More detail","type":"boolean"})");
  EXPECT_EQ(types::json::dump(schema["properties"]["tags"]),
            R"({"description":"Labels","items":{"type":"string"},"type":"array"})");
  EXPECT_EQ(types::json::dump(schema["properties"]["filters"]),
            R"({"additionalProperties":{},"description":"Extra filters","type":"object"})");
  EXPECT_FALSE(schema.contains("additionalProperties"));
  EXPECT_EQ(schema.size(), 4u);
}

TEST(SchemaBuilder, ALaterPropertyOfTheSameNameReplacesTheSchema) {
  SchemaBuilder b;
  schema_add_string(b, "id", "first", false);
  schema_add_uuid(b, "id", "second", true);
  const json schema = build_object_schema(std::move(b));
  EXPECT_EQ(schema["properties"]["id"]["description"], "second");
  EXPECT_EQ(schema["required"], json::array({"id"}));
}

struct ListCase {
  const char* label;
  json value;  // discarded => field absent
  std::optional<std::vector<std::string>> list;
  std::string error;
};

TEST(ListOrJsonString, TheInputRule) {
  using L = std::vector<std::string>;
  const std::vector<ListCase> cases = {
      {"absent", json(json::value_t::discarded), std::nullopt, ""},
      {"null", json(nullptr), std::nullopt, ""},
      {"string holding an array", json(" [\"a\", \"b\"] \n"), L{"a", "b"}, ""},
      {"array", json::array({"a", "b"}), L{"a", "b"}, ""},
      {"empty array", json::array(), L{}, ""},
      {"string holding an empty array", json("[]"), L{}, ""},
      {"number", json(5), std::nullopt, "expected array or JSON string, got 5"},
      {"object", json{{"a", 1}}, std::nullopt, R"(expected array or JSON string, got {"a":1})"},
      {"boolean", json(true), std::nullopt, "expected array or JSON string, got true"},
  };
  for (const auto& c : cases) {
    const json* value = c.value.is_discarded() ? nullptr : &c.value;
    auto got = deserialize_list_or_json_string(value);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok()) << c.label;
      EXPECT_EQ(got.error(), c.error) << c.label;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.label << ": " << got.error();
    EXPECT_EQ(*got, c.list) << c.label;
  }
}

TEST(ListOrJsonString, TextsThatAreNoStringArrayFailWithTheReadersMessage) {
  for (const char* text :
       {"[\"a\", \"b\"],", "not json", "[\"a\", 1]", "{\"a\": 1}", "null", "", "\"[]\""}) {
    const json value(text);
    auto got = deserialize_list_or_json_string(&value);
    ASSERT_FALSE(got.ok()) << text;
    auto direct = parse_json_string_list(text);
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(got.error(), direct.error());
    EXPECT_NE(got.error().find(" at line 1 column "), std::string::npos) << got.error();
  }
  const json mixed = json::array({"a", 2});
  auto element = deserialize_list_or_json_string(&mixed);
  ASSERT_FALSE(element.ok());
  EXPECT_NE(element.error().find("invalid type"), std::string::npos) << element.error();
}

struct Input {
  std::string query;
  ListOrJsonString tags;
};

const types::json::Record& describe(const Input*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&Input::query>("query"),
      types::json::defaulted<&Input::tags>("tags"),
  };
  static constexpr types::json::Record record{"Input", fields};
  return record;
}

TEST(ListOrJsonString, DecodesAsARecordField) {
  using types::json::from_text;
  using types::json::from_value;
  auto from_string = from_text<Input>(R"({"query":"q","tags":"[\"x\",\"y\"]"})");
  ASSERT_TRUE(from_string.ok()) << from_string.error().to_string();
  EXPECT_EQ(from_string->tags.items, (std::vector<std::string>{"x", "y"}));

  auto missing = from_value<Input>(json{{"query", "q"}});
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->tags.items.has_value());
  EXPECT_EQ(types::json::to_text(*missing), R"({"query":"q"})");

  auto refused = from_text<Input>(R"({"query":"q","tags":5})");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("expected array or JSON string, got 5"), std::string::npos)
      << refused.error().to_string();

  auto listed = from_value<Input>(json{{"query", "q"}, {"tags", json::array({"z"})}});
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(types::json::to_text(*listed), R"({"query":"q","tags":["z"]})");
}

}  // namespace
}  // namespace qx::tools
