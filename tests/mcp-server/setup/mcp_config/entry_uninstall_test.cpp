// Taking our MCP entry back out of one editor's file at uninstall: restore
// from the backup, delete a file that is only ours, or edit out exactly our
// members, whichever keeps the user's bytes.
#include "mcp-server/setup/mcp_config/entry_uninstall.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-server/setup/install/managed_binary.hpp"
#include "mcp-server/setup/mcp_config/codex_home.hpp"
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/setup/text_edit/jsonc_edit.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::qx::testing::read_file;
using ::qx::testing::write_file;

// The suffix is appended to the whole file name, so mcp.json becomes mcp.json.quorvelantrix.bak in
// the same folder. It is spelled out here, so a change of the naming makes these tests fail.
fs::path entry_backup_of(const fs::path& path) {
  return path.parent_path() / (path.filename().string() + ".quorvelantrix.bak");
}

// Each test has a home folder and a project folder side by side under one temporary folder, so
// user scope and project scope cannot write into each other. The tests install with the real
// writer, change the file as a user would, and then uninstall.
class EntryUninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(project_);
    // An empty PATH means that no program of the machine can be found by name, and the fixed
    // remote address keeps the written entries the same on every run.
    settings_.emplace(
        std::map<std::string, std::string>{{"HOME", home_.string()},
                                           {"PATH", ""},
                                           {"QUORVELANTRIX_MCP_HTTP_URL", "https://mcp.test/mcp"}});
    set_running_executable_for_tests(fs::path("/opt/q/quorvelantrix-mcp"));
    write_file(managed_binary_path(), "#!/bin/sh\n", 0755);
  }
  void TearDown() override {
    // One test turns the dry run on without a scope object to end it. Ending it here, also after a
    // failed assertion, keeps the mode from reaching the next test, whose installs would then
    // write nothing.
    end_dry_run();
    reset_running_executable_for_tests();
    settings_.reset();
  }

  // The entry setup writes for the editor, taken from a scratch install.
  json managed_entry(Editor editor, bool project) {
    // The editor's real path serves as the scratch place, so call this before the test puts its
    // own file there. Otherwise the entry would be merged into that file, and the removal below
    // would delete it.
    const fs::path path =
        project ? *project_mcp_config_path(editor, project_) : *user_mcp_config_path(editor);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(project ? install_project_mcp_config(editor, project_, {})
                        : install_editor_mcp_config(editor, {}));
    const json root = *parse_json_like(read_file(path));
    fs::remove(path);
    return root.at(mcp_server_table_key(editor, project)).at("quorvelantrix");
  }

  ::qx::testing::TempFolder folder_{"qx-entry-uninstall"};
  const fs::path home_ = folder_.path() / "home";
  const fs::path project_ = folder_.path() / "project";
  std::optional<::qx::testing::ScopedSettings> settings_;
};

TEST_F(EntryUninstall, JsonFilesKeepEverythingOfTheUsers) {
  struct Case {
    const char* name;
    Editor editor;
    bool project;
    std::optional<std::string> before;  // the user's file before setup; none: no file
    // What the user did after setup, on the text setup left.
    std::function<std::string(const std::string&)> after_setup;
    std::optional<std::string> expected;  // none: the file is deleted
    // True when uninstall edits the file, since the earlier text is then still of use; false when
    // the backup was restored or the whole file was deleted.
    bool backup_stays;
    bool as_json = false;  // the rewritten member's layout is the editor's
  };
  auto unchanged = [](const std::string& text) { return text; };
  const Case cases[] = {
      {"created by setup", Editor::Cursor, false, std::nullopt, unchanged, std::nullopt, false},
      {"kilo file with its extras, created by setup", Editor::Kilo, false, std::nullopt, unchanged,
       std::nullopt, false},
      {"opencode project file created by setup", Editor::Opencode, true, std::nullopt, unchanged,
       std::nullopt, false},
      {"untouched since setup: the backup comes back", Editor::Windsurf, false,
       "{\"mcpServers\": {\"fs\": {\"command\": \"node\"}}, \"theme\": 1}", unchanged,
       "{\"mcpServers\": {\"fs\": {\"command\": \"node\"}}, \"theme\": 1}", false},
      {"project file untouched since setup", Editor::Claude, true,
       "{\n  \"mcpServers\": {\n    \"db\": {\"command\": \"db-mcp\"}\n  }\n}\n", unchanged,
       "{\n  \"mcpServers\": {\n    \"db\": {\"command\": \"db-mcp\"}\n  }\n}\n", false},
      // The user added a key: no restore; our member and the server table
      // the backup did not have go, the user's key stays.
      {"user key added after setup", Editor::Cursor, false, "{\"version\": 1}\n",
       [](const std::string& text) {
         // nlohmann::json keeps members sorted by name and dump() writes one line, which is why
         // the expected text has theme before version and no spaces.
         json root = *parse_json_like(text);
         root["theme"] = "dark";
         return root.dump() + "\n";
       },
       "{\"theme\":\"dark\",\"version\":1}\n", true},
      // A second server the user added after setup: only our member goes, and
      // the rewrite keeps the text it replaced as the backup.
      {"second server added after setup", Editor::Claude, true, std::nullopt,
       [](const std::string& text) {
         json root = *parse_json_like(text);
         root["mcpServers"]["db"] = {{"command", "db-mcp"}};
         return root.dump();
       },
       "{\"mcpServers\":{\"db\":{\"command\":\"db-mcp\"}}}", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path =
        c.project ? *project_mcp_config_path(c.editor, project_) : *user_mcp_config_path(c.editor);
    fs::remove_all(home_ / ".cursor");
    // Without earlier text setup creates the file itself, so there is no backup and uninstall has
    // to judge from the contents alone whether the file is only ours.
    if (c.before) write_file(path, *c.before);
    ASSERT_TRUE(c.project ? install_project_mcp_config(c.editor, project_, {})
                          : install_editor_mcp_config(c.editor, {}));
    // Even the cases that change nothing write the same bytes again, which renews the time stamp.
    // Whether a backup may come back therefore has to depend on the text.
    write_file(path, c.after_setup(read_file(path)));
    const std::optional<fs::path> dir = project_;
    auto removed =
        remove_editor_mcp_entry(c.editor, c.project ? McpScope::Project : McpScope::User, dir);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_TRUE(*removed);
    if (c.expected && c.as_json) {
      EXPECT_EQ(*parse_json_like(read_file(path)), json::parse(*c.expected));
    } else if (c.expected) {
      EXPECT_EQ(read_file(path), *c.expected);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_EQ(fs::exists(entry_backup_of(path)), c.backup_stays);
    // Nothing of ours is left to take.
    auto again =
        remove_editor_mcp_entry(c.editor, c.project ? McpScope::Project : McpScope::User, dir);
    // A repeated uninstall answers false, not an error. In the second-server case the backup left
    // behind still contains our entry, so a backup alone must not count as something to remove.
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(*again);
    // Two cases use Cursor's user file and two use Claude's project file. A leftover backup would
    // pass for the user's earlier text in the later case.
    fs::remove(path);
    fs::remove(entry_backup_of(path));
  }
}

TEST_F(EntryUninstall, ACommentKeepsTheFileWithAnEmptyServerTable) {
  const json entry = managed_entry(Editor::Cursor, false);
  const fs::path path = home_ / ".cursor/mcp.json";
  // There is no backup here, so nothing can be restored and the entry has to be edited out.
  write_file(path,
             "{\n  // mine\n  \"mcpServers\": {\"quorvelantrix\": " + entry.dump() + "}\n}\n");
  auto removed = remove_editor_mcp_entry(Editor::Cursor, McpScope::User, std::nullopt);
  ASSERT_TRUE(removed) << removed.error();
  // With the comment the file is no longer ours alone, so it is not deleted. The table stays as {}
  // because no backup shows that it was missing before setup.
  EXPECT_EQ(read_file(path), "{\n  // mine\n  \"mcpServers\": {}\n}\n");
}

TEST_F(EntryUninstall, TheUsersOwnEntryThatSetupReplacedComesBack) {
  const json ours = managed_entry(Editor::Claude, true);
  const fs::path path = project_ / ".mcp.json";
  const std::string users =
      "{\n  \"mcpServers\": {\n    \"quorvelantrix\": {\"command\": \"my-own-build\"}\n  }\n}\n";
  // The backup holds the user's own entry under the very name setup uses, while the file holds
  // ours under that name plus a later note. A full restore would lose the note and a plain removal
  // would lose the user's entry, so that one member has to be taken from the backup.
  write_file(entry_backup_of(path), users);
  json current = *parse_json_like(users);
  current["mcpServers"]["quorvelantrix"] = ours;
  current["note"] = "added later";
  write_file(path, current.dump(2) + "\n");

  auto removed = remove_editor_mcp_entry(Editor::Claude, McpScope::Project, project_);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  const json after = *parse_json_like(read_file(path));
  EXPECT_EQ(after.at("mcpServers"),
            json::parse(R"({"quorvelantrix": {"command": "my-own-build"}})"));
  EXPECT_EQ(after.at("note"), "added later");
  // An existing backup is not overwritten by the edit; it still holds the text from before setup.
  EXPECT_EQ(read_file(entry_backup_of(path)), users);
}

TEST_F(EntryUninstall, ABackupWhoseServerTableIsNotAnObjectIsRefused) {
  const json ours = managed_entry(Editor::Windsurf, false);
  const fs::path path = home_ / ".codeium/windsurf/mcp_config.json";
  // The extra member x means the file is neither ours alone nor equal to what setup would leave,
  // so uninstall has to consult the backup's server table, which here is a string.
  const std::string current = json{{"mcpServers", {{"quorvelantrix", ours}}}, {"x", 1}}.dump();
  write_file(path, current);
  write_file(entry_backup_of(path), "{\"mcpServers\": \"elsewhere\"}");
  auto removed = remove_editor_mcp_entry(Editor::Windsurf, McpScope::User, std::nullopt);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Refusing to uninstall from " + path.string() +
                                 " because recovery backup " + entry_backup_of(path).string() +
                                 " has a non-object 'mcpServers' value that cannot be restored "
                                 "without overwriting newer user changes");
  // The refusal comes before any write: both the file and the backup keep their text.
  EXPECT_EQ(read_file(path), current);
  EXPECT_EQ(read_file(entry_backup_of(path)), "{\"mcpServers\": \"elsewhere\"}");
}

TEST_F(EntryUninstall, AProjectFileThatLeadsOutOfTheCheckoutIsLeftAlone) {
  // A cloned checkout whose .cursor folder points at a folder of the user's.
  const fs::path elsewhere = folder_.path() / "elsewhere";
  const json ours = managed_entry(Editor::Cursor, true);
  const std::string text = json{{"mcpServers", {{"quorvelantrix", ours}}}}.dump();
  write_file(elsewhere / "mcp.json", text);
  // managed_entry removed its file but left the .cursor folder, and the link cannot be created
  // while something has that name.
  fs::remove_all(project_ / ".cursor");
  fs::create_directory_symlink(elsewhere, project_ / ".cursor");
  auto removed = remove_editor_mcp_entry(Editor::Cursor, McpScope::Project, project_);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().starts_with("Refusing to")) << removed.error();
  EXPECT_EQ(read_file(elsewhere / "mcp.json"), text);
}

TEST_F(EntryUninstall, ADryRunPlansTheSameChangeAndTouchesNothing) {
  ASSERT_TRUE(install_editor_mcp_config(Editor::Cursor, {}));
  const fs::path path = home_ / ".cursor/mcp.json";
  const std::string written = read_file(path);
  set_dry_run_mode(true);
  auto removed = remove_editor_mcp_entry(Editor::Cursor, McpScope::User, std::nullopt);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  // The file was created by setup, so the plan is a single deletion, and the call answers true
  // just as a real run would. The file itself still has its text afterwards.
  const auto plan = take_dry_run_changes();
  ASSERT_EQ(plan.size(), 1U);
  EXPECT_EQ(plan[0].kind, PlannedChangeKind::Delete);
  EXPECT_EQ(read_file(path), written);
}

TEST_F(EntryUninstall, CodexFile) {
  const fs::path path = home_ / ".codex/config.toml";
  // Created by setup: the file goes.
  ASSERT_TRUE(install_editor_mcp_config(Editor::Codex, {}));
  ASSERT_TRUE(fs::exists(path));
  auto removed = remove_editor_mcp_entry(Editor::Codex, McpScope::User, std::nullopt);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(path));

  // The user's servers beside ours, a line added after setup: our table
  // goes, every other byte (CRLF included) stays.
  const std::string users = codex_testing::documented_codex_config(true);
  write_file(path, users);
  ASSERT_TRUE(install_editor_mcp_config(Editor::Codex, {}));
  // The added first line makes the file differ from what setup left, so putting the backup back is
  // ruled out: it would drop this line.
  write_file(path, "# mine too\r\n" + read_file(path));
  removed = remove_editor_mcp_entry(Editor::Codex, McpScope::User, std::nullopt);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_EQ(read_file(path), "# mine too\r\n" + users);
  EXPECT_TRUE(fs::exists(entry_backup_of(path)));

  // A file that is not TOML is left alone.
  write_file(path, "[mcp_servers\n");
  // The header lacks its closing bracket. The backup from the step before still exists, and a file
  // that cannot be parsed must not be replaced by it.
  removed = remove_editor_mcp_entry(Editor::Codex, McpScope::User, std::nullopt);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().starts_with("Refusing to modify " + path.string() +
                                          " because it is not valid TOML"))
      << removed.error();
  EXPECT_EQ(read_file(path), "[mcp_servers\n");
}

// Aider's file exists but holds no server entry, and the other two files do not exist. Each case
// answers false without an error, so uninstall can go through all editors without checking first.
TEST_F(EntryUninstall, AiderAndMissingFilesHaveNothingToRemove) {
  write_file(home_ / ".aider.conf.yml", "read: [CONVENTIONS.md]\n");
  for (Editor editor : {Editor::Aider, Editor::Cursor, Editor::Codex}) {
    auto removed = remove_editor_mcp_entry(editor, McpScope::User, std::nullopt);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(*removed) << editor_id(editor);
  }
  EXPECT_EQ(read_file(home_ / ".aider.conf.yml"), "read: [CONVENTIONS.md]\n");
}

}  // namespace
}  // namespace qx::server::setup
