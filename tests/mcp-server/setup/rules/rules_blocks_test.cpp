// The managed block inside a user's rules text: finding it, telling ours
// from a user's, merging a new block around the user's bytes, Cursor front
// matter, and the rules-hash marker line.
#include "mcp-server/setup/rules/rules_blocks.hpp"

#include <gtest/gtest.h>

#include "mcp-server/setup/rules/rules_text.hpp"
#include "mcp-types/teaching/rules_hash.hpp"

namespace qx::server::setup {
namespace {

// Runs literal texts through the functions that find, merge and stamp the managed block and
// compares the results byte for byte; no file is touched. A merge takes the present text and a new
// block and hands back either the whole new text or a refusal. Ownership is judged on the present
// text alone, so has_owned_managed_block has to agree with what the merge accepts. The two sample
// blocks differ in hash and body, which shows which of them survived.
const std::string kOurs =
    "<quorvelantrix>\n<!-- quorvelantrix-rules-hash: 0123456789abcdef -->\nold rules\n"
    "</quorvelantrix>\n";
// The last line break belongs to the block. Placed above a user's text, the block is followed by
// two more breaks, which makes two blank lines.
const std::string kNew =
    "<quorvelantrix>\n<!-- quorvelantrix-rules-hash: 1111222233334444 -->\nnew rules\n"
    "</quorvelantrix>\n";

TEST(RulesBlockMerge, KeepsTheUsersTextByteForByte) {
  struct Case {
    std::string existing;
    std::string expected;
  };
  // Without a block the new one goes on top; with one it is replaced where it stands and gains no
  // extra spacing. The break after the old closing marker is swallowed, as the new block brings
  // its own: "</quorvelantrix>\nb" becomes the new block followed directly by "b".
  const Case cases[] = {
      {"", kNew},
      {"# My notes\r\nkeep me\r\n", kNew + "\n\n# My notes\r\nkeep me\r\n"},
      {kOurs, kNew},
      {"intro  \r\n\r\n" + kOurs + "\nafter\ttext\n", "intro  \r\n\r\n" + kNew + "\nafter\ttext\n"},
      // A block opened in the earlier comment style and closed in the
      // current one is one block.
      {"a\n<!-- BEGIN Quorvelantrix -->\nx\n</quorvelantrix>\nb", "a\n" + kNew + "b"},
  };
  for (const Case& c : cases) {
    auto merged = merge_managed_block(c.existing, kNew);
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(*merged, c.expected) << c.existing;
  }
}

TEST(RulesBlockMerge, TheFirstOpeningMarkerWins) {
  const std::string text =
      "<!-- BEGIN Quorvelantrix -->\nold\n<!-- END Quorvelantrix -->\nmid <quorvelantrix> user";
  auto range = find_managed_block(text);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->start, 0U);
  // The end is the offset just past the closing marker, so the line break after it is still
  // outside the range. The second opening marker stays plain user text.
  EXPECT_EQ(text.substr(range->end), "\nmid <quorvelantrix> user");
  EXPECT_EQ(find_managed_block("nothing here"), std::nullopt);
}

TEST(RulesBlockMerge, RefusesUnclosedAndForeignBlocks) {
  // There is no hash marker here, so ownership has to come from the body. Heading and startup line
  // are not enough; the two workspace lines tip the last case, even with one of them indented.
  const std::string legacy_body =
      "<quorvelantrix>\n# Quorvelantrix Rules\nMANDATORY STARTUP: init\n";
  struct Case {
    std::string existing;
    const char* refusal;  // none: owned
  };
  const Case cases[] = {
      {"user\n<quorvelantrix>\nno end", "but no closing marker"},
      {"<quorvelantrix>\nmy own section\n</quorvelantrix>", "without a recognized"},
      {legacy_body + "</quorvelantrix>", "without a recognized"},
      {legacy_body + "  # Workspace: Team\n# Workspace ID: 1\n</quorvelantrix>", nullptr},
  };
  for (const Case& c : cases) {
    auto merged = merge_managed_block(c.existing, kNew);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(merged) << c.existing;
      EXPECT_TRUE(has_owned_managed_block(c.existing));
      continue;
    }
    ASSERT_FALSE(merged) << c.existing;
    // Both refusals share this beginning, so the case's own fragment tells which rule stopped the
    // merge.
    EXPECT_TRUE(merged.error().starts_with("Refusing to modify")) << merged.error();
    EXPECT_NE(merged.error().find(c.refusal), std::string::npos) << merged.error();
    EXPECT_FALSE(has_owned_managed_block(c.existing));
  }
}

TEST(RulesBlockMerge, CursorRulesKeepOrGainFrontMatter) {
  const std::string user_fm = "---\ndescription: mine\nglobs: \"*.ts\"\n---\n\n";
  auto fresh = merge_rules_for_path("r/quorvelantrix.mdc", "", kNew);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, std::string(kCursorFrontMatter) + kNew);
  // Merging over our own output must not stack a second front matter.
  auto again = merge_rules_for_path("r/quorvelantrix.mdc", *fresh, kNew);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *fresh);
  // The extension counts in either case, and a front matter already there wins over the default
  // one.
  auto kept = merge_rules_for_path("r/x.MDC", user_fm + kOurs, kNew);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, user_fm + kNew);
  // A bare ".mdc" is a name without an extension, as in std::filesystem, so it gets the block
  // alone.
  auto plain = merge_rules_for_path("r/.mdc", "", kNew);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, kNew);
}

// A lead-in stands before the opening marker. Replacing from the marker onwards would leave the
// old lead-in and add another on each run, seen as a doubled front matter or as "# # ".
TEST(RulesBlockMerge, LeadInsAreWrittenOnce) {
  const std::string windsurf = std::string(kWindsurfFrontMatter) + kNew;
  auto first = merge_managed_block("", windsurf);
  ASSERT_TRUE(first);
  auto second = merge_managed_block(*first, windsurf);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, windsurf);

  const std::string aider =
      insert_rules_hash_marker(aider_read_list_fragment(".quorvelantrix/rules.md"), "00ff");
  auto yaml = merge_managed_block("model: gpt\n", aider);
  ASSERT_TRUE(yaml);
  auto rewritten = merge_managed_block(*yaml, aider);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(*rewritten, *yaml);
  EXPECT_TRUE(rewritten->starts_with("# <quorvelantrix>\n")) << *rewritten;
  EXPECT_EQ(rewritten->find("# # "), std::string::npos);
}

TEST(RulesHashMarker, PlacedOnceAfterTheOpeningLine) {
  const std::string stamped = insert_rules_hash_marker(strip_rules_hash_marker(kOurs), "feedface");
  EXPECT_EQ(stamped,
            "<quorvelantrix>\n<!-- quorvelantrix-rules-hash: feedface -->\nold rules\n"
            "</quorvelantrix>\n");
  EXPECT_EQ(types::parse_rules_hash_marker(stamped), "feedface");

  // Glued to the opening marker, and inline in a line of other text.
  EXPECT_EQ(insert_rules_hash_marker("<quorvelantrix>x", "ab"),
            "<quorvelantrix>\n<!-- quorvelantrix-rules-hash: ab -->\nx");
  // Inside a line only the comment goes; the spaces on both sides stay, hence two between "a" and
  // "b".
  EXPECT_EQ(strip_rules_hash_marker("a <!-- quorvelantrix-rules-hash: 1 --> b\n"), "a  b\n");

  const std::string aider =
      insert_rules_hash_marker(aider_read_list_fragment("~/.quorvelantrix/rules.md"), "abc");
  // In Aider's fragment the marker line takes the same "# " as its neighbours, which keeps it a
  // YAML comment. Stripping must take that prefix away too, or the fragment would not come back
  // unchanged.
  EXPECT_NE(aider.find("# <quorvelantrix>\n# <!-- quorvelantrix-rules-hash: abc -->\n# Quor"),
            std::string::npos)
      << aider;
  EXPECT_EQ(strip_rules_hash_marker(aider), aider_read_list_fragment("~/.quorvelantrix/rules.md"));
}

}  // namespace
}  // namespace qx::server::setup
