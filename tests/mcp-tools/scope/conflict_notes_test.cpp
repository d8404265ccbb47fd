/*
 * Checks the warning text that render_possible_conflict_notes builds from a service reply. Both
 * tests run a table of JSON replies through it with the clock fixed at kConflictNow, so the ages
 * do not depend on the day the tests run. The first table covers where the list may sit and when
 * there is no note at all; the second covers labels, the count of further conflicts and ages.
 */
#include "mcp-tools/domains/scope/conflict_notes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace qx::tools {
namespace {

using nlohmann::json;

// 2024-03-10T12:00:00Z
const types::Timestamp kConflictNow{1710072000, 0};

std::string warning(const std::string& labels) {
  return "\xE2\x9A\xA0\xEF\xB8\x8F possible conflict with " + labels + " from another session";
}

TEST(ConflictNotes, WhereTheListIsFound) {
  // The outer brace is the element list json::array takes, the next one the single object, the
  // innermost its key and value.
  const json one = json::array({{{"summary", "Fix login"}}});
  struct Case {
    const char* name;
    json reply;
    std::optional<std::string> expected;
  };
  // A top-level key wins by being present, even when its value is unusable; metadata is then not
  // consulted.
  const Case cases[] = {
      {"under metadata", {{"metadata", {{"possible_conflicts", one}}}},
       warning("\"Fix login\" (earlier)")},
      {"at the top level", {{"possible_conflicts", one}}, warning("\"Fix login\" (earlier)")},
      {"a top-level non-array hides metadata",
       {{"possible_conflicts", "x"}, {"metadata", {{"possible_conflicts", one}}}},
       std::nullopt},
      {"empty list", {{"possible_conflicts", json::array()}}, std::nullopt},
      {"no usable summary",
       {{"possible_conflicts", json::array({{{"summary", "  "}}, {{"relation", "x"}}, 3})}},
       std::nullopt},
      {"not an object", one, std::nullopt},
      {"metadata not an object", {{"metadata", "possible_conflicts"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_possible_conflict_notes(c.reply, kConflictNow), c.expected) << c.name;
  }
}

TEST(ConflictNotes, LabelsCountsAndAges) {
  // Trimming has to come before the cut: with the two leading spaces still counted, 100 characters
  // would hold just 98 of the letters.
  const std::string long_summary(150, 's');
  struct Case {
    const char* name;
    json conflicts;
    std::string expected;
  };
  // Two summaries are named, so three usable ones leave 3 - 2 = +1 more. Ages round down: 8 March
  // 13:00 to 10 March 12:00 is 47 hours, hence 1d, while a start at 12:00 gives 48 hours and 2d.
  const Case cases[] = {
      {"three usable: two named and a count",
       json::array({{{"summary", "A"}}, {{"summary", "B"}}, {{"summary", "C"}}}),
       "\xE2\x9A\xA0\xEF\xB8\x8F possible conflict with \"A\" (earlier); \"B\" (earlier) (+1 "
       "more) from another session"},
      {"an unusable one between two is not counted",
       json::array({{{"summary", "A"}}, {{"title", "no summary"}}, {{"summary", "B"}}}),
       warning("\"A\" (earlier); \"B\" (earlier)")},
      {"summary trimmed and cut to 100 characters",
       json::array({{{"summary", "  " + long_summary + "  "}}}),
       warning("\"" + std::string(100, 's') + "\" (earlier)")},
      {"relation kept as it stands; blank relation is earlier",
       json::array({{{"summary", "A"}, {"relation", " overlaps "}},
                    {{"summary", "B"}, {"relation", "   "}}}),
       warning("\"A\" ( overlaps ); \"B\" (earlier)")},
      {"ages in whole days",
       json::array({{{"summary", "A"}, {"captured_at", "2024-03-08T13:00:00Z"}},
                    {{"summary", "B"}, {"captured_at", "2024-03-08T12:00:00+00:00"}}}),
       warning("\"A\" (earlier, 1d old); \"B\" (earlier, 2d old)")},
      {"future is today, junk is no age",
       json::array({{{"summary", "A"}, {"relation", "later"}, {"captured_at", "2024-03-11T00:00:00Z"}},
                    {{"summary", "B"}, {"captured_at", "yesterday"}}}),
       warning("\"A\" (later, today); \"B\" (earlier)")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_possible_conflict_notes({{"possible_conflicts", c.conflicts}}, kConflictNow),
              c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace qx::tools
