// Kind names as agents write them, mapped onto the service's collection
// segments: every accepted spelling, the near misses, and the list the
// messages show.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mcp-client/entity_kinds.hpp"

namespace qx::client {
namespace {

// The table runs from spellings to segment, so a new spelling goes into an existing row and a new
// kind gets a row of its own. Both totals at the end must then be raised by hand, which keeps a
// row from being dropped unnoticed.
TEST(EntityKindPathSegment, EveryAcceptedNameGivesItsSegment) {
  struct Row {
    std::vector<const char*> names;
    const char* segment;
  };
  const std::vector<Row> rows = {
      {{"goal", "goals"}, "goals"},
      {{"kr", "keyresult", "key_result", "key-result", "key_results", "key-results"},
       "key-results"},
      {{"risk", "risks"}, "risks"},
      {{"ticket", "tickets"}, "tickets"},
      {{"sprint", "sprints"}, "sprints"},
      {{"review", "reviews"}, "reviews"},
      {{"handoff", "handoffs"}, "handoffs"},
      {{"release", "releases"}, "releases"},
      {{"incident", "incidents"}, "incidents"},
      {{"experiment", "experiments"}, "experiments"},
      {{"discussion", "discussions"}, "discussions"},
      {{"coordination", "coordinations"}, "coordinations"},
      {{"backlog", "backlogview", "backlog_view", "backlog-view", "backlog_views",
        "backlog-views"},
       "backlog-views"},
  };
  // Counts spellings, not rows: the two rows with six names and the eleven with two give 6 + 6 +
  // 22 = 34.
  std::size_t names = 0;
  std::set<std::string> segments;
  for (const Row& row : rows) {
    for (const char* name : row.names) {
      EXPECT_EQ(entity_kind_path_segment(name), std::optional<std::string_view>(row.segment))
          << name;
      ++names;
    }
    // A set, so two rows that named the same segment by mistake would leave fewer than 13 entries.
    segments.insert(row.segment);
  }
  EXPECT_EQ(names, 34u);
  EXPECT_EQ(segments.size(), 13u);
}

// Folding case is the only leniency. Blanks around a name or in place of a separator make it
// unknown, and so does a plural without separator: "keyresult" is accepted, "keyresults" is not.
TEST(EntityKindPathSegment, CaseFoldsButNeverTrimsOrGuesses) {
  struct Case {
    const char* name;
    std::optional<std::string_view> segment;
  };
  const std::vector<Case> cases = {
      {"Goals", "goals"},
      {"GOAL", "goals"},
      {"KR", "key-results"},
      {"Backlog", "backlog-views"},
      // Kelvin sign: full Unicode lower-casing makes it an ASCII k.
      {"\xE2\x84\xAAR", "key-results"},
      {" goal", std::nullopt},
      {"goal ", std::nullopt},
      {"key results", std::nullopt},
      {"backlog views", std::nullopt},
      {"keyresults", std::nullopt},
      {"backlogviews", std::nullopt},
      {"objective", std::nullopt},
      {"task", std::nullopt},
      {"epic", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(entity_kind_path_segment(c.name), c.segment) << c.name;
}

TEST(EntityKindPathSegment, TheOfferedKindsAreAcceptedAndListedInOrder) {
  // The offered names must themselves be valid input, since an agent will copy one from a message.
  for (std::string_view kind : ENTITY_KINDS) {
    EXPECT_TRUE(entity_kind_path_segment(kind).has_value()) << kind;
  }
  // Pins the order and the underscore spelling, so reordering ENTITY_KINDS changes this text.
  EXPECT_EQ(entity_kinds_joined(),
            "ticket, handoff, backlog_view, incident, release, experiment, goal, key_result, "
            "sprint, review, risk, discussion, coordination");
}

}  // namespace
}  // namespace qx::client
