// Taking the rules out again gives the user's files back: restored from the
// recovery backup while untouched since, else cut around their edits, and
// deleted when nothing of theirs is left.
#include "mcp-server/setup/rules/rules_removal.hpp"

#include <gtest/gtest.h>

#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/setup/editors/rules_targets.hpp"
#include "mcp-server/setup/rules/copilot_skill.hpp"
#include "mcp-server/setup/rules/rules_blocks.hpp"
#include "mcp-server/setup/rules/rules_files_fixture.hpp"
#include "mcp-server/setup/rules/rules_install.hpp"
#include "mcp-server/setup/rules/rules_text.hpp"
#include "mcp-server/shared/dry_run.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;

using RulesRemoval = RulesFiles;

// Installs rules over a user's files, takes them out again and compares what is left with the
// user's own bytes. A file untouched since the last write is restored from its backup; an edited
// one, or one with a lead-in before the block, is cut instead; one that held nothing but ours is
// deleted. Removal reports true when it changed something, false when there was nothing of ours,
// and an error when the block has no end.
TEST_F(RulesRemoval, AnUntouchedFileReturnsToItsOriginalBytes) {
  struct Case {
    Editor editor;
    fs::path file;
    std::string original;
    // The writer's lead-in (a Windsurf front matter, Aider's "# ") sits
    // before the block, so these come back by cutting and keep the backup.
    bool from_backup = true;
  };
  // The originals have CRLF, leading and trailing breaks or no final break, which a removal that
  // tidied white space would spoil. Claude has two files because .claude/CLAUDE.md is kept current
  // when it exists.
  const Case cases[] = {
      {Editor::Claude, project_ / "CLAUDE.md", "# Mine\r\n\r\nno final break"},
      {Editor::Claude, project_ / ".claude/CLAUDE.md", "\n\nstarts with breaks\n\n"},
      {Editor::Cursor, project_ / ".cursor/rules/quorvelantrix.mdc",
       "---\ndescription: own\n---\nrule\n"},
      {Editor::Windsurf, project_ / ".windsurf/rules/quorvelantrix.md", "plain\n", false},
      {Editor::Aider, project_ / ".aider.conf.yml", "model: sonnet\nauto-commits: false\n", false},
  };
  for (const Case& c : cases) write(c.file, c.original);
  for (Editor editor : {Editor::Claude, Editor::Cursor, Editor::Windsurf, Editor::Aider}) {
    ASSERT_TRUE(write_rules_file_for_editor(editor, project_, "ws", "Team", "app"));
    // A second run with other values rewrites the block, keeping the backup.
    ASSERT_TRUE(write_rules_file_for_editor(editor, project_, "ws2", "Other", "app"));
  }
  // Makes sure each file really was changed; otherwise the comparison after removal would pass
  // without proving anything.
  for (const Case& c : cases) ASSERT_NE(read(c.file), c.original) << c.file;
  for (Editor editor : {Editor::Claude, Editor::Cursor, Editor::Windsurf, Editor::Aider}) {
    auto removed = remove_rules_for_editor(editor, project_);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_TRUE(*removed);
  }
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.file), c.original) << c.file;
    // A backup that was used for restoring is gone afterwards, while a cut leaves it in place.
    EXPECT_EQ(fs::exists(c.file.string() + ".quorvelantrix.bak"), !c.from_backup) << c.file;
  }
}

// Every editor, both scopes: the user's file gains our block above its
// text, a second run changes nothing, and removal gives the file back.
TEST_F(RulesRemoval, EveryEditorsFileRoundTripsFromAUsersText) {
  const std::string original = "# Notes of mine\r\n\r\n- keep  spacing\nno final break";
  for (Editor editor : all_editors()) {
    // A project folder per editor keeps files that several editors share, such as AGENTS.md, from
    // mixing their rounds.
    const fs::path project = project_ / std::string(editor_id(editor));
    for (const auto& scope : {std::optional<fs::path>(), std::optional<fs::path>(project)}) {
      auto targets = rules_file_targets(editor, scope);
      if (targets.empty()) continue;
      const fs::path file = resolve_rules_file_path(targets.front());
      SCOPED_TRACE(file.string());
      write(file, original);
      auto done = scope ? write_rules_file_for_editor(editor, project, "ws", "Team", "app")
                        : install_rules_files(editor, "ws", "Team");
      ASSERT_TRUE(done) << done.error();
      const std::string written = read(file);
      // Only the end is compared, as what stands above the user's text differs between editors.
      EXPECT_TRUE(written.ends_with("\n\n" + original)) << written.substr(0, 200);
      EXPECT_TRUE(has_owned_managed_block(written));
      done = scope ? write_rules_file_for_editor(editor, project, "ws", "Team", "app")
                   : install_rules_files(editor, "ws", "Team");
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(read(file), written);
      auto removed = remove_rules_for_editor(editor, scope);
      ASSERT_TRUE(removed) << removed.error();
      EXPECT_TRUE(*removed);
      EXPECT_EQ(read(file), original);
    }
  }
}

TEST_F(RulesRemoval, EditedFilesLoseOnlyWhatWeAdded) {
  const fs::path claude = project_ / "CLAUDE.md";
  write(claude, "top\n");
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Claude, project_, {}, {}, {}));
  // The added line makes the file differ from what was last written. Restoring the backup would
  // now lose it, so the block is cut and "top" and the new line move together.
  write(claude, read(claude) + "added below\n");
  ASSERT_TRUE(remove_rules_block_from_file(claude));
  EXPECT_EQ(read(claude), "top\nadded below\n");

  // Made by us alone: front matter and block, no backup, so it goes.
  const fs::path windsurf = project_ / ".windsurf/rules/quorvelantrix.md";
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Windsurf, project_, {}, {}, {}));
  ASSERT_TRUE(remove_rules_block_from_file(windsurf));
  EXPECT_FALSE(fs::exists(windsurf));

  // The user wrote below our block in a file we created.
  const fs::path global = home_ / ".codeium/windsurf/memories/global_rules.md";
  ASSERT_TRUE(install_rules_files(Editor::Windsurf, {}, {}));
  write(global, read(global) + "\nmy global rule\n");
  ASSERT_TRUE(remove_rules_block_from_file(global));
  // The break that set the rule apart from our block goes with the block, so the file starts with
  // the user's text.
  EXPECT_EQ(read(global), "my global rule\n");

  // A user's own front matter stays on a Cursor rule.
  const fs::path mdc = project_ / ".cursor/rules/quorvelantrix.mdc";
  write(mdc, "---\nglobs: '*.ts'\n---\n");
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Cursor, project_, {}, {}, {}));
  write(mdc, read(mdc) + "extra\n");
  ASSERT_TRUE(remove_rules_block_from_file(mdc));
  // Below a front matter one blank line is left where the block was, and the front matter itself
  // is untouched.
  EXPECT_EQ(read(mdc), "---\nglobs: '*.ts'\n---\n\nextra\n");

  // Aider: only our fragment is deleted; settings written after it stay.
  const fs::path aider = home_ / ".aider.conf.yml";
  ASSERT_TRUE(install_rules_files(Editor::Aider, {}, {}));
  ASSERT_TRUE(remove_rules_block_from_file(aider));
  EXPECT_FALSE(fs::exists(aider));
  ASSERT_TRUE(install_rules_files(Editor::Aider, {}, {}));
  write(aider, read(aider) + "\n\nmodel: sonnet\n");
  ASSERT_TRUE(remove_rules_block_from_file(aider));
  // Both breaks before the setting are dropped, leaving plain YAML from the first line on.
  EXPECT_EQ(read(aider), "model: sonnet\n");
}

TEST_F(RulesRemoval, LeavesWhatIsNotOursAlone) {
  const fs::path unclosed = project_ / "CLAUDE.md";
  // The hash line would mark this block as ours, so the missing closing marker alone causes the
  // refusal: without it nobody can tell where the user's text begins.
  write(unclosed, "<quorvelantrix>\n<!-- quorvelantrix-rules-hash: 1 -->\nno end\n");
  auto refused = remove_rules_block_from_file(unclosed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refusing to remove rules from " + unclosed.string() +
                                 ": an opening Quorvelantrix marker has no closing marker");
  EXPECT_EQ(read(unclosed), "<quorvelantrix>\n<!-- quorvelantrix-rules-hash: 1 -->\nno end\n");

  const fs::path foreign = project_ / "GEMINI.md";
  write(foreign, "<quorvelantrix>\nmy own section\n</quorvelantrix>\n");
  auto left = remove_rules_block_from_file(foreign);
  ASSERT_TRUE(left);
  // A closed block that is not recognised is no error; the answer is false and the file stays.
  EXPECT_FALSE(*left);
  EXPECT_EQ(read(foreign), "<quorvelantrix>\nmy own section\n</quorvelantrix>\n");

  // Codex was never installed here, so there is no file at all, and that too is a plain false.
  auto nothing = remove_rules_for_editor(Editor::Codex, std::nullopt);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
}

TEST_F(RulesRemoval, DryRunOnlyPlans) {
  const fs::path claude = project_ / "CLAUDE.md";
  const fs::path kilo = project_ / ".kilo/rules/quorvelantrix.md";
  write(claude, "mine\n");
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Claude, project_, {}, {}, {}));
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Kilo, project_, {}, {}, {}));
  // The edit rules out restoring the backup, and user text remains after the cut, so the plan must
  // say modify. Kilo Code's file holds only our rules and must be planned for deletion.
  write(claude, read(claude) + "edited\n");
  // Both texts are kept before the dry run starts, to show at the end that planning wrote nothing.
  const std::string claude_text = read(claude);
  const std::string kilo_text = read(kilo);
  set_dry_run_mode(true);
  DryRunScope scope;
  ASSERT_TRUE(remove_rules_for_editor(Editor::Claude, project_));
  ASSERT_TRUE(remove_rules_for_editor(Editor::Kilo, project_));
  std::map<std::string, PlannedChangeKind> planned;
  for (const auto& change : take_dry_run_changes()) planned[change.path] = change.kind;
  // A path missing from the plan makes at() throw, which fails the test.
  EXPECT_EQ(planned.at(claude.string()), PlannedChangeKind::Modify);
  EXPECT_EQ(planned.at(kilo.string()), PlannedChangeKind::Delete);
  EXPECT_EQ(read(claude), claude_text);
  EXPECT_EQ(read(kilo), kilo_text);
}

}  // namespace
}  // namespace qx::server::setup
