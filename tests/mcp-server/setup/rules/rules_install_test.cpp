// Rules written into every editor's files, user and project scope, from
// nothing and from a user's own file; re-runs, dry runs, the AGENTS.md
// skip, legacy files, links out of the project, readiness evidence.
#include "mcp-server/setup/rules/rules_install.hpp"

#include <gtest/gtest.h>

#include <set>

#include "mcp-client/readiness/harness_readiness.hpp"
#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/setup/editors/rules_targets.hpp"
#include "mcp-server/setup/rules/rules.hpp"
#include "mcp-server/setup/rules/rules_blocks.hpp"
#include "mcp-server/setup/rules/rules_files_fixture.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-types/teaching/rules_hash.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;

using RulesInstall = RulesFiles;

// Installs rules into the made-up home and project and inspects the files, their backups, the
// planned changes and the readiness ledger. User scope goes through install_rules_files and
// project scope through write_rules_file_for_editor; both put a managed block above whatever the
// user had. Results depend on what earlier calls left behind, since editors share files such as
// AGENTS.md and .clinerules, so the order of installs in a test is part of its setup.
constexpr std::string_view kUserText = "# My own notes\r\n\r\nAlways use tabs.\n";

// Every rules file under `base` (backups aside).
std::set<fs::path> rules_files_under(const fs::path& base) {
  std::set<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    // The caller expects a current hash in what is returned here, so backups, state files and
    // locks are filtered out by name.
    if (entry.is_regular_file() && !entry.path().string().ends_with(".quorvelantrix.bak") &&
        entry.path().filename() != "installation.json" &&
        entry.path().filename() != "harness-readiness.json" &&
        entry.path().extension() != ".lock") {
      out.insert(entry.path());
    }
  }
  return out;
}

// One refresh of every editor, as update-rules runs it.
Result<void, std::string> install_everywhere(const fs::path& project) {
  // Has to live across the whole loop: it makes the writes one run, in which a shared file keeps
  // the text of its first writer.
  const RulesRunScope one_run;
  for (Editor editor : all_editors()) {
    // Editors without a user-scope file are passed over, because install_rules_files answers them
    // with an error and that would end the loop.
    if (!rules_file_targets(editor, std::nullopt).empty()) {
      if (auto done = install_rules_files(editor, "ws-1", "Team"); !done) return done;
    }
    if (auto done = write_rules_file_for_editor(editor, project, "ws-1", "Team", "app"); !done) {
      return done;
    }
  }
  return {};
}

TEST_F(RulesInstall, EveryEditorFromNothingThenARerunChangesNoByte) {
  ASSERT_TRUE(install_everywhere(project_));
  // Text and inode of each file after the first run. Comparing both later catches a rewrite that
  // produced the same bytes.
  std::map<fs::path, std::pair<std::string, ino_t>> first;
  for (const fs::path& base : {home_, project_}) {
    for (const fs::path& file : rules_files_under(base)) first[file] = {read(file), inode_of(file)};
  }
  for (Editor editor : all_editors()) {
    for (const auto& scope : {std::optional<fs::path>(), std::optional<fs::path>(project_)}) {
      auto targets = rules_file_targets(editor, scope);
      if (targets.empty()) continue;
      // The first target is the editor's primary file, the one that has to be created when absent;
      // the others may rightly be missing.
      const fs::path primary = resolve_rules_file_path(targets.front());
      // Windsurf's project rules came first, so AGENTS.md is left to them.
      const bool agents_md = scope && (editor == Editor::Codex || editor == Editor::Opencode);
      // The count works both ways: 1 demands the file, 0 demands that it was not written.
      EXPECT_EQ(first.count(primary), agents_md ? 0U : 1U) << primary;
    }
  }
  const fs::path skill = project_ / ".github/skills/quorvelantrix-workflow/SKILL.md";
  for (const auto& [file, seen] : first) {
    // The skill proves itself by its own digest and carries no rules hash.
    if (file == skill) continue;
    EXPECT_EQ(types::parse_rules_hash_marker(seen.first), rules_bundle_hash()) << file;
    EXPECT_TRUE(has_owned_managed_block(seen.first)) << file;
  }
  EXPECT_TRUE(first.count(project_ / ".quorvelantrix/rules.md"));
  EXPECT_TRUE(first.count(home_ / ".quorvelantrix/rules.md"));
  EXPECT_TRUE(first.count(project_ / ".github/skills/quorvelantrix-workflow/SKILL.md"));

  ASSERT_TRUE(install_everywhere(project_));
  // .clinerules is Cline's and also a secondary target of Kilo Code and Roo
  // Code, each with its own text: the first writer of the run keeps it, so
  // the second run finds it current like every other file.
  for (const auto& [file, seen] : first) {
    EXPECT_EQ(read(file), seen.first) << file;
    EXPECT_EQ(inode_of(file), seen.second) << file << " was replaced";
  }
  // Cline alone, with the same workspace and project values, gives the text to compare with.
  // Equality shows that Cline was the first writer of .clinerules in the shared run.
  qx::testing::TempFolder cline_only("qx-rules-cline");
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Cline, cline_only.path(), "ws-1", "Team", "app"));
  EXPECT_EQ(read(project_ / ".clinerules"), read(cline_only.path() / ".clinerules"));
}

TEST_F(RulesInstall, UsersFilesKeepTheirTextAroundTheBlock) {
  const fs::path claude_user = home_ / ".claude/CLAUDE.md";
  const fs::path claude_project = project_ / "CLAUDE.md";
  const fs::path cursor = project_ / ".cursor/rules/quorvelantrix.mdc";
  const std::string cursor_fm = "---\ndescription: mine\n---\n";
  write(claude_user, std::string(kUserText));
  write(claude_project, std::string(kUserText));
  write(cursor, cursor_fm + "body of mine\n");
  ASSERT_TRUE(install_rules_files(Editor::Claude, {}, {}));
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Claude, project_, {}, {}, {}));
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Cursor, project_, {}, {}, {}));
  for (const fs::path& file : {claude_user, claude_project}) {
    const std::string text = read(file);
    EXPECT_TRUE(text.starts_with("<quorvelantrix>\n<!-- quorvelantrix-rules-hash: ")) << file;
    // Three breaks: one ends the block, two set it apart from the user's text. That text keeps its
    // CRLF line ends.
    EXPECT_TRUE(text.ends_with("</quorvelantrix>\n\n\n" + std::string(kUserText))) << file;
    // The backup holds the file as it was before the block went in.
    EXPECT_EQ(read(file.string() + ".quorvelantrix.bak"), kUserText);
  }
  const std::string mdc = read(cursor);
  // A front matter counts only at the very top of a file, so here the block goes below it and
  // above the body.
  EXPECT_TRUE(mdc.starts_with(cursor_fm + "<quorvelantrix>\n")) << mdc.substr(0, 80);
  EXPECT_TRUE(mdc.ends_with("</quorvelantrix>\n\n\nbody of mine\n"));
}

TEST_F(RulesInstall, NoUserRulesForCursorAndCopilot) {
  for (auto [editor, name] : {std::pair{Editor::Cursor, "Cursor"},
                              std::pair{Editor::Copilot, "GitHub Copilot (VS Code)"}}) {
    auto done = install_rules_files(editor, {}, {});
    // The message names the editor as people know it, not by its id.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), std::string("Could not determine rules path for ") + name);
  }
}

TEST_F(RulesInstall, SecondaryTargetsAreOnlyKeptCurrent) {
  // .clinerules as a folder takes the managed file inside it.
  fs::create_directories(project_ / ".clinerules");
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Cline, project_, {}, {}, {}));
  EXPECT_TRUE(has_owned_managed_block(read(project_ / ".clinerules/quorvelantrix.md")));

  ::qx::testing::TempFolder other{"qx-rules-cline"};
  // With nothing there yet, .clinerules is created as a plain file; the folder form is used only
  // where a folder already exists.
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Cline, other.path(), {}, {}, {}));
  EXPECT_TRUE(fs::is_regular_file(other.path() / ".clinerules"));

  // Roo Code updates an existing .roorules and never creates one.
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Roo, other.path(), {}, {}, {}));
  EXPECT_FALSE(fs::exists(other.path() / ".roorules"));
  // Once the user has made .roorules, the same call does write to it and keeps the notes below the
  // block.
  write(other.path() / ".roorules", "roo notes\n");
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Roo, other.path(), {}, {}, {}));
  EXPECT_TRUE(read(other.path() / ".roorules").ends_with("</quorvelantrix>\n\n\nroo notes\n"));
}

TEST_F(RulesInstall, CodexSkipsAgentsMdWhenWindsurfAlreadyHasTheRules) {
  // Codex comes first, while Windsurf has no rules yet, so AGENTS.md does get a block that a later
  // skip has to deal with.
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Codex, project_, {}, {}, {}));
  ASSERT_TRUE(has_owned_managed_block(read(project_ / "AGENTS.md")));
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Windsurf, project_, {}, {}, {}));
  write(project_ / "AGENTS.md", read(project_ / "AGENTS.md") + "\nmine\n");
  const auto ledger_before = read(client::harness_readiness_path());
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Opencode, project_, {}, {}, {}));
  // Opencode finds the rules in Windsurf's file and takes the block out of AGENTS.md. From the
  // block followed by "\nmine\n" only "mine\n" stays, without the separating break.
  EXPECT_EQ(read(project_ / "AGENTS.md"), "mine\n");
  // A skipped editor was taught nothing, so no evidence is added for it.
  EXPECT_EQ(read(client::harness_readiness_path()), ledger_before);
}

TEST_F(RulesInstall, AiderGetsTheReadListAboveItsYamlAndTheSharedFile) {
  write(project_ / ".aider.conf.yml", "model: sonnet\n");
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Aider, project_, {}, {}, "app"));
  const std::string yaml = read(project_ / ".aider.conf.yml");
  // The markers are YAML comments, while the read list between them is live YAML.
  EXPECT_TRUE(yaml.starts_with("# <quorvelantrix>\n# <!-- quorvelantrix-rules-hash: ")) << yaml;
  // This fragment does not end in a line break of its own, so the two added ones make a single
  // blank line here instead of two.
  EXPECT_TRUE(
      yaml.ends_with("read:\n  - .quorvelantrix/rules.md\n# </quorvelantrix>\n\n"
                     "model: sonnet\n"))
      << yaml;
  EXPECT_NE(read(project_ / ".quorvelantrix/rules.md").find("# Project: app\n"), std::string::npos);
}

TEST_F(RulesInstall, LegacyCursorRulesLoseTheirBlock) {
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Claude, project_, {}, {}, {}));
  // The block is copied from a file just written, so it carries a genuine hash and counts as ours.
  write(project_ / ".cursorrules", "keep this\n\n" + read(project_ / "CLAUDE.md"));
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Cursor, project_, {}, {}, {}));
  // The cut runs from the opening to the closing marker. The break that ended the closing line
  // stays and joins the two already there.
  EXPECT_EQ(read(project_ / ".cursorrules"), "keep this\n\n\n");
}

TEST_F(RulesInstall, DryRunChangesNothingAndPlansEveryTarget) {
  // This file exists, so its plan must be a change, while Copilot's two files do not and must be
  // planned as new.
  write(project_ / "CLAUDE.md", "mine\n");
  set_dry_run_mode(true);
  DryRunScope scope;
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Claude, project_, {}, {}, {}));
  ASSERT_TRUE(write_rules_file_for_editor(Editor::Copilot, project_, {}, {}, {}));
  // Taken after both calls, so one plan covers both editors.
  const auto plan = take_dry_run_changes();
  EXPECT_EQ(read(project_ / "CLAUDE.md"), "mine\n");
  EXPECT_FALSE(fs::exists(project_ / ".github"));
  // A dry run must not record readiness either, since nothing was taught.
  EXPECT_FALSE(fs::exists(client::harness_readiness_path()));
  std::map<std::string, PlannedChangeKind> planned;
  for (const auto& change : plan) planned[change.path] = change.kind;
  EXPECT_EQ(planned[(project_ / "CLAUDE.md").string()], PlannedChangeKind::Modify);
  EXPECT_EQ(planned[(project_ / ".github/copilot-instructions.md").string()],
            PlannedChangeKind::Create);
  EXPECT_EQ(planned[(project_ / ".github/skills/quorvelantrix-workflow/SKILL.md").string()],
            PlannedChangeKind::Create);
}

TEST_F(RulesInstall, AProjectFileLinkedOutsideIsRefused) {
  const fs::path bashrc = home_ / ".bashrc";
  write(bashrc, "export PATH=$PATH\n");
  fs::create_symlink(bashrc, project_ / "CLAUDE.md");
  auto done = write_rules_file_for_editor(Editor::Claude, project_, {}, {}, {});
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("resolves outside"), std::string::npos) << done.error();
  EXPECT_EQ(read(bashrc), "export PATH=$PATH\n");
  // A refusal comes before any backup is made, so none appears beside the link's target.
  EXPECT_FALSE(fs::exists(home_ / ".bashrc.quorvelantrix.bak"));
  // The user's own link to a file in the home folder is theirs to make;
  // its backup stays beside the link.
  fs::create_directories(home_ / ".claude");
  write(home_ / "dotfiles/CLAUDE.md", "linked\n");
  fs::create_symlink(home_ / "dotfiles/CLAUDE.md", home_ / ".claude/CLAUDE.md");
  ASSERT_TRUE(install_rules_files(Editor::Claude, {}, {}));
  // The write goes through the link, which stays a link; the user's text ends up below the block
  // in the real file.
  EXPECT_TRUE(read(home_ / "dotfiles/CLAUDE.md").ends_with("\n\nlinked\n"));
  EXPECT_EQ(read(home_ / ".claude/CLAUDE.md.quorvelantrix.bak"), "linked\n");
  EXPECT_FALSE(fs::exists(home_ / "dotfiles/CLAUDE.md.quorvelantrix.bak"));
  // One that leads out of the home folder is not written through.
  fs::remove(home_ / ".claude/CLAUDE.md");
  // This folder is beside the home folder, not in it, which is all that differs from the link
  // accepted above.
  write(root_ / "shared/CLAUDE.md", "shared\n");
  fs::create_symlink(root_ / "shared/CLAUDE.md", home_ / ".claude/CLAUDE.md");
  auto refused = install_rules_files(Editor::Claude, {}, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Refusing to write through the symbolic link " +
                                 (home_ / ".claude/CLAUDE.md").string()),
            std::string::npos)
      << refused.error();
  EXPECT_EQ(read(root_ / "shared/CLAUDE.md"), "shared\n");
  EXPECT_FALSE(fs::exists(root_ / "shared/CLAUDE.md.quorvelantrix.bak"));
}

TEST_F(RulesInstall, RecordsThatTheEditorWasTaught) {
  ASSERT_TRUE(install_rules_files(Editor::Windsurf, {}, {}));
  auto loaded = client::read_harness_readiness_state(client::harness_readiness_path());
  // Two checks: the ledger could be read, and there was one to read.
  ASSERT_TRUE(loaded && *loaded);
  // One install leaves one entry, so the fields below surely belong to it.
  ASSERT_EQ((*loaded)->ledger.evidence.size(), 1U);
  const auto& e = (*loaded)->ledger.evidence.front();
  EXPECT_EQ(e.harness_id, Editor::Windsurf);
  EXPECT_EQ(e.stage, client::ReadinessStage::Taught);
  EXPECT_EQ(e.status, client::ReadinessStatus::Verified);
  EXPECT_EQ(e.source, client::ReadinessSource::ManagedRules);
  // The hash ties the evidence to the very rules that were written.
  EXPECT_EQ(e.rules_hash, rules_bundle_hash());
  EXPECT_EQ(e.teaching_version, "harness_teaching_v4");
  // Only rules were installed, no managed config, so there is no version to record.
  EXPECT_FALSE(e.managed_config_version);
}

}  // namespace
}  // namespace qx::server::setup
