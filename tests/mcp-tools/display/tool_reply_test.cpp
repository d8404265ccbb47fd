/*
 * Checks how a text line and a JSON value become a tool result, and how an optional workspace id
 * is read. The result tests demand a single text item and then look at the structured part and the
 * error flag on their own. The id tests tell three outcomes apart: absent, parsed to the canonical
 * form, and refused with a fixed validation text.
 */
#include "mcp-tools/domains/display/tool_reply.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

using Json = nlohmann::json;

// Returns a reference into r, so the result must outlive its use. The size check does not stop the
// test; with no item, at(0) throws instead of reading past the end.
const std::string& only_text(const types::ToolResult& r) {
  EXPECT_EQ(r.content.size(), 1u);
  return std::get<types::ContentItem::Text>(r.content.at(0).item).text;
}

TEST(ToolReply, StructuredContentIsTheValueAsAnObject) {
  const struct {
    Json value;
    Json structured;
  } cases[] = {
      {Json::array({1, 2, 3}), Json{{"items", {1, 2, 3}}}},
      {nullptr, Json::object()},
      {"text", Json{{"value", "text"}}},
      {7, Json{{"value", 7}}},
      {Json{{"a", 1}}, Json{{"a", 1}}},
  };
  for (const auto& c : cases) {
    const auto r = tool_result_from_text_and_json("line", c.value, true);
    EXPECT_EQ(only_text(r), "line");
    // Fatal on failure, because the next line reads through the optional.
    ASSERT_TRUE(r.structured_content.has_value()) << c.value;
    EXPECT_EQ(r.structured_content->get(), c.structured) << c.value;
    EXPECT_FALSE(r.is_error);
  }
}

TEST(ToolReply, SwitchOffSendsTheTextAlone) {
  const auto r = tool_result_from_text_and_json("line", Json::array({1, 2, 3}), false);
  EXPECT_EQ(only_text(r), "line");
  EXPECT_FALSE(r.structured_content.has_value());
}

TEST(ToolReply, EmptyTextAndFailureWordsStillGiveOneTextItemWithoutErrorFlag) {
  const auto empty = tool_result_from_text_and_json("", nullptr, true);
  EXPECT_EQ(only_text(empty), "");
  // The wording of the text does not set the error flag, even when it starts with "Error:".
  const auto words = tool_result_from_text_and_json("Error: the request failed", nullptr, true);
  EXPECT_FALSE(words.is_error);
}

TEST(ToolReply, WorkspaceIdAcceptsTheFourUuidForms) {
  const auto expected = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  for (const char* form :
       {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", "3f2504e04f8941d39a0c0305e82c3301",
        "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}",
        "urn:uuid:3f2504e0-4f89-41d3-9a0c-0305e82c3301"}) {
    // Two layers have to be opened: the outer one says whether parsing succeeded, the inner one
    // whether an id was given. An absent id is a success with an empty inner value.
    const auto parsed = parse_optional_workspace_uuid(std::string(form));
    ASSERT_TRUE(parsed.ok()) << form;
    ASSERT_TRUE(parsed->has_value());
    EXPECT_EQ((*parsed)->to_string(), expected) << form;
  }
  const auto absent = parse_optional_workspace_uuid(std::nullopt);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
}

TEST(ToolReply, WorkspaceIdRefusals) {
  // An empty text is refused although an absent id is accepted. The third value is one digit
  // short, and the last two are valid but for one blank, so nothing is trimmed here.
  for (const char* bad :
       {"", "my-project", "3f2504e0-4f89-41d3-9a0c-0305e82c330",
        "3f2504e0-4f89-41d3-9a0c-0305e82c3301 ", " 3f2504e0-4f89-41d3-9a0c-0305e82c3301"}) {
    const auto parsed = parse_optional_workspace_uuid(std::string(bad));
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_EQ(types::to_string(parsed.error()), "Validation error: Invalid workspace_id") << bad;
  }
}

}  // namespace
}  // namespace qx::tools
