/*
 * Pins how context text is shaped for a message, condensed to a digest and searched for a routing
 * notice. Shaping has three steps: a relevance filter driven by the words of the message, the
 * removal of preference, lesson and reminder lines under two flags, and the rewrite of a search
 * hint. The tests try each step alone and then all of them on one text. Expected texts are put
 * together from the surviving lines and a closing line that counts the suppressed entries.
 */
#include "mcp-tools/domains/context/context_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp-client/records/context_response.hpp"

namespace qx::tools {
namespace {

// Puts a line feed between lines and none after the last, so a text has as many segments as the
// vector has lines. The filter thresholds tested below depend on that count.
std::string lines_of(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  return out;
}

// Starts with its own line feed, so it can be appended straight to joined lines.
std::string suppression_line(int n) {
  return "\n[CTX_FILTER] Suppressed " + std::to_string(n) + " low-relevance context entries.";
}

struct FilterCase {
  const char* name;
  std::vector<std::string> lines;
  const char* message;
  std::string expected;  // empty: the text passes unchanged
};

TEST(ContextTextShaping, RelevanceFilterThresholds) {
  // Six segments stay below the filter's threshold of seven, even though all of them are entries
  // and only one matches "deploy".
  const std::vector<std::string> six_entries = {"M: a1 deploy", "M: a2", "M: a3",
                                                "M: a4",        "M: a5", "M: a6"};
  // Four entries, two with M: and two with C:, in seven segments. Only "M: deploy api" matches;
  // "M: other one" is kept to reach the minimum of two, which leaves the two C: entries as
  // suppressed.
  const std::vector<std::string> seven_four = {"head",   "M: deploy api", "M: other one",
                                               "C: more things", "C: last entry", "note", "tail"};
  // The line with the small m does not count, which leaves three entries in seven segments, too
  // few for the filter to run.
  const std::vector<std::string> lower_m = {"  M: alpha", "M: beta", "C: gamma", "  m: delta",
                                            "x", "y", "z"};
  // Differs from lower_m only in the capital M of the fourth line. That makes four entries, so the
  // filter runs and drops the last two.
  const std::vector<std::string> spaced_m = {"  M: alpha", "M: beta", "C: gamma", "  M: delta",
                                             "x", "y", "z"};
  const FilterCase cases[] = {
      {"six segments are never filtered", six_entries, "deploy", ""},
      {"seven segments with four entries are", seven_four, "deploy",
       lines_of({"head", "M: deploy api", "M: other one", "note", "tail"}) + suppression_line(2)},
      {"only stop words and short words", seven_four, "how do I fix it?", ""},
      {"a lower-case m starts no entry", lower_m, "alpha", ""},
      {"leading blanks before M: still an entry", spaced_m, "alpha",
       lines_of({"  M: alpha", "M: beta", "x", "y", "z"}) + suppression_line(2)},
      {"nothing suppressed when every entry matches",
       {"M: deploy 1", "M: deploy 2", "M: deploy 3", "M: deploy 4", "a", "b", "c"},
       "deploy",
       ""},
  };
  for (const auto& c : cases) {
    const std::string text = lines_of(c.lines);
    const std::string expected = c.expected.empty() ? text : c.expected;
    EXPECT_EQ(shape_context_text(text, c.message, false, false), expected) << c.name;
  }
}

TEST(ContextTextShaping, KeepsTheMatchingEntriesUpToTheBudget) {
  std::vector<std::string> lines = {"[CTX]"};
  std::vector<std::string> kept = {"[CTX]"};
  for (int i = 1; i <= 12; ++i) {
    // Entries 3, 7 and 11 match, which leaves 12 - 3 = 9 suppressed. The [CTX] and [/CTX] lines
    // are not entries, so they stay and are not counted.
    const bool matches = i == 3 || i == 7 || i == 11;
    lines.push_back("M: entry " + std::to_string(i) + (matches ? " billing totals" : " misc"));
    if (matches) kept.push_back(lines.back());
  }
  lines.push_back("[/CTX]");
  kept.push_back("[/CTX]");
  // "BILLING" finds "billing": matching ignores case.
  EXPECT_EQ(shape_context_text(lines_of(lines), "Why are BILLING totals off?", false, false),
            lines_of(kept) + suppression_line(9));
}

TEST(ContextTextShaping, ProtectedEntriesTakeTheWholeBudget) {
  std::vector<std::string> lines;
  // None of these rules contains the word of the message; the [HIGH] mark alone keeps all eleven.
  for (int i = 1; i <= 11; ++i) lines.push_back("M: [HIGH] rule " + std::to_string(i));
  std::vector<std::string> kept = lines;
  // Goes in between rules 4 and 5. It is the only entry that matches the message and still the one
  // suppressed, because protected entries are served before matching ones.
  lines.insert(lines.begin() + 4, "C: billing note that matches");
  EXPECT_EQ(shape_context_text(lines_of(lines), "billing", false, false),
            lines_of(kept) + suppression_line(1));
}

TEST(ContextTextShaping, AtLeastTwoEntriesSurviveInSegmentOrder) {
  // No entry contains the word asked for, so the first two of the five are kept and 5 - 2 = 3 are
  // suppressed.
  const std::vector<std::string> lines = {"intro", "M: one", "C: two", "M: three",
                                          "M: four", "C: five", "outro"};
  EXPECT_EQ(shape_context_text(lines_of(lines), "kubernetes", false, false),
            lines_of({"intro", "M: one", "C: two", "outro"}) + suppression_line(3));
}

TEST(ContextTextShaping, FinalLineFeedKeepsItsEmptySegmentInTheFilter) {
  // Six lines and the empty segment after the last line feed make seven, just enough for the
  // filter to run. The empty segment is kept, so a blank line stands before the suppression line.
  const std::string text = "M: deploy\nM: b\nM: c\nM: d\ne\nf\n";
  EXPECT_EQ(shape_context_text(text, "deploy", false, false),
            "M: deploy\nM: b\ne\nf\n" + suppression_line(2));
}

TEST(ContextTextShaping, RemovesRenderedSectionsAndEmptyReminders) {
  struct Case {
    const char* name;
    const char* text;
    bool drop_preferences;
    bool drop_lessons;
    const char* expected;
  };
  // The message is empty and every text has fewer than seven segments, so the filter has no part
  // in these results.
  const Case cases[] = {
      {"a reminder holding only a preference goes whole",
       "intro\n<system-reminder>\n[PREFERENCE] use tabs\n</system-reminder>\noutro", true, false,
       "intro\noutro"},
      {"a reminder holding a plain note stays", "<system-reminder>\nnote\n</system-reminder>",
       true, false, "<system-reminder>\nnote\n</system-reminder>"},
      {"preference markers in any case, blanks around", "a\n  [Preference] x  \nb", true, false,
       "a\nb"},
      {"lessons flag keeps preference lines",
       "[PREFERENCE] p\n[LESSONS_WARNING] l\n[lessons_warning] m", false, true, "[PREFERENCE] p"},
      {"stray closer and nested opener dropped",
       "</system-reminder>\n<system-reminder>\n<system-reminder>\nkeep\n</system-reminder>", true,
       false, "<system-reminder>\nkeep\n</system-reminder>"},
      {"an unclosed reminder loses only its opener", "a\n<system-reminder>\nb\nc", false, true,
       "a\nb\nc"},
      {"carriage returns and the final line feed go", "a\r\nb\r\n", true, false, "a\nb"},
      {"blank lines inside count as empty", "x\n <system-reminder> \n\n  \n</system-reminder>\ny",
       true, false, "x\ny"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape_context_text(c.text, "", c.drop_preferences, c.drop_lessons), c.expected)
        << c.name;
  }
}

TEST(ContextTextShaping, WithoutFlagsRemindersStayAsTheyAre) {
  const std::string text =
      "</system-reminder>\n<system-reminder>\n\n</system-reminder>\n[PREFERENCE] x\r\n";
  // With a flag set, the stray closer, the empty reminder, the carriage return and the final line
  // feed would all go. With both flags off the text must come back byte for byte.
  EXPECT_EQ(shape_context_text(text, "", false, false), text);
}

TEST(ContextTextShaping, RewritesTheHybridSearchHintEverywhere) {
  // A prefix in front of the tool name makes no difference, and both places in the text are
  // rewritten.
  EXPECT_EQ(shape_context_text(
                R"(use search(mode="hybrid") or mcp__quorvelantrix__search(mode="hybrid"))", "",
                false, false),
            R"(use search(mode="auto") or mcp__quorvelantrix__search(mode="auto"))");
  // Also after the filter and the section removal changed the text.
  const std::string text =
      "M: deploy\nM: b\nM: c\nM: d\n[PREFERENCE] p\nsearch(mode=\"hybrid\")\nz";
  // The filter drops "M: c" and "M: d", the flag drops the preference line, and the count of
  // suppressed entries still closes the text.
  EXPECT_EQ(shape_context_text(text, "deploy", true, false),
            "M: deploy\nM: b\nsearch(mode=\"auto\")\nz" + suppression_line(2));
}

TEST(ContextTextDigest, KeepsMarkersAndTheContextBlockEntries) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Entries such as "W:" count only between [CTX] and [/CTX], while markers such as [GROUNDING]
  // count anywhere. An unknown prefix like "X:" is dropped even inside the block. Kept lines lose
  // their outer blanks, markers must be in upper case, and a text with nothing to keep gives a
  // fixed sentence instead of an empty string.
  const Case cases[] = {
      {"[CTX]\nW: a\nX: b\n[/CTX]\nnoise\n[GROUNDING] x", "[CTX]\nW: a\n[/CTX]\n[GROUNDING] x"},
      {"  [CTX]  \r\n  P: p  \n\n M: m\nW: outside? no\n[/CTX]\nW: after",
       "[CTX]\nP: p\nM: m\nW: outside? no\n[/CTX]"},
      {"[lessons] lower case\n[LESSONS_WARNING] kept\n[PREFS] kept\n[VERSION] 1 -> 2\n"
       "[SELF_HEAL] ok\n[CTX_TIMEOUT] t",
       "[LESSONS_WARNING] kept\n[PREFS] kept\n[VERSION] 1 -> 2\n[SELF_HEAL] ok\n[CTX_TIMEOUT] t"},
      {"plain text only\n\n", "Context loaded."},
      {"", "Context loaded."},
  };
  for (const auto& c : cases) EXPECT_EQ(distill_context_text(c.text), c.expected) << c.text;
}

TEST(ContextTextRouting, NoticeInContextOrSummary) {
  client::ContextResponse r;
  EXPECT_FALSE(has_project_routing_notice(r));
  r.context = "see [PROJECT_ROUTING] below";
  EXPECT_TRUE(has_project_routing_notice(r));
  // The marker is matched by case, so the small-letter form does not count.
  r.context = "[project_routing]";
  EXPECT_FALSE(has_project_routing_notice(r));
  // The context still holds the small-letter form, so only the summary can make the next check
  // true.
  r.summary = "x\n[PROJECT_ROUTING] status=ambiguous";
  EXPECT_TRUE(has_project_routing_notice(r));
}

}  // namespace
}  // namespace qx::tools
