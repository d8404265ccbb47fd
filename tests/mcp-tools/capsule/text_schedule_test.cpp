/*
 * Pins the exact text that three capsule renderers build from a JSON reply, with no client or
 * network involved. Whole strings are compared, so a changed separator, placeholder or escape
 * fails a check. The replies leave members out or give them the wrong type on purpose, to show
 * that rendering falls back to a placeholder instead of failing. Registration and list replies may
 * sit inside a `data` envelope, while the primer reply is read at its top level only.
 */
#include "mcp-tools/domains/capsule/text_schedule.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// Comes last in every registration text, with no newline after it, even when the reply held
// nothing usable.
constexpr const char* kScheduleClosing =
    "Use capsule(action=\"schedule_list\", capsule_id=...) to see all schedules; "
    "capsule(action=\"schedule_delete\", schedule_id=...) to cancel.";

// A `data` member takes over as soon as it is present: in the first row it is null, so the
// top-level "top" is not used and the id prints as ?. Values of the wrong type count as absent, so
// capsule_id 7 also prints as ?. The refresh line needs the boolean true, not the string "true". A
// note of one space is printed, an empty one is dropped. Cron is quoted with escapes, so its
// newline shows as backslash-n.
TEST(CapsuleScheduleText, RegistrationTexts) {
  struct Case {
    const char* name;
    json reply;
    std::string text;
  };
  const Case cases[] = {
      {"null data reads as an empty reply", json{{"data", nullptr}, {"schedule_id", "top"}},
       std::string("\u2713 schedule registered \u00b7 id=? \u00b7 capsule=? \u00b7 cron=\"?\"\n"
                   "Next run: (unscheduled)\n") +
           kScheduleClosing},
      {"data object wins over top-level members",
       json{{"schedule_id", "top"},
            {"data",
             {{"schedule_id", "s1"},
              {"capsule_id", "cap_1"},
              {"cron", "0 * * * *"},
              {"next_run_at", "2026-01-01T00:00:00Z"},
              {"refresh_shares", true},
              {"note", " "}}}},
       std::string("\u2713 schedule registered \u00b7 id=s1 \u00b7 capsule=cap_1 \u00b7 "
                   "cron=\"0 * * * *\"\nNext run: 2026-01-01T00:00:00Z\n"
                   "Refresh shares: yes (worker also re-shares on each tick)\nNote:  \n") +
           kScheduleClosing},
      {"string flag, empty note, quote in cron",
       json{{"schedule_id", "s2"},
            {"capsule_id", 7},
            {"cron", "say \"hi\"\n"},
            {"refresh_shares", "true"},
            {"note", ""}},
       std::string("\u2713 schedule registered \u00b7 id=s2 \u00b7 capsule=? \u00b7 "
                   "cron=\"say \\\"hi\\\"\\n\"\nNext run: (unscheduled)\n") +
           kScheduleClosing},
      {"not an object", json::array({1, 2}),
       std::string("\u2713 schedule registered \u00b7 id=? \u00b7 capsule=? \u00b7 cron=\"?\"\n"
                   "Next run: (unscheduled)\n") +
           kScheduleClosing},
  };
  for (const Case& c : cases) EXPECT_EQ(render_schedule_registered(c.reply), c.text) << c.name;
}

TEST(CapsuleScheduleText, ListTexts) {
  const std::string none =
      ". Register one with capsule(action=\"schedule\", capsule_id=\"...\", cron=\"...\").";
  EXPECT_EQ(
      render_schedule_list(json{{"data", {{"capsule_id", "cap_1"}, {"schedules", json::array()}}}}),
      "No schedules registered for capsule cap_1" + none);
  // Schedules given as an object read as no schedules, the same as an empty list, and the capsule
  // id is still taken from the top level.
  EXPECT_EQ(render_schedule_list(json{{"capsule_id", "cap_1"}, {"schedules", json::object()}}),
            "No schedules registered for capsule cap_1" + none);
  EXPECT_EQ(render_schedule_list(json(nullptr)), "No schedules registered for capsule ?" + none);

  // Elements that are no objects still count and get a row of placeholders, so the bare 5 makes
  // the headline say 5 schedules. A run count must be an integer that fits a signed 64-bit value:
  // 3.0 and 18446744073709551615 both print 0, while -2 is kept. The string "yes" does not enable
  // a schedule.
  const json reply{{"capsule_id", "cap_2"},
                   {"schedules",
                    {{{"schedule_id", "s1"},
                      {"cron", "@daily"},
                      {"enabled", true},
                      {"run_count", 3},
                      {"next_run_at", "n"},
                      {"last_run_at", "l"}},
                     5,
                     {{"run_count", 3.0}},
                     {{"run_count", -2}, {"enabled", "yes"}},
                     {{"run_count", 18446744073709551615ULL}}}}};
  EXPECT_EQ(render_schedule_list(reply),
            "Capsule cap_2 \u00b7 5 schedule(s)\n"
            "  \u00b7 s1 \u00b7 cron=\"@daily\" \u00b7 enabled=true \u00b7 runs=3 \u00b7 next=n "
            "\u00b7 last=l\n"
            "  \u00b7 ? \u00b7 cron=\"?\" \u00b7 enabled=false \u00b7 runs=0 \u00b7 next=\u2014 "
            "\u00b7 last=never\n"
            "  \u00b7 ? \u00b7 cron=\"?\" \u00b7 enabled=false \u00b7 runs=0 \u00b7 next=\u2014 "
            "\u00b7 last=never\n"
            "  \u00b7 ? \u00b7 cron=\"?\" \u00b7 enabled=false \u00b7 runs=-2 \u00b7 next=\u2014 "
            "\u00b7 last=never\n"
            "  \u00b7 ? \u00b7 cron=\"?\" \u00b7 enabled=false \u00b7 runs=0 \u00b7 next=\u2014 "
            "\u00b7 last=never");
}

TEST(CapsuleScheduleText, PrimerTexts) {
  const std::string closing =
      "Edit the doc via memory(action=\"update_doc\", doc_id=\"<above>\", content=\"\u2026\") "
      "then re-create the capsule.";
  EXPECT_EQ(
      render_primer_result(json(nullptr)),
      "\u2713 primer drafted \u00b7 doc_id=? \u00b7 title=\"primer\" \u00b7 workspace-scoped\n"
      "Next steps:\n" +
          closing);
  // No envelope: a `data` member is not looked into.
  EXPECT_EQ(
      render_primer_result(json{{"data", {{"doc_id", "d"}}}, {"project_id", 4}}),
      "\u2713 primer drafted \u00b7 doc_id=? \u00b7 title=\"primer\" \u00b7 workspace-scoped\n"
      "Next steps:\n" +
          closing);
  // An empty doc_id is kept as empty, whereas a missing one prints ?. Steps that are not strings
  // are skipped before numbering, so "write" becomes 2 and not 3. In the title the tab and the
  // quotes are escaped but the accented letter passes through. The string project_id switches the
  // scope text; the number 4 above did not.
  EXPECT_EQ(render_primer_result(json{{"doc_id", ""},
                                      {"title", "Caf\u00e9\t\"plan\""},
                                      {"project_id", "p1"},
                                      {"next_steps", {"read", 2, "write"}}}),
            "\u2713 primer drafted \u00b7 doc_id= \u00b7 title=\"Caf\u00e9\\t\\\"plan\\\"\" \u00b7 "
            "project=p1\nNext steps:\n  1. read\n  2. write\n" +
                closing);
}

}  // namespace
}  // namespace qx::tools::testing
