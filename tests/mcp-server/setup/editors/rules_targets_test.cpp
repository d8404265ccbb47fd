// Which files belong to each editor's rules, and the editor list lines the
// maintenance commands print.
#include "mcp-server/setup/editors/rules_targets.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "mcp-client/ingest/file_classification.hpp"
#include "mcp-server/editor_places_scope.hpp"
#include "mcp-server/setup/editors/editor_list.hpp"
#include "mcp-server/setup/rules/rules_files_fixture.hpp"
#include "mcp-types/files/upload_policy.hpp"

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

// What a skill import reads outside the project: the user rules files
// themselves (never Aider's, which is its settings) and the rules, skills,
// commands, agents and prompts folders; and the editors' state around
// them, never the home folder itself.
TEST_F(RulesTargets, TheEditorsUploadPlacesComeFromTheirUserFiles) {
  const types::EditorPlaces places = editor_upload_places();
  EXPECT_EQ(places.rules_files,
            (std::vector<fs::path>{home_ / ".claude/CLAUDE.md",
                                   home_ / ".codeium/windsurf/memories/global_rules.md",
                                   home_ / ".codex/AGENTS.md", home_ / ".codex/AGENTS.override.md",
                                   home_ / ".gemini/GEMINI.md",
                                   home_ / ".config/opencode/AGENTS.md"}));
  EXPECT_EQ(places.rules_folders,
            (std::vector<fs::path>{
                home_ / ".claude/skills", home_ / ".claude/commands", home_ / ".claude/agents",
                home_ / ".cursor/rules", home_ / "Documents/Cline/Rules", home_ / "Cline/Rules", home_ / ".config/kilo/rules",
                home_ / ".kilocode/rules", home_ / ".roo/rules", home_ / ".codex/prompts",
                home_ / ".config/opencode/agent", home_ / ".config/opencode/command",
                // Continue's, which has no row of setup's.
                home_ / ".continue/rules", home_ / ".continue/prompts"}));
  EXPECT_EQ(places.state,
            (std::vector<fs::path>{
                home_ / ".claude", home_ / ".claude.json", home_ / ".cursor",
                home_ / ".codeium/windsurf/memories", home_ / ".codeium/windsurf",
                home_ / ".config/Code/User", home_ / "Documents/Cline",
                home_ / "Cline", home_ / ".config/kilo", home_ / ".kilocode", home_ / ".roo",
                home_ / ".codex", home_ / ".aider.conf.yml", home_ / ".gemini",
                home_ / ".gemini/antigravity", home_ / ".config/opencode", home_ / ".opencode",
                // The agents' other folders: detected by, data and sessions.
                home_ / ".copilot", home_ / ".aider", home_ / ".continue",
                home_ / ".local/share/opencode"}));
}

// A place that follows an XDG variable is the agent's at the variable's
// folder and at its default alike, since the agent may run with another
// environment than the server.
TEST_F(RulesTargets, AnXdgPlaceIsStateAtItsDefaultToo) {
  settings_.emplace(std::map<std::string, std::string>{{"HOME", home_.string()},
                                                       {"XDG_DATA_HOME", (root_ / "data").string()},
                                                       {"XDG_CONFIG_HOME", (root_ / "config").string()}});
  const types::EditorPlaces places = editor_upload_places();
  for (const fs::path& place :
       {root_ / "data/opencode", home_ / ".local/share/opencode", root_ / "config/opencode",
        home_ / ".config/opencode", root_ / "config/Code/User", home_ / ".config/Code/User"}) {
    EXPECT_NE(std::find(places.state.begin(), places.state.end(), place), places.state.end())
        << place;
  }
}

// The same places in a folder an editor works in: the hidden ones of the
// home folder (never Cline's documents), the project rules, skills and
// agents folders (OpenCode's in .opencode), and the project MCP files'
// folders or, at the top, the files themselves; the walk of an ingest
// leaves each state place out, by asking the upload rules of the
// catalogue, in any case it is spelt.
TEST_F(RulesTargets, TheEditorsPlacesInAFolderTheyWorkIn) {
  const types::EditorPlaces places = editor_upload_places();
  using P = std::vector<fs::path>;
  EXPECT_EQ(places.folder_rules_files,
            (P{".claude/CLAUDE.md", ".codeium/windsurf/memories/global_rules.md",
               ".codex/AGENTS.md", ".codex/AGENTS.override.md", ".gemini/GEMINI.md",
               ".config/opencode/AGENTS.md", "CLAUDE.md", ".windsurf/rules/quorvelantrix.md",
               "AGENTS.md", "AGENTS.override.md", "GEMINI.md", ".agent/rules/quorvelantrix.md"}));
  EXPECT_EQ(places.folder_rules_folders,
            (P{".claude/skills", ".claude/commands", ".claude/agents", ".cursor/rules",
               ".config/kilo/rules", ".kilocode/rules", ".roo/rules", ".codex/prompts",
               ".config/opencode/agent", ".config/opencode/command", ".continue/rules",
               ".continue/prompts", ".clinerules",
               ".kilo/rules", ".opencode/agent", ".opencode/command"}));
  EXPECT_EQ(places.folder_state,
            (P{".claude", ".claude.json", ".cursor", ".codeium/windsurf/memories",
               ".codeium/windsurf", ".config/Code/User",
               ".config/kilo", ".kilocode", ".roo", ".codex", ".aider.conf.yml", ".gemini",
               ".gemini/antigravity", ".config/opencode", ".opencode", ".copilot", ".aider",
               ".continue", ".local/share/opencode", ".mcp.json", ".vscode", "kilo.jsonc",
               "kilo.json", ".kilo", "opencode.json"}));
  // Every file and folder of Aider's whatever its name, .aiderignore apart.
  EXPECT_EQ(places.folder_state_prefixes, std::vector<std::string>{".aider."});
  const testing::EditorPlacesInstalled installed;
  for (const fs::path& place : places.folder_state) {
    std::string shouted = place.string();
    for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& spelt : {place.string(), shouted}) {
      EXPECT_TRUE(client::is_left_out_below(project_, spelt)) << spelt;
      EXPECT_TRUE(client::is_left_out_below(project_, spelt + "/settings.json")) << spelt;
      EXPECT_TRUE(client::is_left_out_below(project_, "packages/app/" + spelt)) << spelt;
    }
  }
  for (const char* aider : {".aider.chat.history.md", ".aider.input.history", ".aider.llm.history",
                            "packages/app/.Aider.LLM.History", ".aider.tags.cache.v4/cache.db",
                            ".aider.model.settings.yml"}) {
    EXPECT_TRUE(client::is_left_out_below(project_, aider)) << aider;
  }
  EXPECT_FALSE(client::is_left_out_below(project_, ".aiderignore"));
  EXPECT_FALSE(client::is_left_out_below(project_, "src/main.cpp"));
  EXPECT_FALSE(client::is_left_out_below(project_, "CLAUDE.md"));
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
