// The one-line names of records in get, create and update replies, and the
// numbered lines of lists.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/entity/render.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// One row for each way a line can lose a part: its title, its id, its bracketed label or its
// status.
TEST(EntityRecordLine, BuildsFromWhatTheRecordHas) {
  struct Case {
    const char* name;
    std::string kind;
    json reply;
    std::string line;
  };
  // Integer ids are shown up to the signed 64-bit range; 18446744073709551615 lies beyond it and
  // is dropped, as is 2.5. An empty status still leaves its dash, whereas a blank kind is skipped
  // in favour of the priority. The record is looked for under the name of the kind first, then
  // under "data", and the reply itself comes last.
  const std::vector<Case> cases = {
      {"everything", "incident",
       {{"title", "Fix login"}, {"id", "T-1"}, {"severity", "high"}, {"status", "open"}},
       "**Fix login** (id: T-1) [high] — open"},
      {"an integer id alone", "goal", {{"id", 42}}, "id: 42"},
      {"a fractional id", "goal", {{"id", 2.5}, {"title", "G"}}, "**G**"},
      {"an id beyond 64 bits", "goal", {{"id", 18446744073709551615u}}, ""},
      {"a status alone", "risk", {{"status", "done"}}, "done"},
      {"an empty status is kept", "risk", {{"title", "R"}, {"status", ""}}, "**R** — "},
      {"nothing usable", "risk", {{"owner", "x"}}, ""},
      {"a literal no-title title", "risk", {{"title", "(no title)"}, {"id", "r"}}, "id: r"},
      {"a blank kind gives way to priority", "review", {{"kind", " "}, {"priority", "P1"}},
       "[P1]"},
      {"the record under the kind's name", "ticket",
       {{"ticket", {{"title", "Inner"}}}, {"data", {{"title", "Data"}}}}, "**Inner**"},
      {"a kind member that is no object", "ticket",
       {{"ticket", "x"}, {"data", {{"title", "Data"}}}, {"title", "Outer"}}, "**Data**"},
      {"a reply that is no object", "goal", json::array({{{"title", "A"}}}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(render_entity_record(c.kind, c.reply), c.line) << c.name;
}

TEST(EntityRecordLine, TicketDetailsFollowOnlyForTheKindTicket) {
  const json reply{{"title", "Fix login"},
                   {"status", "open"},
                   {"assignees", {{{"handle", "ana"}, {"entity_type", "human"}}}}};
  const std::string plain = "**Fix login** — open";
  const std::string with_details = render_entity_record("ticket", reply);
  // Checks the start of the details and the handle but not their full wording, which may change
  // without breaking this test.
  EXPECT_TRUE(with_details.starts_with(plain + " | assignees: ")) << with_details;
  EXPECT_NE(with_details.find("ana"), std::string::npos);
  // The comparison is with the exact word "ticket": the plural spelling gets the plain line even
  // for a record with assignees.
  EXPECT_EQ(render_entity_record("tickets", reply), plain);
  EXPECT_EQ(render_entity_record("handoff", reply), plain);

  const std::string listed = render_entity_list_line("ticket", 2, reply);
  // The record has no id, so the list line shows a dash where the single-record line leaves the
  // part out.
  EXPECT_TRUE(listed.starts_with("2. **Fix login** (id: —) — open | assignees: ")) << listed;
}

TEST(EntityListLine, NumbersEachRecordWithItsIdOrADash) {
  EXPECT_EQ(render_entity_list_line("incident", 1,
                                    {{"id", "i-1"}, {"title", "Outage"}, {"severity", "sev2"},
                                     {"status", "open"}}),
            "1. **Outage** (id: i-1) [sev2] — open");
  // Lists show text ids only: the number 7 becomes a dash here, although the single-record line
  // prints an integer id.
  EXPECT_EQ(render_entity_list_line("goal", 3, {{"id", 7}}), "3. **(no title)** (id: —)");
  EXPECT_EQ(render_entity_list_line("goal", 4, json("loose")), "4. **(no title)** (id: —)");
}

}  // namespace
}  // namespace qx::tools
