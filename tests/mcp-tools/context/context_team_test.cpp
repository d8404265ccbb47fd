/*
 * Fixes the exact text of the team section, rules notices and warm-cache line of a context answer,
 * and the small predicates that choose suggested rules or react to words in a message. Most tests
 * pass values straight to one function and compare the full string. The drift tests build a
 * temporary folder of rules files instead and let the search decide which file counts. Because
 * whole strings are compared, a change of wording, blanks or line breaks in the output has to be
 * made here too.
 */
#include "mcp-tools/domains/context/context_team.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "mcp-client/records/context_nested.hpp"
#include "mcp-client/records/context_side.hpp"
#include "mcp-tools/session_fixture.hpp"
#include "mcp-types/teaching/rules_hash.hpp"

namespace qx::tools {
namespace {

using testing::id_of;

constexpr const char* kTeamWs = "7a7a7a7a-0000-4000-8000-000000000001";
constexpr const char* kTeamProject = "7b7b7b7b-0000-4000-8000-000000000002";
const std::string kTeamHeading = "\xF0\x9F\x91\xA5 [TEAM_CONTEXT] ";

// Action and reason are fixed, so the tests can tell them apart in the output: "act" belongs after
// "action:" and "because" after "why:".
client::TeamRecommendation recommendation(std::string title, int priority) {
  return {std::move(title), "act", "because", priority};
}

TEST(ContextTeam, SurfaceRecommendationsAndCues) {
  client::TeamContextSurface surface;
  surface.mode = "team";
  surface.workspace_id = id_of(kTeamWs);
  surface.workspace_name = "Acme";
  surface.project_id = id_of(kTeamProject);
  surface.confidence = 0.8F;
  surface.reason = "shared repo";
  client::TeamGovernanceCue cue;
  cue.kind = "policy";
  cue.id = "P-1";
  cue.scope = "org";
  // The cue has no visibility, so the expected text shows a question mark in its place.
  cue.workspace_id = id_of(kTeamWs);
  const std::vector<client::TeamRecommendation> recs = {recommendation("Review", -2)};
  const std::vector<client::TeamGovernanceCue> cues = {cue};

  // Confidence is printed with two decimals, so 0.8 becomes 0.80. The section closes with an empty
  // line.
  EXPECT_EQ(render_team_context(surface, recs, cues),
            kTeamHeading + "Team-aware context:\n- mode=team workspace=Acme (" + kTeamWs +
                ") confidence=0.80\n- project_id=" + kTeamProject +
                "\n- reason=shared repo\nTeam recommendations:\n1. Review (priority -2)\n   "
                "action: act\n   why: because\nGovernance cues:\n- policy P-1 scope=org "
                "visibility=? workspace=" + kTeamWs + "\n\n");
}

TEST(ContextTeam, HeadingFollowsTheFirstPartPresent) {
  const std::vector<client::TeamRecommendation> two = {recommendation("A", 1),
                                                       recommendation("B", 2)};
  // The heading names the first part present: "Team-aware context" with a surface, "Team-aware
  // guidance" with recommendations only, "Team governance cues" when just cues are left.
  // Priorities are printed, and here the given order 1, 2 is kept.
  const auto guidance = render_team_context(std::nullopt, two, {});
  ASSERT_TRUE(guidance.has_value());
  EXPECT_EQ(*guidance, kTeamHeading +
                           "Team-aware guidance:\nTeam recommendations:\n1. A (priority 1)\n   "
                           "action: act\n   why: because\n2. B (priority 2)\n   action: act\n   "
                           "why: because\n\n");

  // Seven cues with ids 0 to 6, two more than are shown: number 4 must be the last and number 5
  // must be missing.
  std::vector<client::TeamGovernanceCue> seven(7);
  for (int i = 0; i < 7; ++i) {
    seven[i].kind = "k";
    seven[i].id = std::to_string(i);
  }
  const auto cues = render_team_context(std::nullopt, {}, seven);
  ASSERT_TRUE(cues.has_value());
  EXPECT_TRUE(cues->starts_with(kTeamHeading + "Team governance cues:\nGovernance cues:\n- k 0 "
                                               "scope=? visibility=? workspace=?\n"));
  EXPECT_NE(cues->find("- k 4 "), std::string::npos);
  EXPECT_EQ(cues->find("- k 5 "), std::string::npos);

  // With nothing to show the result is absent, not a heading without content.
  EXPECT_EQ(render_team_context(std::nullopt, {}, {}), std::nullopt);
}

TEST(ContextRulesNotices, CommandsDefaultWhenBlank) {
  const std::string setup_default =
      "[RULES_NOTICE] Rules missing. Run `quorvelantrix-mcp setup --yes --editors <editor> "
      "--project-path <folder>` in a terminal to install them; help(action=\"editor_rules\") "
      "previews the content without writing files.";
  EXPECT_EQ(rules_missing_notice(std::nullopt), setup_default);
  // A command of blanks counts as none, so the default is used and the notice never shows an empty
  // pair of backquotes. A real command is trimmed before it is put in.
  EXPECT_EQ(rules_missing_notice("   "), setup_default);
  EXPECT_EQ(rules_missing_notice(" qx setup "),
            "[RULES_NOTICE] Rules missing. Run `qx setup` in a terminal to install them; "
            "help(action=\"editor_rules\") previews the content without writing files.");

  const std::string update_default =
      "[RULES_NOTICE] Rules none \xE2\x86\x92 2.1. Run `quorvelantrix-mcp update` in a terminal "
      "to refresh installed rules; help(action=\"editor_rules\") previews the content.";
  EXPECT_EQ(rules_outdated_notice("none", "2.1", std::nullopt), update_default);
  // A tab counts as blank here just as a space does.
  EXPECT_EQ(rules_outdated_notice("none", "2.1", "\t "), update_default);
}

class ContextRulesDrift : public ::testing::Test {
 protected:
  // The marker stands below a heading, so it has to be found inside the text and not just on the
  // first line.
  void marked(const std::string& name, const std::string& hash) {
    tree_.file(name, "# Rules\n" + types::format_rules_hash_marker(hash) + "body\n");
  }
  // Passes the current hash explicitly, which keeps these tests independent of the hash recorded
  // for the process.
  std::optional<std::string> drift(const std::optional<std::string>& current) {
    return rules_drift_notice(tree_.root().string(), current);
  }
  // Takes the hashes as they are displayed, so callers give at most the first eight characters,
  // not the full hash written to the file.
  static std::string notice(const std::string& found, const std::string& current) {
    return "[RULES_NOTICE] Rules content drifted (" + found + " \xE2\x86\x92 " + current +
           "). Run `quorvelantrix-mcp update` in a terminal to refresh installed rules; "
           "help(action=\"editor_rules\") previews the content.";
  }
  testing::TempTree tree_;
};

TEST_F(ContextRulesDrift, FirstMarkedFileInOrderDecides) {
  // Comes earlier in the search order but has no marker, so it is passed over. AGENTS.md decides,
  // and its hash matches.
  tree_.file("CLAUDE.md", "no marker here\n");
  marked("AGENTS.md", "0123456789abcdef");
  EXPECT_EQ(drift("0123456789abcdef"), std::nullopt);

  // Now the earlier file has a marker and decides alone. The matching AGENTS.md is still there but
  // no longer prevents the notice.
  marked("CLAUDE.md", "fedcba9876543210");
  EXPECT_EQ(drift("0123456789abcdef"), notice("fedcba98", "01234567"));
}

TEST_F(ContextRulesDrift, AbsentWithoutFolderHashOrMarker) {
  marked("AGENTS.md", "aaaaaaaaaaaa");
  EXPECT_EQ(rules_drift_notice(std::nullopt, "bbbbbbbbbbbb"), std::nullopt);
  EXPECT_EQ(drift(std::nullopt), std::nullopt);

  testing::TempTree empty;
  // This file does carry a marker with a different hash. It gives no notice because its name is
  // not among those searched.
  empty.file("README.md", types::format_rules_hash_marker("cccccccc"));
  EXPECT_EQ(rules_drift_notice(empty.root().string(), "dddddddd"), std::nullopt);
}

TEST_F(ContextRulesDrift, NestedRulesFilesAndShortHashes) {
  marked(".github/copilot-instructions.md", "abc");
  // A hash shorter than eight characters is shown whole, while the ten-character one is cut to
  // eight.
  EXPECT_EQ(drift("0123456789"), notice("abc", "01234567"));
}

TEST_F(ContextRulesDrift, OnlyRegularTextFilesWithinTheCapAreRead) {
  // Each of these stands before .rooignore in the search order and would
  // decide the result if it were read. Opening the FIFO for reading would
  // block: it has no writer.
  ASSERT_EQ(::mkfifo((tree_.root() / "CLAUDE.md").c_str(), 0600), 0);
  // A directory under the name of a rules file must be skipped and must not end the search.
  tree_.dir("AGENTS.md");
  // The filler alone fills the cap, so the marker after it pushes the file over the limit.
  tree_.file(".cursorrules", std::string(kMaxRulesFileBytes, '#') +
                                 types::format_rules_hash_marker("bigbigbig"));
  // These two leading bytes cannot occur in valid UTF-8, so the file does not count as text
  // although its marker is readable.
  tree_.file(".windsurfrules", "\xFF\xFE" + types::format_rules_hash_marker("notutf8x"));
  // The link leads to a device that delivers bytes without end. The file type must be taken from
  // the target, and before any reading.
  std::filesystem::create_symlink("/dev/zero", tree_.root() / ".clinerules");
  marked(".rooignore", "11111111");
  EXPECT_EQ(drift("22222222"), notice("11111111", "22222222"));

  // Just under the cap the same file counts.
  tree_.file(".cursorrules", std::string(kMaxRulesFileBytes - 64, '#') +
                                 types::format_rules_hash_marker("bigbigbig"));
  // The marker is at the very end, so the file has to be read right through. The nine-character
  // hash appears cut to eight.
  EXPECT_EQ(drift("22222222"), notice("bigbigbi", "22222222"));
}

TEST_F(ContextRulesDrift, FollowsLinksToRegularFiles) {
  marked("shared-rules.md", "33333333");
  // Links as such are not refused: what counts is that the target is a regular file, unlike the
  // device link in the test above.
  std::filesystem::create_symlink(tree_.root() / "shared-rules.md", tree_.root() / "CLAUDE.md");
  EXPECT_EQ(drift("44444444"), notice("33333333", "44444444"));
}

TEST_F(ContextRulesDrift, ProcessHashUnsetMeansNoNotice) {
  // Nothing in this test program records the process's rules hash.
  ASSERT_FALSE(types::current_rules_hash().has_value());
  marked("CLAUDE.md", "55555555");
  EXPECT_EQ(rules_drift_notice(tree_.root().string()), std::nullopt);
}

TEST(ContextWarmCache, LineWithAndWithoutAge) {
  // Both forms end in a line break, unlike the rules notices, so text can follow directly.
  EXPECT_EQ(warm_cache_line(1234), "[WARM_CACHE] context served from acceleration cache (age 1234ms)\n");
  EXPECT_EQ(warm_cache_line(std::nullopt), "[WARM_CACHE] context served from acceleration cache\n");
}

client::SuggestedRule suggested(std::optional<std::string> category, std::string instruction,
                                std::int32_t occurrences = 1, double confidence = 0.5) {
  client::SuggestedRule rule;
  rule.category = std::move(category);
  rule.instruction = std::move(instruction);
  // The defaults of one occurrence and confidence 0.5 are too weak to make a rule strong, and few
  // enough not to make it noise.
  rule.occurrence_count = occurrences;
  rule.confidence = confidence;
  return rule;
}

TEST(ContextSuggestedRules, Noise) {
  const std::string good = "Always run the linter before you push";
  struct Case {
    client::SuggestedRule rule;
    bool noise;
  };
  // The limits are tested on both sides: 1000 occurrences pass and 1001 do not; 20 bytes of
  // instruction pass and 19 do not, counted after trimming. Category and wording are compared
  // without regard to case, and a blank category is treated like a missing one.
  const Case cases[] = {
      {suggested("workflow", good), false},
      {suggested("General", good), true},
      {suggested("  ", good), true},
      {suggested(std::nullopt, good), true},
      {suggested("workflow", good, 1001), true},
      {suggested("workflow", good, 1000), false},
      {suggested("workflow", "  exactly19bytes.....  "), true},
      {suggested("workflow", "exactly20bytes......"), false},
      {suggested("workflow", "Never commit a PASSWORD to the repo"), true},
      {suggested("workflow", "Please Be Mindful Of the build cache size"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_noise_suggested_rule(c.rule), c.noise)
        << c.rule.category.value_or("<none>") << " / " << c.rule.instruction << " / "
        << c.rule.occurrence_count;
  }
}

TEST(ContextSuggestedRules, SelectionAndStrength) {
  const std::string body = "Run the integration suite before merging";
  // Two of the six are noise, one for its category and one for its length. Of the four left, the
  // first three are taken in their given order, so number 4 is dropped.
  const std::vector<client::SuggestedRule> rules = {
      suggested("general", body),  suggested("ci", body + " 1"),  suggested("ci", "short"),
      suggested("ci", body + " 2"), suggested("ci", body + " 3"), suggested("ci", body + " 4"),
  };
  const auto selected = select_suggested_rules(rules);
  ASSERT_EQ(selected.size(), 3U);
  EXPECT_EQ(selected[0].instruction, body + " 1");
  EXPECT_EQ(selected[2].instruction, body + " 3");

  struct Case {
    std::vector<client::SuggestedRule> rules;
    bool strong;
  };
  // Occurrences are not added up across rules: 1 and 2 do not make the 3 that is enough for a
  // single rule. High confidence needs an occurrence behind it, so 0.9 with none stays weak, while
  // 0.8 with one is strong.
  const Case cases[] = {
      {{suggested("a", body, 1, 0.5), suggested("a", body, 2, 0.1)}, false},
      {{suggested("a", body, 2, 0.1), suggested("a", body, 1, 0.8)}, true},
      {{suggested("a", body, 3, 0.0)}, true},
      {{suggested("a", body, 1, 0.79), suggested("a", body, 0, 0.9)}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(suggested_rules_are_strong(c.rules), c.strong);
}

TEST(ContextTextPredicates, WordsPressureDiagramsPrefixes) {
  // Words match whole and with their exact case, so "helpful" and "Help" both fail. A phrase must
  // appear as written; two blanks between its words are already too many.
  const std::vector<std::string_view> help = {"help"};
  EXPECT_TRUE(contains_any_word(help, "get help now"));
  EXPECT_TRUE(contains_any_word(help, "help"));
  EXPECT_FALSE(contains_any_word(help, "helpful"));
  EXPECT_FALSE(contains_any_word(help, "Help"));
  const std::vector<std::string_view> phrase = {"list", "what version"};
  EXPECT_TRUE(contains_any_word(phrase, "so what version is it"));
  EXPECT_FALSE(contains_any_word(phrase, "what  version"));

  // The level is trimmed and compared without case, but as a whole: "very high" is not high.
  for (const char* level : {" High ", "critical", "CRITICAL\n"}) {
    EXPECT_TRUE(is_high_pressure_level(level)) << level;
  }
  for (const char* level : {"very high", "medium", ""}) {
    EXPECT_FALSE(is_high_pressure_level(level)) << level;
  }

  // The word diagram alone is not enough, as "this diagram is wrong" shows below, and neither is a
  // kind such as sequence. "a Mermaid chart" passes without the word diagram.
  for (const char* message : {"Draw a diagram of the flow", "nerd", "a Mermaid chart",
                              "the sequence diagram", "Entity Relationship model"}) {
    EXPECT_TRUE(wants_diagram(message)) << message;
  }
  for (const char* message : {"show the order", "this diagram is wrong", "create a sequence"}) {
    EXPECT_FALSE(wants_diagram(message)) << message;
  }
}

}  // namespace
}  // namespace qx::tools
