// The field checks every feed action uses, and the shared request
// conventions: page sizes, offsets and idempotency keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "mcp-tools/domains/feed/checks.hpp"
#include "mcp-tools/domains/feed/input.hpp"

namespace qx::tools {
namespace {

// Calls the field checks and request helpers directly, with no service, session or tool involved.
// A check returns either a value or a client error, and this helper turns the error into text for
// comparison: the bare message of a validation error, or the general description of another kind,
// which then shows up in the failed comparison. Checks of optional fields have a third result,
// success with no value, which is how blank input is told apart from a refusal.
std::string feed_check_message(const types::ClientError& error) {
  const auto* v = error.get<types::ClientError::Validation>();
  return v != nullptr ? v->text : types::to_string(error);
}

TEST(FeedChecksTest, RequireUuidFieldAcceptsTheFourFormsTrimmed) {
  // All four spellings have to come out in this form, in lower case and with hyphens, whatever the
  // case, braces or prefix of the input.
  const std::string expected = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  for (const char* text : {"  0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D  ", "0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d",
                           "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}",
                           "urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}) {
    SCOPED_TRACE(text);
    auto id = require_uuid_field(std::string(text), "feed_id", "get");
    ASSERT_TRUE(id) << feed_check_message(id.error());
    EXPECT_EQ(id->to_string(), expected);
  }
}

TEST(FeedChecksTest, RequireUuidFieldRefusals) {
  struct Case {
    std::optional<std::string> field;
    const char* message;
  };
  // Absent, empty and blank text all count as missing, and the trimming knows the ideographic
  // space U+3000. The last two cases show that parsing is strict: one extra character is refused,
  // and so is a hyphen moved by one place although the length is still 36.
  const Case cases[] = {
      {std::nullopt, "feed_id is required for update"},
      {std::string(""), "feed_id is required for update"},
      {std::string(" \t\u3000"), "feed_id is required for update"},
      {std::string("0a1b2c3d"), "Invalid feed_id: expected a UUID"},
      {std::string("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4dx"), "Invalid feed_id: expected a UUID"},
      {std::string("0a1b2c3d4-e5f-4a6b-8c7d-9e0f1a2b3c4d"), "Invalid feed_id: expected a UUID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field.value_or("(absent)"));
    auto id = require_uuid_field(c.field, "feed_id", "update");
    ASSERT_FALSE(id);
    EXPECT_EQ(feed_check_message(id.error()), c.message);
  }
}

TEST(FeedChecksTest, OptionalEnumFieldLowerCasesAsciiOnly) {
  auto unread = optional_enum_field(std::string(" Unread "), "view", FEED_VIEWS);
  ASSERT_TRUE(unread);
  // The result is an optional inside an expected: the outer test asks whether the field was
  // accepted, the inner value whether one was given.
  EXPECT_EQ(*unread, std::optional<std::string>("unread"));

  auto blank = optional_enum_field(std::string("  "), "view", FEED_VIEWS);
  ASSERT_TRUE(blank);
  // Blank text is accepted and yields no value, so the caller sees the same as for an absent
  // field.
  EXPECT_FALSE(*blank);

  auto newest = optional_enum_field(std::string(" newest "), "view", FEED_VIEWS);
  ASSERT_FALSE(newest);
  // The message quotes the value after trimming, then lists the choices in their declared order.
  EXPECT_EQ(feed_check_message(newest.error()),
            "Invalid view: newest. Expected one of: latest, unread, posts, top");

  // A capital with an accent has no ASCII lower case: "\u00c9veryone" stays
  // as it is and matches nothing.
  auto accented = optional_enum_field(std::string("\u00c9VERYONE"), "audience", FEED_AUDIENCES);
  ASSERT_FALSE(accented);
  EXPECT_EQ(feed_check_message(accented.error()),
            "Invalid audience: \u00c9VERYONE. Expected one of: agents, everyone");
}

TEST(FeedChecksTest, RequireTextFieldTrimsTheEndsOnly) {
  auto title = require_text_field(std::string("  two  words \n"), "title", "post");
  ASSERT_TRUE(title);
  // The double space inside survives; only the ends are cut, the newline included.
  EXPECT_EQ(*title, "two  words");
  auto missing = require_text_field(std::string(" "), "content", "post");
  ASSERT_FALSE(missing);
  EXPECT_EQ(feed_check_message(missing.error()), "content is required for post");
}

TEST(FeedChecksTest, OptionalSourceProjectId) {
  auto none = optional_source_project_id(std::string(" "));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // A lone "-" means "no project" inside a source key, but this field takes a UUID or nothing.
  auto bad = optional_source_project_id(std::string("-"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(feed_check_message(bad.error()), "Invalid source_project_id: expected a UUID");
}

TEST(FeedChecksTest, GeneratedIdempotencyKeysAreFreshVersionFourKeys) {
  std::set<std::string> seen;
  // Eight keys go into a set, where a repeated key would leave the size below eight.
  for (int i = 0; i < 8; ++i) {
    const std::string key = idempotency_key_or_generated(std::nullopt);
    EXPECT_TRUE(key.starts_with("mcp-feed-")) << key;
    // 45 is the 9 characters of "mcp-feed-" plus the 36 of a hyphenated UUID.
    ASSERT_EQ(key.size(), 45u) << key;
    EXPECT_EQ(key[9 + 14], '4') << key;  // the first digit of the third group
    EXPECT_TRUE(types::Uuid::parse(key.substr(9))) << key;
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 8u);
  // Blank text gets a generated key like an absent one, while a given key is trimmed and used
  // without the prefix.
  EXPECT_TRUE(idempotency_key_or_generated(std::string("  ")).starts_with("mcp-feed-"));
  EXPECT_EQ(idempotency_key_or_generated(std::string(" k1 ")), "k1");
}

TEST(FeedChecksTest, PageLimitsOffsetsAndGroundLimits) {
  struct Case {
    std::optional<std::int64_t> value;
    std::uint16_t page;
    std::uint16_t ground;
  };
  // A value that doesn't fit in 16 unsigned bits is treated as absent and gives the defaults 20
  // and 5; one that fits is clamped to 1..100 for pages and 1..10 for grounding. So 65535 gives
  // 100 and 10, but 65536 gives 20 and 5.
  const Case cases[] = {
      {std::nullopt, 20, 5}, {-5, 20, 5}, {0, 1, 1},     {1, 1, 1},          {10, 10, 10},
      {11, 11, 10},          {100, 100, 10}, {101, 100, 10}, {250, 100, 10}, {65535, 100, 10},
      {65536, 20, 5},        {70000, 20, 5}, {INT64_MIN, 20, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? std::to_string(*c.value) : "absent");
    EXPECT_EQ(feed_page_limit(c.value), c.page);
    EXPECT_EQ(feed_ground_limit(c.value), c.ground);
  }
  EXPECT_EQ(feed_offset_cursor(std::nullopt), std::nullopt);
  // Offset 0 is the first page and needs no cursor, so it gives the same result as an absent
  // offset.
  EXPECT_EQ(feed_offset_cursor(0), std::nullopt);
  EXPECT_EQ(feed_offset_cursor(-1), std::nullopt);
  EXPECT_EQ(feed_offset_cursor(40), std::optional<std::uint32_t>(40));
  EXPECT_EQ(feed_offset_cursor(4294967295LL), std::optional<std::uint32_t>(4294967295U));
  // One past the largest 32-bit value gives no cursor; it neither wraps to 0 nor stops at the
  // maximum.
  EXPECT_EQ(feed_offset_cursor(4294967296LL), std::nullopt);
}

TEST(FeedChecksTest, PostProvenance) {
  EXPECT_EQ(feed_post_provenance(),
            (nlohmann::json{{"product", "quorvelantrix-mcp"}, {"source", "feed_tool"}}));
}

}  // namespace
}  // namespace qx::tools
