// The composed rules texts of the eleven editors and the fingerprint that
// covers them.
#include "mcp-server/setup/rules/rules_text.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "mcp-server/setup/rules/rules.hpp"
#include "mcp-server/setup/rules/rules_blocks.hpp"
#include "mcp-types/teaching/rules_hash.hpp"
#include "mcp-types/teaching/teaching.hpp"

namespace qx::server::setup {
namespace {

// Each search restarts one character after the last hit, so overlapping matches count too: "aa" in
// "aaa" gives 2.
std::size_t rules_count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != text.npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The reference text for a user's own rules: both optional values are absent and the variant
// follows from the editor. The fingerprint test compares a bundle entry with this same text.
std::string user_text(Editor editor) {
  return compose_rules_text(editor, std::nullopt, std::nullopt, editor_rules_variant(editor));
}

TEST(RulesText, HeaderDefaultsAndProjectName) {
  // No project is known for a user's own rules: the header names none.
  const std::string text = user_text(Editor::Kilo);
  EXPECT_TRUE(
      text.starts_with("<quorvelantrix>\n# Workspace: Workspace\n"
                       "# Workspace ID: 00000000-0000-0000-0000-000000000000\n\n"
                       "# Quorvelantrix Rules\n"))
      << text.substr(0, 200);
  // Nothing may follow the closing marker except its one newline.
  EXPECT_TRUE(text.ends_with("\n</quorvelantrix>\n"));
  const std::string named =
      compose_project_rules_text(Editor::Kilo, "ws-1", "Team", std::string("MyApp"));
  // The three lines are looked up as one string, so the project line must stand between the
  // workspace and its ID; finding each alone would not prove the order.
  EXPECT_NE(named.find("# Workspace: Team\n# Project: MyApp\n# Workspace ID: ws-1\n"),
            std::string::npos);
  EXPECT_EQ(rules_count_of(named, "# Project: "), 1U);
  for (Editor editor : all_editors()) {
    SCOPED_TRACE(editor_id(editor));
    // The search stops at the colon, so a project line with an empty name would be caught as well.
    EXPECT_EQ(user_text(editor).find("# Project:"), std::string::npos);
    EXPECT_EQ(compose_project_rules_text(editor, {}, {}, {}).find("# Project:"), std::string::npos);
  }
  EXPECT_NE(compose_shared_rules_text({}, {}, std::string("MyApp")).find("# Project: MyApp\n"),
            std::string::npos);
}

TEST(RulesText, EveryEditorGetsItsOwnMaterial) {
  // An empty block list means that the editor gets no block of its own. Aider has no row here; its
  // short fragment is compared in full further down.
  struct Case {
    Editor editor;
    std::vector<std::string> blocks;  // editor blocks, in order
  };
  const Case cases[] = {
      {Editor::Claude, {"## Claude Code-Specific Rules"}},
      {Editor::Cursor, {"## Cursor-Specific Rules"}},
      {Editor::Windsurf, {"## Windsurf-Specific Rules"}},
      {Editor::Copilot, {"## IMPORTANT: No Hooks Available", "## VS Code Copilot Notes"}},
      {Editor::Cline, {}},
      {Editor::Kilo, {"## IMPORTANT: No Hooks Available"}},
      {Editor::Roo, {}},
      {Editor::Codex, {"## IMPORTANT: No Hooks Available", "## Codex/OpenCode-Specific Rules"}},
      {Editor::Antigravity,
       {"## IMPORTANT: No Hooks Available", "## Antigravity-Specific Reliability Notes"}},
      {Editor::Opencode, {"## IMPORTANT: No Hooks Available", "## Codex/OpenCode-Specific Rules"}},
  };
  for (const Case& c : cases) {
    const std::string text = user_text(c.editor);
    // The count catches a block the table does not list, which the search by heading below would
    // miss. Copilot must have 2 such sections, Cline 0.
    EXPECT_EQ(rules_count_of(text, "\n---\n## "), c.blocks.size()) << editor_id(c.editor);
    std::size_t at = 0;
    for (const std::string& heading : c.blocks) {
      const std::size_t found = text.find("\n---\n" + heading, at);
      // This must end the test on a miss: npos + 1 wraps to 0, and the next heading would then be
      // searched from the top, losing the order check.
      ASSERT_NE(found, std::string::npos) << editor_id(c.editor) << ": " << heading;
      at = found + 1;
    }
    EXPECT_LT(at, text.rfind(kRulesCloseMarker));
    // The emptiness test has to come first, since front() on an empty vector is undefined. The
    // flag holds for Copilot, Kilo, Codex, Antigravity and OpenCode.
    const bool no_hooks = !c.blocks.empty() && c.blocks.front().starts_with("## IMPORTANT");
    if (no_hooks) {
      EXPECT_EQ(text.find("search(mode=\"...\""), std::string::npos) << editor_id(c.editor);
      // Updates come from our own command and the npm package only.
      EXPECT_NE(text.find("`quorvelantrix-mcp update`"), std::string::npos);
      EXPECT_NE(text.find("npm install -g @quorvelantrix/mcp-server@latest"), std::string::npos);
      EXPECT_EQ(text.find("curl"), std::string::npos);
      EXPECT_EQ(text.find("| sh"), std::string::npos);
    }
  }
}

TEST(RulesText, WindsurfFrontMatterOnce) {
  const std::string text = user_text(Editor::Windsurf);
  // The front matter must come first and touch the opening marker, with nothing between them.
  EXPECT_TRUE(text.starts_with(std::string(kWindsurfFrontMatter) + "<quorvelantrix>\n"));
  EXPECT_EQ(rules_count_of(text, "trigger: always_on"), 1U);
}

// Each agent's rules name the tools as it lists them: Claude Code with its
// full prefix, OpenCode with the server name and an underscore, the others
// by the bare names.
TEST(RulesText, ToolCallsCarryTheNameEachAgentShowsExactlyOnce) {
  struct Case {
    Editor editor;
    // Empty for agents that use the bare names. The comparison before each call then matches
    // trivially, and the search for the other agents' prefixes does the work for them.
    std::string prefix;
  };
  const Case cases[] = {
      {Editor::Claude, std::string(types::CLAUDE_TOOL_PREFIX)},
      {Editor::Opencode, "quorvelantrix_"},
      {Editor::Codex, ""},
      {Editor::Kilo, ""},
  };
  for (const Case& c : cases) {
    for (const bool project : {false, true}) {
      SCOPED_TRACE(std::string(editor_id(c.editor)) + (project ? " project" : " user"));
      const std::string text =
          project ? compose_project_rules_text(c.editor, {}, {}, "app") : user_text(c.editor);
      // An empty prefix is skipped because find("") succeeds at position 0 and would fail the
      // check.
      if (!c.prefix.empty()) EXPECT_EQ(text.find(c.prefix + c.prefix), std::string::npos);
      // The double underscore keeps the two prefixes apart: "mcp__quorvelantrix__init(" does not
      // contain "quorvelantrix_init(".
      for (const std::string other : {"mcp__quorvelantrix__", "quorvelantrix_"}) {
        if (other != c.prefix) EXPECT_EQ(text.find(other + "init("), std::string::npos) << other;
      }
      for (const char* name : {"init", "context", "instruct", "flash", "ram", "search", "session",
                               "memory", "graph", "workspace", "project", "integration", "reminder",
                               "media", "capsule", "entity", "skill", "help", "generate_rules"}) {
        // With the bracket, only calls match, not the word in prose. A longer word that ends in
        // the name matches too and must then have the prefix right before the name.
        const std::string call = std::string(name) + "(";
        std::size_t seen = 0;
        for (std::size_t at = text.find(call); at != std::string::npos;
             at = text.find(call, at + 1)) {
          ++seen;
          // Positions are unsigned: a call nearer to the start than the prefix is long would wrap
          // the subtraction below, and substr would throw.
          ASSERT_GE(at, c.prefix.size()) << name;
          EXPECT_EQ(text.substr(at - c.prefix.size(), c.prefix.size()), c.prefix)
              << name << " near: " << text.substr(at - std::min<std::size_t>(at, 30), 60);
        }
        // Only these two must occur in each text; the other names are checked where they appear
        // and may be absent.
        if (std::string_view(name) == "search" || std::string_view(name) == "init") {
          EXPECT_GT(seen, 0U) << name;
        }
      }
    }
  }
}

TEST(RulesText, ProjectTextsOfAiderAndAntigravity) {
  const std::string fragment = compose_project_rules_text(Editor::Aider, {}, {}, {});
  // Exact equality also fixes that this fragment, unlike the full texts, ends without a newline.
  EXPECT_EQ(fragment,
            "# <quorvelantrix>\n# Quorvelantrix managed rules reference\nread:\n"
            "  - .quorvelantrix/rules.md\n# </quorvelantrix>");
  const std::string gemini = compose_project_rules_text(Editor::Antigravity, {}, {}, {});
  EXPECT_TRUE(gemini.ends_with(
      "For comprehensive long-form rules, import `@./.quorvelantrix/rules.md` where supported.\n"
      "</quorvelantrix>\n"));
  // The shared text has no wording of its own here: with no names given it equals the extended
  // Codex text byte for byte.
  EXPECT_EQ(compose_shared_rules_text({}, {}, {}),
            compose_rules_text(Editor::Codex, {}, {}, RulesVariant::Extended));
}

TEST(RulesFingerprint, CoversEveryTextOfTheBundle) {
  const auto pairs = rules_bundle_pairs();
  // That is 27 entries: two at the front, a global and a project text for each editor, three at
  // the end. The indexes below rely on this size, so a mismatch ends the test.
  ASSERT_EQ(pairs.size(), 2U + 2U * 11U + 3U);
  EXPECT_EQ(pairs[2].first, "claude:global");
  EXPECT_EQ(pairs[3].first, "claude:project");
  EXPECT_EQ(pairs[2].second, user_text(Editor::Claude));
  // Editor i, counted from 0, has its global text at 2 + 2 * i, so index 18 belongs to the ninth
  // editor.
  EXPECT_EQ(pairs[18].first, "aider:global");
  EXPECT_EQ(pairs[18].second, aider_read_list_fragment("~/.quorvelantrix/rules.md"));
  EXPECT_EQ(pairs.back().first, "copilot-skill");
  EXPECT_TRUE(std::regex_match(rules_bundle_hash(), std::regex("[0-9a-f]{16}")));
  EXPECT_EQ(rules_bundle_hash(), fingerprint_pairs(pairs));
  // One changed byte anywhere in the bundle changes the fingerprint.
  auto changed = pairs;
  // Index 9 is the project text of the fourth editor (2 + 2 * 3 + 1). Only the copy changes, so
  // the comparison is still with the untouched bundle.
  changed[9].second.push_back(' ');
  EXPECT_NE(fingerprint_pairs(changed), rules_bundle_hash());
  // Known vector: FNV-1a 64 of nothing is its offset basis.
  EXPECT_EQ(fingerprint_pairs({}), "cbf29ce484222325");
}

}  // namespace
}  // namespace qx::server::setup
