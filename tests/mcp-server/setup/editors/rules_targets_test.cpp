// Which files belong to each editor's rules, and the editor list lines the
// maintenance commands print.
#include "mcp-server/setup/editors/rules_targets.hpp"

#include <gtest/gtest.h>

#include "mcp-server/setup/editors/editor_list.hpp"
#include "mcp-server/setup/rules/rules_files_fixture.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;

using RulesTargets = RulesFiles;

TEST_F(RulesTargets, ListsPrimaryThenSecondaryThenLegacy) {
  EXPECT_TRUE(rules_file_targets(Editor::Cursor, std::nullopt).empty());
  EXPECT_TRUE(rules_file_targets(Editor::Copilot, std::nullopt).empty());
  for (Editor editor : all_editors()) {
    if (editor == Editor::Cursor || editor == Editor::Copilot) continue;
    auto user = rules_file_targets(editor, std::nullopt);
    ASSERT_FALSE(user.empty()) << editor_id(editor);
    EXPECT_EQ(rules_file_path(editor, std::nullopt), user.front());
    EXPECT_EQ(rules_file_path(editor, project_), rules_file_targets(editor, project_).front());
  }
  EXPECT_EQ(rules_file_targets(Editor::Roo, project_),
            (std::vector<fs::path>{project_ / ".roo/rules/quorvelantrix.md", project_ / ".roorules",
                                   project_ / ".clinerules"}));
  EXPECT_EQ(rules_file_targets(Editor::Kilo, std::nullopt),
            (std::vector<fs::path>{home_ / ".config/kilo/rules/quorvelantrix.md",
                                   home_ / ".kilocode/rules/quorvelantrix.md"}));
  EXPECT_EQ(collect_rules_targets(Editor::Cursor, project_),
            (std::vector<fs::path>{project_ / ".cursor/rules/quorvelantrix.mdc",
                                   project_ / ".cursor/rules/quorvelantrix.md",
                                   project_ / ".cursorrules"}));
  EXPECT_EQ(collect_rules_targets(Editor::Claude, project_),
            rules_file_targets(Editor::Claude, project_));
  EXPECT_TRUE(legacy_rules_paths(Editor::Windsurf, std::nullopt).empty());
}

// The folders a skill import reads from: where the rules files lie, never
// the home folder itself although Aider's file lies there.
TEST_F(RulesTargets, TheEditorsOwnFoldersAreThoseOfTheirUserRules) {
  EXPECT_EQ(
      editor_rules_and_skills_folders(),
      (std::vector<fs::path>{
          home_ / ".claude", home_ / ".codeium/windsurf/memories", home_ / "Documents/Cline/Rules",
          home_ / "Cline/Rules", home_ / ".config/kilo/rules", home_ / ".kilocode/rules",
          home_ / ".roo/rules", home_ / ".codex", home_ / ".gemini", home_ / ".config/opencode"}));
}

TEST_F(RulesTargets, AFolderTargetMeansTheManagedFileInside) {
  const fs::path target = project_ / ".kilocoderules";
  EXPECT_EQ(resolve_rules_file_path(target), target);
  fs::create_directories(target);
  EXPECT_EQ(resolve_rules_file_path(target), target / "quorvelantrix.md");
}

TEST(RulesEditorList, NamesAndRows) {
  // The check mark follows the terminal's character set.
  const ::qx::testing::EnvironmentChange utf8_locale("LC_ALL", "C.UTF-8");
  const std::vector<Editor> none;
  const std::vector<Editor> cursor = {Editor::Cursor};
  const std::vector<Editor> two = {Editor::Claude, Editor::Codex};
  EXPECT_EQ(format_editor_list(none), "None selected");
  EXPECT_EQ(format_editor_list(cursor), "Cursor");
  EXPECT_EQ(format_editor_list(two), "Claude Code, OpenAI Codex CLI");

  EXPECT_EQ(render_summary_row("MCP", "global, project", false), "      MCP     global, project\n");
  EXPECT_EQ(render_summary_row("MCP", "x", true), "      \x1b[2mMCP     \x1b[0mx\n");
  EXPECT_EQ(render_summary_row("Transport", "local", false), "      Transportlocal\n");

  EXPECT_EQ(
      render_project_ready(true),
      "  \u2713 Project is ready; the managed sync bridge will index files as they are added\n");
  ::qx::testing::ScopedSettings watch_off(
      std::map<std::string, std::string>{{"QUORVELANTRIX_WATCH", " OFF "}});
  ::testing::internal::CaptureStdout();
  print_project_ready();
  EXPECT_EQ(
      ::testing::internal::GetCapturedStdout(),
      "  \u2713 Project is ready; add files, then start indexing with project(action=\"index\")\n");
}

}  // namespace
}  // namespace qx::server::setup
