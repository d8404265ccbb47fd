/*
 * Runs insufficient_credits_result over a table of required and available amounts, first with its
 * last argument true, then false. Both calls must report an error with the same text, and
 * structured content may appear only for true. That content is compared as a dumped string, so
 * member order and explicit nulls count.
 */
#include "mcp-types/protocol/credits.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::types {
namespace {

// Throws if content is empty or its first item is not text, so a result of the wrong shape fails
// the test.
std::string text_of(const ToolResult& r) {
  return std::get<ContentItem::Text>(r.content.at(0).item).text;
}

TEST(InsufficientCredits, MessagesAndStructuredError) {
  struct Case {
    std::optional<std::int32_t> required;
    std::optional<std::int32_t> available;
    const char* text;
    // A nullptr skips the comparison of the JSON, though structured content must still be present.
    const char* structured;
  };
  // With no required amount, the 3 available is left out of the text and shows up just in the
  // JSON.
  const Case cases[] = {
      {5, 0, "[CREDITS_EXHAUSTED] This operation requires 5 credits but you have 0 available.",
       R"({"error":{"available":0,"code":"INSUFFICIENT_CREDITS","message":"This operation requires 5 credits but you have 0 available.","required":5},"success":false})"},
      {5, std::nullopt,
       "[CREDITS_EXHAUSTED] This operation requires 5 credits but your balance is empty.",
       R"({"error":{"available":null,"code":"INSUFFICIENT_CREDITS","message":"This operation requires 5 credits but your balance is empty.","required":5},"success":false})"},
      {std::nullopt, 3, "[CREDITS_EXHAUSTED] You've run out of credits.",
       R"({"error":{"available":3,"code":"INSUFFICIENT_CREDITS","message":"You've run out of credits.","required":null},"success":false})"},
      {-2, -7, "[CREDITS_EXHAUSTED] This operation requires -2 credits but you have -7 available.",
       nullptr},
  };
  for (const auto& c : cases) {
    const ToolResult on = insufficient_credits_result(c.required, c.available, true);
    EXPECT_TRUE(on.is_error);
    ASSERT_EQ(on.content.size(), 1u);
    EXPECT_EQ(text_of(on), c.text);
    ASSERT_TRUE(on.structured_content.has_value());
    if (c.structured != nullptr) {
      EXPECT_EQ(on.structured_content->get().dump(), c.structured);
    }

    const ToolResult off = insufficient_credits_result(c.required, c.available, false);
    EXPECT_TRUE(off.is_error);
    EXPECT_EQ(text_of(off), c.text);
    EXPECT_FALSE(off.structured_content.has_value());
  }
}

}  // namespace
}  // namespace qx::types
