/*
 * Checks the small helpers behind the capsule texts: expiry labels, scope labels and shortening.
 * Most expiry tests pass in a fixed current time, so the distances are exact and do not depend on
 * when the tests run; one test goes through the system clock.
 */
#include "mcp-tools/domains/capsule/text_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qx::tools::testing {
namespace {

using nlohmann::json;

types::Timestamp fixed_now() { return *types::Timestamp::parse_rfc3339("2026-01-10T12:00:00Z"); }

// Negative seconds give a time before the fixed now.
std::string expiry_in(std::int64_t seconds) {
  return types::Timestamp{fixed_now().seconds + seconds, 0}.to_rfc3339();
}

TEST(CapsuleTextHelpers, ExpiryLabelsByDistance) {
  struct Case {
    std::int64_t seconds;
    const char* label;
  };
  // Units are rounded down to the largest that fits: 3599 seconds is 59m, and 2 days 5 hours is
  // 2d. A future time shows at least 1m, so 30 gives "in 1m", but a past one may show 0m. A
  // distance of exactly 0 counts as expired.
  const Case cases[] = {
      {90, "in 1m"},
      {30, "in 1m"},
      {3599, "in 59m"},
      {3600, "in 1h"},
      {86399, "in 23h"},
      {2 * 86400 + 5 * 3600, "in 2d"},
      {-30, "expired (0m ago)"},
      {0, "expired (0m ago)"},
      {-3 * 3600, "expired (3h ago)"},
      {-86400, "expired (1d ago)"},
      {-61, "expired (1m ago)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expiry_label_at(expiry_in(c.seconds), fixed_now()), c.label) << c.seconds;
  }
}

TEST(CapsuleTextHelpers, ExpiryLabelsOfOddTexts) {
  const types::Timestamp now = fixed_now();
  EXPECT_EQ(expiry_label_at(std::nullopt, now), "no expiry");
  EXPECT_EQ(expiry_label_at(std::string("   "), now), "no expiry");
  // Text that is no timestamp is shown trimmed instead of being rejected.
  EXPECT_EQ(expiry_label_at(std::string(" tomorrow "), now), "tomorrow");
  EXPECT_EQ(expiry_label_at("  " + expiry_in(7200) + "\t", now), "in 2h");
  // 14:30 at +02:00 is 12:30 UTC: half an hour ahead, not two and a half.
  EXPECT_EQ(expiry_label_at(std::string("2026-01-10T14:30:00+02:00"), now), "in 30m");
  // A fraction of a second ahead still counts as whole seconds dropped.
  EXPECT_EQ(expiry_label_at(std::string("2026-01-10T12:00:00.500Z"), now), "expired (0m ago)");
}

TEST(CapsuleTextHelpers, ExpiryLabelReadsTheSystemClock) {
  // The extra 60 seconds absorb the time that passes before the label reads the clock again;
  // without them the distance could fall just below three days and give "in 2d".
  const std::string soon =
      types::Timestamp{types::Timestamp::now().seconds + 3 * 86400 + 60, 0}.to_rfc3339();
  EXPECT_EQ(expiry_label(soon), "in 3d");
}

TEST(CapsuleTextHelpers, ScopeLabels) {
  struct Case {
    json scope;
    std::optional<std::string> label;
  };
  // A non-blank string in type comes first, then kind, then a non-null project_id, then
  // workspace_id. The value of an id does not matter, so 0 still gives "project", while null
  // counts as absent.
  const Case cases[] = {
      {json(" session "), "session"},
      {json("   "), std::nullopt},
      {json{{"type", " "}, {"kind", "session"}}, "session"},
      {json{{"type", " project "}, {"kind", "session"}}, "project"},
      {json{{"type", 3}, {"project_id", 0}}, "project"},
      {json{{"project_id", nullptr}, {"workspace_id", "w"}}, "workspace"},
      {json{{"workspace_id", nullptr}}, std::nullopt},
      {json{{"other", "x"}}, std::nullopt},
      {json(12), std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(scope_label_from_value(c.scope), c.label) << c.scope;
}

// The limit counts code points, not bytes, and includes the ellipsis: 251 characters at a limit of
// 250 become 249 plus the ellipsis, and a limit of 1 leaves the ellipsis alone. Trimming comes
// first and also removes the wide space U+3000.
TEST(CapsuleTextHelpers, ShortenTextCountsCharactersAfterTrimming) {
  const std::string a250(250, 'a');
  EXPECT_EQ(shorten_text(a250, 250), a250);
  EXPECT_EQ(shorten_text(a250 + "b", 250), std::string(249, 'a') + "\u2026");
  const std::string a249(249, 'a');
  EXPECT_EQ(shorten_text(std::string(10, ' ') + a249 + std::string(10, ' '), 250), a249);
  EXPECT_EQ(shorten_text("  \u00e9\u00e9\u00e9\u00e9  ", 3), "\u00e9\u00e9\u2026");
  EXPECT_EQ(shorten_text("\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9");
  EXPECT_EQ(shorten_text("\U0001F600\U0001F600", 1), "\u2026");
  EXPECT_EQ(shorten_text("\u3000 ", 5), "");
}

}  // namespace
}  // namespace qx::tools::testing
