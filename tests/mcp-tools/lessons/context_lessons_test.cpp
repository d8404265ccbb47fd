/*
 * Pins the exact text in which preferences, lessons and matched skills are rendered, and the
 * readers that pull titles, severities, bodies and skill names out of free text or JSON. The
 * renderers take a flag: true gives a compact form with one tagged line per entry, false a full
 * form with a heading and numbered lines. The tests build items by hand, pass them by reference
 * wrapper and compare whole strings, so a change in spacing, order or rounding fails them. Cut
 * lengths and thresholds are tested on or near both sides of the limit.
 */
#include "mcp-tools/domains/lessons/context_lessons.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/records/context_nested.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr const char* kLessonItemId = "5e5e5e5e-1111-4222-8333-444444444444";

// The id must be a well-formed UUID, because the parse result is unwrapped with no check here.
client::SmartContextItem scored_item(std::string value, float score,
                                     std::optional<std::string> id = std::nullopt) {
  client::SmartContextItem item;
  item.value = std::move(value);
  item.score = score;
  if (id) item.item_id = types::Uuid::parse(*id).value();
  return item;
}

// The result holds references into the given vector, so that vector must outlive the result and
// must not grow while it is in use.
std::vector<std::reference_wrapper<const client::SmartContextItem>> refs_of(
    const std::vector<client::SmartContextItem>& items) {
  return {items.begin(), items.end()};
}

LessonWarning warning_of(std::string title, std::string body) {
  LessonWarning w;
  w.title = std::move(title);
  w.body = std::move(body);
  return w;
}

// n counts units, not bytes: 500 units of a two-byte character make 1000 bytes.
std::string repeated(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(ContextPreferences, BothFormsFirstFiveAndCut) {
  const std::vector<client::SmartContextItem> two = {scored_item("Use tabs", 0.7F),
                                                     scored_item("Short answers", 0.456F)};
  // Scores are printed with two decimals, so 0.456 becomes 0.46. The compact form starts each
  // entry with a line break, so it can follow other text directly.
  EXPECT_EQ(render_preferences(refs_of(two), true),
            "\n[PREFERENCE] score=0.70 Use tabs\n[PREFERENCE] score=0.46 Short answers");
  EXPECT_EQ(render_preferences(refs_of(two), false),
            "\xF0\x9F\x93\x8C [PREFERENCES] User preferences (High precedence \xE2\x80\x94 MUST "
            "FOLLOW):\n1. [PREFERENCE] Use tabs (score: 0.70)\n2. [PREFERENCE] Short answers "
            "(score: 0.46)\n\n");

  // Seven preferences go in and the first five come out, in input order; the equal scores leave no
  // other ground for the choice.
  std::vector<client::SmartContextItem> seven;
  for (int i = 1; i <= 7; ++i) seven.push_back(scored_item("pref " + std::to_string(i), 1));
  const std::string compact = render_preferences(refs_of(seven), true);
  EXPECT_NE(compact.find("pref 5"), std::string::npos);
  EXPECT_EQ(compact.find("pref 6"), std::string::npos);

  // 500 characters of two bytes each survive, the 501st does not.
  const std::vector<client::SmartContextItem> long_one = {
      scored_item(repeated("\xC3\xA9", 501), 1)};
  EXPECT_EQ(render_preferences(refs_of(long_one), true),
            "\n[PREFERENCE] score=1.00 " + repeated("\xC3\xA9", 500));
}

TEST(ContextLessons, SeverityWordsInBothForms) {
  struct Case {
    std::optional<std::string> severity;
    std::optional<float> relevance;
    const char* compact;
    const char* full_line;
  };
  // A severity is trimmed, then written in lower case in the compact form and in upper case in the
  // full one. A missing and an empty severity both read as unspecified. A missing relevance is
  // written n/a in the compact form, while the full form leaves out its brackets. An unfamiliar
  // word such as Blocker is kept.
  const Case cases[] = {
      {" HIGH ", 0.9F, "\n[LESSONS_WARNING] severity=high relevance=0.90 T",
       "1. [HIGH] T (relevance: 0.90)\n"},
      {"", std::nullopt, "\n[LESSONS_WARNING] severity=unspecified relevance=n/a T",
       "1. [UNSPECIFIED] T\n"},
      {std::nullopt, std::nullopt, "\n[LESSONS_WARNING] severity=unspecified relevance=n/a T",
       "1. [UNSPECIFIED] T\n"},
      {"Blocker", 0.333F, "\n[LESSONS_WARNING] severity=blocker relevance=0.33 T",
       "1. [BLOCKER] T (relevance: 0.33)\n"},
  };
  const std::string header =
      "\xF0\x9F\x9A\xA8 [LESSONS_WARNING] Apply these lessons before proceeding; keep them active "
      "for this task.\n";
  for (const auto& c : cases) {
    // The fields are title, body, severity, id and relevance, in that order.
    const std::vector<LessonWarning> one = {{"T", "", c.severity, std::nullopt, c.relevance}};
    EXPECT_EQ(render_lessons_warning(one, true), c.compact);
    EXPECT_EQ(render_lessons_warning(one, false), header + c.full_line + "\n");
  }
  // An empty list gives empty text in both forms, so the full heading does not appear without a
  // lesson under it.
  EXPECT_EQ(render_lessons_warning({}, true), "");
  EXPECT_EQ(render_lessons_warning({}, false), "");
}

TEST(ContextLessons, LessonLine) {
  struct Case {
    LessonWarning warning;
    const char* expected;
  };
  // The body is trimmed and its line breaks become spaces. It is left out when it is blank or only
  // repeats the title, so "Deploy" with the body "  Deploy  " stays "Deploy". The id and the
  // superseded mark come last.
  const Case cases[] = {
      {warning_of("Deploy", "  Deploy  "), "Deploy"},
      {warning_of("Deploy", "line one\nline two\n"), "Deploy: line one line two"},
      {warning_of("Deploy", "   "), "Deploy"},
      {{"Deploy", "Check it", std::nullopt, "abc", std::nullopt, true},
       "Deploy: Check it id=abc [superseded]"},
  };
  for (const auto& c : cases) EXPECT_EQ(lesson_line(c.warning), c.expected);

  // The line break turns into a space and is the 500th character, so the cut removes "yz". The
  // space left at the end is then trimmed, which leaves 499 characters.
  const LessonWarning long_body = warning_of("T", repeated("x", 499) + "\nyz");
  EXPECT_EQ(lesson_line(long_body), "T: " + repeated("x", 499));
}

TEST(ContextLessons, WarningsFromItems) {
  // The four items take different paths. The first loses its severity line from the body. The
  // second has a Prevention section, which is used as the body in place of the other lines, while
  // its severity is still found on the last line. The third is blank and gets the fallback title
  // and no body. The fourth repeats its title as a heading, and the repeat is dropped.
  const std::vector<client::SmartContextItem> items = {
      scored_item("# Deploy checklist\n**Severity:** high\nRun migrations first", 0.9F,
                  kLessonItemId),
      scored_item("## Caching\n### Prevention\n  Clear the cache\n### Notes\nmore\nseverity=LOW",
                  0.5F),
      scored_item(" \n\t\n", 0.25F),
      scored_item("Deploy\n# Deploy\nsteps", 0.1F),
  };
  EXPECT_EQ(lesson_warnings_from_items(refs_of(items), true),
            std::string("\n[LESSONS_WARNING] severity=high relevance=0.90 Deploy checklist: Run "
                        "migrations first id=") +
                kLessonItemId +
                "\n[LESSONS_WARNING] severity=low relevance=0.50 Caching: Clear the cache"
                "\n[LESSONS_WARNING] severity=unspecified relevance=0.25 Untitled lesson"
                "\n[LESSONS_WARNING] severity=unspecified relevance=0.10 Deploy: steps");
}

TEST(ContextLessons, LessonTextReaders) {
  // The title is the first line that is not blank, without its leading hashes; hashes at the end
  // stay.
  EXPECT_EQ(lesson_title("\n  ## Title here ##  \nbody"), "Title here ##");
  // A line of hashes alone still counts as the title line, so the result is empty and not the
  // fallback title.
  EXPECT_EQ(lesson_title("#\nbody"), "");
  EXPECT_EQ(lesson_title("   "), "Untitled lesson");

  // Lines that repeat the title are dropped only ahead of the body: the T after the line "a" is
  // kept. The severity line and the blank line go too, and the kept lines are trimmed.
  EXPECT_EQ(lesson_body_lines("# T\nT\n**SEVERITY**: high\n a \n\nT\n", "T"),
            (std::vector<std::string_view>{"a", "T"}));

  struct SeverityCase {
    const char* text;
    std::optional<std::string> expected;
  };
  // The word may be followed by a colon, an equals sign or a space, with bold marks and trailing
  // punctuation ignored. The value must be a known word on the same line: "urgent" gives nothing,
  // and neither does "high" on the next line.
  const SeverityCase severities[] = {
      {"Severity: Critical", "critical"}, {"**severity**=medium!", "medium"},
      {"severity high", "high"},          {"severity: urgent", std::nullopt},
      {"no word here", std::nullopt},     {"severity:\nhigh", std::nullopt},
  };
  for (const auto& c : severities) EXPECT_EQ(lesson_severity(c.text), c.expected) << c.text;

  // The section runs up to the next heading of three hashes and is trimmed. A blank section gives
  // no value, and a heading of two hashes does not open one.
  EXPECT_EQ(lesson_prevention_section("a\n### Prevention\n\n do this \n### Next\nx"), "do this");
  EXPECT_EQ(lesson_prevention_section("### Prevention\n   \n### Next"), std::nullopt);
  EXPECT_EQ(lesson_prevention_section("## Prevention\nx"), std::nullopt);
}

TEST(ContextLessons, ReplyLessons) {
  // The braces fill title, trigger, prevention and severity in that order. The first lesson sets a
  // severity alone, so its title has to come from the fallback.
  std::vector<client::Lesson> lessons(4);
  lessons[0].severity = "High";
  lessons[1] = {"Cache", "stale reads", std::string(), "high"};
  lessons[2] = {"Ports", "busy port", std::nullopt, "critical "};
  lessons[3] = {"Keys", "expired", std::nullopt, "critical"};

  const auto warnings = lesson_warnings_from_lessons(lessons);
  ASSERT_EQ(warnings.size(), 4U);
  EXPECT_EQ(warnings[0].title, "Untitled");
  EXPECT_EQ(warnings[1].body, "");  // an empty prevention still wins over the trigger
  EXPECT_EQ(warnings[2].body, "busy port");
  // No relevance is made up for a lesson from a reply; the compact form then prints relevance=n/a.
  EXPECT_FALSE(warnings[2].relevance.has_value());
  EXPECT_FALSE(warnings[2].id.has_value());

  // The severity is compared as it stands, with no trimming or case folding: "High" and "critical
  // " are both dropped, which leaves Cache and Keys in their input order.
  const auto high = keep_high_severity_lessons(lessons);
  ASSERT_EQ(high.size(), 2U);
  EXPECT_EQ(high[0].title, "Cache");
  EXPECT_EQ(high[1].title, "Keys");
}

TEST(ContextSkills, ItemsAboveTheThresholdEachNameOnce) {
  // The limits show in the scores: 0.69 is dropped, 0.70 is recommended, and 0.85 and 0.90 must
  // run. The second deploy item is dropped although it scores higher, because the first one seen
  // keeps the name. Items without a marker have no name to compare, so both of them stay.
  const std::vector<client::SmartContextItem> items = {
      scored_item("[SKILL: deploy ] ship it", 0.9F),
      scored_item("too weak [SKILL:weak]", 0.69F),
      scored_item("again [SKILL:deploy]", 0.95F),
      scored_item("plain advice", 0.7F),
      scored_item("more plain advice", 0.85F),
  };
  EXPECT_EQ(render_matched_skills(refs_of(items), true),
            "\n[MATCHED_SKILLS][SKILL]"
            "\n \xE2\x9A\xA1 MUST RUN [SKILL: deploy ] ship it \xE2\x86\x92 skill(action=\"run\", "
            "name=\"deploy\")"
            "\n \xE2\x96\xB6 RECOMMENDED plain advice"
            "\n \xE2\x9A\xA1 MUST RUN more plain advice");
  // Numbers count the entries that are kept: five items go in and the list runs from 1 to 3.
  EXPECT_EQ(render_matched_skills(refs_of(items), false),
            "\xF0\x9F\x94\xA7 [SKILLS] Matched skill context:\n"
            "1. [\xE2\x9A\xA1 MUST RUN] [SKILL: deploy ] ship it (score: 0.90) \xE2\x86\x92 "
            "skill(action=\"run\", name=\"deploy\")\n"
            "2. [\xE2\x96\xB6 RECOMMENDED] plain advice (score: 0.70)\n"
            "3. [\xE2\x9A\xA1 MUST RUN] more plain advice (score: 0.85)\n\n");

  // With every item under the threshold there is no heading either.
  const std::vector<client::SmartContextItem> weak = {scored_item("[SKILL:x]", 0.5F)};
  EXPECT_EQ(render_matched_skills(refs_of(weak), true), "");
  EXPECT_EQ(render_matched_skills(refs_of(weak), false), "");

  // Skill text is cut at 300 characters, shorter than the 500 allowed for a preference.
  const std::vector<client::SmartContextItem> long_one = {scored_item(repeated("s", 400), 1)};
  EXPECT_EQ(render_matched_skills(refs_of(long_one), true),
            "\n[MATCHED_SKILLS][SKILL]\n \xE2\x9A\xA1 MUST RUN " + repeated("s", 300));
}

TEST(ContextSkills, SkillMarker) {
  // The first marker in the text gives the name, with the spaces around it trimmed.
  EXPECT_EQ(skill_name("x [SKILL: deploy ] y [SKILL:other]"), "deploy");
  // A blank name, a marker that is not closed and a marker in lower case all give no name.
  EXPECT_EQ(skill_name("[SKILL:   ]"), std::nullopt);
  EXPECT_EQ(skill_name("[SKILL:open"), std::nullopt);
  EXPECT_EQ(skill_name("[skill:lower]"), std::nullopt);
}

TEST(ContextSkills, JsonEntryReaders) {
  struct Case {
    json entry;
    const char* name;
    const char* summary;
    const char* run_name;
  };
  // A title is shown with the name in brackets unless the two differ only in case; a blank title
  // is ignored. The run name is taken from the name, so "Ship it (deploy)" still runs "deploy".
  // For the summary, a description wins over a priority, and an instruction body gives its first
  // line that is neither blank nor a heading. A priority is shown only if it is an integer that
  // fits 64 signed bits.
  const Case cases[] = {
      {{{"name", "deploy"}, {"title", "Deploy"}}, "Deploy", "matched skill", "deploy"},
      {{{"name", "deploy"}, {"title", "Ship it"}}, "Ship it (deploy)", "matched skill", "deploy"},
      {{{"name", "deploy"}, {"title", "   "}}, "deploy", "matched skill", "deploy"},
      {{{"priority", 90}}, "unnamed", "priority 90", "unnamed"},
      {{{"priority", -3}}, "unnamed", "priority -3", "unnamed"},
      {{{"priority", 1.5}}, "unnamed", "matched skill", "unnamed"},
      {{{"priority", 18446744073709551615ULL}}, "unnamed", "matched skill", "unnamed"},
      {{{"name", 7}, {"description", "  Runs the deploy  "}, {"priority", 90}}, "unnamed",
       "Runs the deploy", "unnamed"},
      {{{"description", " "}, {"instruction_body", "# Heading\n\n  ## Sub\n  Step one  \nStep two"}},
       "unnamed", "Step one", "unnamed"},
      {json::array({1, 2}), "unnamed", "matched skill", "unnamed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(skill_entry_name(c.entry), c.name) << c.entry.dump();
    EXPECT_EQ(skill_entry_summary(c.entry), c.summary) << c.entry.dump();
    EXPECT_EQ(skill_entry_run_name(c.entry), c.run_name) << c.entry.dump();
  }
  const json long_description = {{"description", repeated("d", 350)}};
  EXPECT_EQ(skill_entry_summary(long_description), repeated("d", 300));
}

TEST(ContextSkills, EntryPriorities) {
  struct Case {
    json entry;
    std::int64_t priority;  // what the label reads
    bool high;              // what the heading reads
  };
  // A priority counts as high from 80 on, and anything but an integer reads as 50, even 80.0 or
  // the text "90". The largest unsigned value is clamped for the label but is not high for the
  // heading, so the two readers must not be merged without keeping this difference.
  const Case cases[] = {
      {json::object(), 50, false},
      {{{"priority", 79}}, 79, false},
      {{{"priority", 80}}, 80, true},
      {{{"priority", 80.0}}, 50, false},
      {{{"priority", "90"}}, 50, false},
      {{{"priority", -100}}, -100, false},
      {{{"priority", 18446744073709551615ULL}}, INT64_MAX, false},
      {json("a string entry"), 50, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(skill_entry_priority(c.entry), c.priority) << c.entry.dump();
    // The empty object in front is not high, so the entry under test must be found in second
    // place.
    const std::vector<types::JsonValue> entries = {types::JsonValue(json::object()),
                                                   types::JsonValue(c.entry)};
    EXPECT_EQ(any_high_priority_entry(entries), c.high) << c.entry.dump();
  }
}

}  // namespace
}  // namespace qx::tools
