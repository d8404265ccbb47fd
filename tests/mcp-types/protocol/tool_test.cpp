/*
 * Pins the exact JSON text that tool results and content items are written as, and checks the
 * readers that turn such text back into typed values. Most checks compare dumped strings, so key
 * order and whether a key is present at all are part of the contract. nlohmann::json sorts object
 * keys, which is why "text" comes before "type" in the expected text. Whether a result carries
 * structured content depends on the settings in force, which the tests swap through a scoped
 * override.
 */
#include "mcp-types/protocol/tool.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/settings/settings.hpp"
#include "support/settings_scope.hpp"

namespace qx::types {
namespace {

using Json = nlohmann::json;

TEST(StructuredSwitch, TheSettingsSnapshotDecides) {
  qx::testing::expect_reads_the_snapshot(
      {"structured content", "QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT", "on", "off",
       [] { return std::to_string(include_structured_content()); }});
}

TEST(StructuredObject, Normalisation) {
  // Every input kind tried here ends up as an object: scalars go under "value", arrays under
  // "items", and an object passes through unchanged.
  EXPECT_EQ(json::dump(to_structured_object(42)), R"({"value":42})");
  EXPECT_EQ(json::dump(to_structured_object(Json::array({1, 2}))), R"({"items":[1,2]})");
  // A default-constructed Json is null, and null becomes an empty object rather than
  // {"value":null}.
  EXPECT_EQ(json::dump(to_structured_object(Json())), "{}");
  EXPECT_EQ(json::dump(to_structured_object(Json{{"a", 1}})), R"({"a":1})");
  EXPECT_EQ(json::dump(to_structured_object("t")), R"({"value":"t"})");
}

TEST(ToolResultForm, TextResultWithoutStructuredContent) {
  ToolResult r;
  r.content.push_back(ContentItem::text("hello"));
  // The value writer and the direct text writer must give the same bytes. is_error is written even
  // when false, while absent structured content leaves no key behind.
  EXPECT_EQ(json::dump(tool_result_to_value(r)),
            R"({"content":[{"text":"hello","type":"text"}],"is_error":false})");
  EXPECT_EQ(json::to_text(r), R"({"content":[{"text":"hello","type":"text"}],"is_error":false})");
}

TEST(ToolResultForm, StructuredContentFollowsTheSwitch) {
  // The first scope installs these settings unchanged, so it relies on structured content being on
  // by default.
  Settings settings;
  {
    const SettingsOverride on(settings);
    ToolResult r = text_result_with_structured("t", Json::array({1}));
    ASSERT_TRUE(r.structured_content.has_value());
    // Two dereferences: the outer one opens the optional, the inner one reaches the JSON it holds.
    EXPECT_EQ(json::dump(**r.structured_content), R"({"items":[1]})");
    EXPECT_EQ(json::dump(tool_result_to_value(r)),
              R"({"content":[{"text":"t","type":"text"}],"is_error":false,)"
              R"("structuredContent":{"items":[1]}})");
    EXPECT_FALSE(r.is_error);
  }
  settings.include_structured_content = false;
  const SettingsOverride off(settings);
  // The switch acts when the result is built: the array is already missing from the struct, so the
  // writer has nothing to leave out.
  ToolResult r = text_result_with_structured("t", Json::array({1}));
  EXPECT_FALSE(r.structured_content.has_value());
  EXPECT_EQ(json::dump(tool_result_to_value(r)),
            R"({"content":[{"text":"t","type":"text"}],"is_error":false})");
}

TEST(ContentItems, OneEncoderThreeForms) {
  // The two resources differ in having a MIME type or not, the only case in which the last two
  // forms part ways.
  const std::vector<ContentItem> items = {
      ContentItem::text("hi"),
      ContentItem{ContentItem::Resource{"file:///a", std::nullopt}},
      ContentItem{ContentItem::Image{"AAAA", "image/png"}},
      ContentItem{ContentItem::Resource{"file:///b", "text/plain"}},
  };
  struct Case {
    ContentItemForm form;
    const char* written;
  };
  const Case cases[] = {
      {RECORD_CONTENT_FORM, R"([{"text":"hi","type":"text"},{"type":"resource","uri":"file:///a"},)"
                            R"({"data":"AAAA","mime_type":"image/png","type":"image"},)"
                            R"({"mime_type":"text/plain","type":"resource","uri":"file:///b"}])"},
      {MCP_CONTENT_FORM, R"([{"text":"hi","type":"text"},{"type":"resource","uri":"file:///a"},)"
                         R"({"data":"AAAA","mimeType":"image/png","type":"image"},)"
                         R"({"mimeType":"text/plain","type":"resource","uri":"file:///b"}])"},
      {MCP_STDIO_CONTENT_FORM,
       R"([{"text":"hi","type":"text"},{"mimeType":null,"type":"resource","uri":"file:///a"},)"
       R"({"data":"AAAA","mimeType":"image/png","type":"image"},)"
       R"({"mimeType":"text/plain","type":"resource","uri":"file:///b"}])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::dump(encode_content_items(items, c.form)), c.written)
        << c.form.mime_type_key << c.form.null_when_no_mime_type;
  }
  // The record layer writes the record form through the same encoder.
  EXPECT_EQ(json::to_text(items), cases[0].written);
}

TEST(ContentItems, ReadingChoosesTheVariantByTag) {
  auto image = content_item_from_value(Json{{"type", "image"}, {"data", "d"}, {"mime_type", "m"}});
  ASSERT_TRUE(image.ok());
  ASSERT_TRUE(std::holds_alternative<ContentItem::Image>(image->item));
  EXPECT_EQ(std::get<ContentItem::Image>(image->item).mime_type, "m");

  // The tag is looked at before the other fields, so an item with only "text" is reported as
  // lacking `type`. The messages are compared whole, so rewording one breaks this table.
  const std::pair<Json, const char*> bad[] = {
      {Json{{"text", "x"}}, "missing field `type`"},
      {Json{{"type", "audio"}},
       "unknown variant `audio`, expected one of `text`, `image`, `resource`"},
      {Json{{"type", "image"}, {"data", "d"}}, "missing field `mime_type`"},
  };
  for (const auto& [value, message] : bad) {
    auto r = content_item_from_value(Json(value));
    ASSERT_FALSE(r.ok()) << message;
    EXPECT_EQ(r.error().to_string(), message);
  }
}

TEST(ToolResultForm, ReadingAcceptsStructuredAliases) {
  // Each spelling must fill the same field, and the unknown key "other" must be ignored rather
  // than refused.
  for (const char* name : {"structuredContent", "structured", "structured_content"}) {
    const std::string text = std::string(R"({"content":[{"type":"text","text":"x"}],")") + name +
                             R"(":{"a":1},"is_error":true,"other":0})";
    auto r = json::from_text<ToolResult>(text);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_TRUE(r->is_error);
    ASSERT_TRUE(r->structured_content.has_value());
    EXPECT_EQ(json::dump(**r->structured_content), R"({"a":1})");
    // Reading from text and reading from a parsed value must agree; the two results are compared
    // by writing both out again.
    auto v = json::from_value<ToolResult>(Json::parse(text));
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(json::to_text(v.value()), json::to_text(r.value()));
  }
}

}  // namespace
}  // namespace qx::types
