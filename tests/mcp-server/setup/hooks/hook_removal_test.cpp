// Taking our hooks back out of the editors' hook files and wrapper folders:
// what the installer wrote is undone exactly, and nothing of the user's goes.
#include "mcp-server/setup/hooks/hook_removal.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "mcp-server/setup/hooks/hook_files.hpp"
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

// The same text serves as the argument that marks a command as ours and as the string the tests
// search files for, so a file without it holds none of our hooks.
const std::string kRemovalMarker = "--quorvelantrix-managed-hook=v1";

// Builds a command line with the quoted program path that SetUp declares as the running
// executable, then the hook name, then the marker. Tests plant it by hand where the installer
// would not.
std::string managed_for(std::string_view hook) {
  return "\"/opt/q/quorvelantrix-mcp\" hook " + std::string(hook) + " " + kRemovalMarker;
}

class HookRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME points into the temp folder, so install and remove work on files below home_ and not on
    // the real editors' settings.
    settings_.emplace(std::map<std::string, std::string>{{"HOME", home_.string()}, {"PATH", ""}});
    set_running_executable_for_tests(fs::path("/opt/q/quorvelantrix-mcp"));
  }
  void TearDown() override {
    // Ends the mode here as well, because a failed ASSERT between set_dry_run_mode(true) and
    // end_dry_run() returns early and would leave later tests in this process only planning their
    // changes.
    end_dry_run();
    reset_running_executable_for_tests();
    settings_.reset();
  }
  // The backup sits beside its file with the suffix added after the full name: hooks.json gives
  // hooks.json.quorvelantrix.bak, and a wrapper PreToolUse gives PreToolUse.quorvelantrix.bak.
  static fs::path backup_of(const fs::path& path) {
    return path.parent_path() / (path.filename().string() + ".quorvelantrix.bak");
  }

  ::qx::testing::TempFolder folder_{"qx-hook-removal"};
  // A reference bound during construction, so it must stay declared after folder_, which is
  // initialized first.
  const fs::path& home_ = folder_.path();
  // Optional so that the override starts in SetUp and ends at the reset in TearDown.
  std::optional<::qx::testing::ScopedSettings> settings_;
};

TEST_F(HookRemoval, InstallThenRemoveGivesBackWhatWasThere) {
  struct Case {
    Editor editor;
    std::string relative;
    std::optional<std::string> original;  // none: no file before
  };
  // The originals carry what parsing and dumping JSON would lose: CRLF line ends, a comment, a
  // trailing comma, tabs, a byte-order mark, and a file of zero bytes. Passing them takes the old
  // bytes back, not an equivalent document.
  const Case cases[] = {
      {Editor::Claude, ".claude/settings.json", std::nullopt},
      {Editor::Cursor, ".cursor/hooks.json", std::nullopt},
      {Editor::Claude, ".claude/settings.json",
       "{\r\n  // mine\r\n  \"model\": \"opus\",\r\n  \"hooks\": {\"Stop\": [{\"hooks\": "
       "[{\"type\": \"command\", \"command\": \"say done\"}]}]},\r\n}\r\n"},
      {Editor::Cursor, ".cursor/hooks.json",
       "{\"version\": 1, \"hooks\": {\"stop\": [{\"command\": \"./mine.sh\"}]}}"},
      {Editor::Windsurf, ".codeium/windsurf/hooks.json", "\xEF\xBB\xBF{\n\t\"hooks\": {}\n}\n"},
      {Editor::Windsurf, ".codeium/windsurf/hooks.json", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative + " " + c.original.value_or("(none)"));
    const fs::path path = home_ / c.relative;
    std::error_code ec;
    // Clears the editor's top folder, .claude for .claude/settings.json, so that no file or backup
    // from an earlier case for the same editor reaches this one.
    fs::remove_all(home_ / fs::path(c.relative).begin()->string(), ec);
    if (c.original) write_file(path, *c.original);
    ASSERT_TRUE(install_editor_hooks(c.editor));
    // Without this check an install that wrote nothing would pass the comparison below.
    ASSERT_NE(read_file(path).find(kRemovalMarker), std::string::npos);
    ASSERT_TRUE(remove_editor_hooks(c.editor));
    if (c.original) {
      EXPECT_EQ(read_file(path), *c.original);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(backup_of(path)));
  }

  // Windsurf's file carries no version, so one we created is never proven
  // ours alone: it stays with an empty hooks table.
  const fs::path windsurf = home_ / ".codeium/windsurf/hooks.json";
  // The last case above put back an empty file; it has to go so that install starts with no file
  // at all.
  fs::remove(windsurf);
  ASSERT_TRUE(install_editor_hooks(Editor::Windsurf));
  ASSERT_TRUE(remove_editor_hooks(Editor::Windsurf));
  EXPECT_EQ(json::parse(read_file(windsurf)), json({{"hooks", json::object()}}));
}

TEST_F(HookRemoval, AfterTheUserChangedTheFileOnlyOurEntriesGo) {
  const fs::path settings = home_ / ".claude/settings.json";
  const json mine = {{"hooks", {{{"type", "command"}, {"command", "my-linter"}}}}};
  write_file(settings, json({{"hooks", {{"PreToolUse", {mine}}}}}).dump(2));
  ASSERT_TRUE(install_editor_hooks(Editor::Claude));
  // A managed command next to the user's inside one group, too.
  json edited = json::parse(read_file(settings));
  edited["model"] = "sonnet";
  // Mixes ours into a group that also has other commands, so removal must filter inside the
  // group's list and cannot simply drop whole groups.
  edited["hooks"]["PreToolUse"][0]["hooks"].push_back({{"command", managed_for("stop")}});
  write_file(settings, edited.dump(2));

  ASSERT_TRUE(remove_editor_hooks(Editor::Claude));
  const json left = json::parse(read_file(settings));
  // Putting the backup back would lose "model", which was added after the install. Parsed values
  // are compared, since the file is rewritten here and its layout may differ.
  EXPECT_EQ(left, json({{"hooks", {{"PreToolUse", {mine}}}}, {"model", "sonnet"}}));
  // The user's earlier text stays available.
  EXPECT_TRUE(fs::exists(backup_of(settings)));
}

TEST_F(HookRemoval, ABackupThatHoldsOurHooksIsNeverPutBack) {
  const fs::path hooks = home_ / ".cursor/hooks.json";
  // Holds the user's ./mine.sh and one of our commands under the same event. Restoring this text
  // would bring our hook back, so removal has to edit the current file.
  const std::string backup =
      json(
          {{"version", 1},
           {"hooks", {{"stop", {{{"command", "./mine.sh"}}, {{"command", managed_for("stop")}}}}}}})
          .dump();
  write_file(backup_of(hooks), backup);
  write_file(hooks, backup);
  ASSERT_TRUE(install_editor_hooks(Editor::Cursor));
  ASSERT_TRUE(remove_editor_hooks(Editor::Cursor));
  EXPECT_EQ(json::parse(read_file(hooks)),
            json({{"version", 1}, {"hooks", {{"stop", {{{"command", "./mine.sh"}}}}}}}));
  // Byte equality also shows that install did not replace a backup that was already there.
  EXPECT_EQ(read_file(backup_of(hooks)), backup);
}

TEST_F(HookRemoval, OwnedFilesAreDeletedAndOthersRewritten) {
  const fs::path path = home_ / ".cursor/hooks.json";
  const json managed = {{"stop", {{{"command", managed_for("stop")}}}}};
  struct Case {
    std::string label;
    std::string text;
    std::optional<std::string> backup;
    bool deleted;
  };
  const std::string owned = json({{"version", 1}, {"hooks", managed}}).dump();
  // Each row expected to stay differs from the deletable one in a single respect: the version, a
  // comment, a trailing comma, a byte-order mark, or a backup with a command of the user's.
  const Case cases[] = {
      {"version 1, ours only", owned, std::nullopt, true},
      {"version 2", json({{"version", 2}, {"hooks", managed}}).dump(), std::nullopt, false},
      {"a comment", "{\"version\": 1, // x\n\"hooks\": " + managed.dump() + "}", std::nullopt,
       false},
      {"a trailing comma", "{\"version\": 1, \"hooks\": " + managed.dump() + ",}", std::nullopt,
       false},
      {"a byte-order mark", "\xEF\xBB\xBF" + owned, std::nullopt, false},
      {"a user backup", owned, "{\"version\": 1, \"hooks\": {\"stop\": [{\"command\": \"x\"}]}}",
       false},
      {"a backup of ours only", owned, owned, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(path, c.text);
    std::error_code ec;
    // A row that keeps its file may also keep its backup, which would change the outcome of the
    // next row.
    fs::remove(backup_of(path), ec);
    if (c.backup) write_file(backup_of(path), *c.backup);
    auto record = read_config_for_edit(path, false);
    ASSERT_TRUE(record);
    json stripped = record->root;
    stripped["hooks"] = json::object();
    ASSERT_TRUE(finish_hooks_removal(path, *record, stripped, true));
    if (c.deleted) {
      EXPECT_FALSE(fs::exists(path));
      // Matters for the last row, where a backup with nothing but our hooks is deleted along with
      // the file.
      EXPECT_FALSE(fs::exists(backup_of(path)));
    } else {
      ASSERT_TRUE(fs::exists(path));
      EXPECT_EQ(read_file(path).find(kRemovalMarker), std::string::npos);
      if (c.backup) {
        EXPECT_EQ(read_file(backup_of(path)), *c.backup);
      }
    }
  }

  // Nested: the hooks table alone is owned; another key keeps the file.
  const fs::path settings = home_ / ".claude/settings.json";
  write_file(settings,
             json({{"model", "x"},
                   {"hooks", {{"Stop", {{{"hooks", {{{"command", managed_for("stop")}}}}}}}}}})
                 .dump());
  ASSERT_TRUE(remove_editor_hooks(Editor::Claude));
  EXPECT_EQ(json::parse(read_file(settings)), json({{"hooks", json::object()}, {"model", "x"}}));
}

TEST_F(HookRemoval, FindingOurCommandsAndEmptyEvents) {
  // The search goes down through objects and lists under an event name that is not a known one.
  EXPECT_TRUE(value_has_managed_hook_command(
      json({{"Custom", {{{"hooks", {{{"command", managed_for("stop")}}}}}}}})));
  EXPECT_TRUE(value_has_managed_hook_command(json({{"command", managed_for("stop")}})));
  // The marker counts only in the value of a "command" key; under "x", or as a bare string below,
  // it does not.
  EXPECT_FALSE(
      value_has_managed_hook_command(json({{"command", "my-linter"}, {"x", managed_for("stop")}})));
  EXPECT_FALSE(value_has_managed_hook_command(json(managed_for("stop"))));

  EXPECT_FALSE(hooks_have_entries(json::object()));
  EXPECT_FALSE(hooks_have_entries(json({{"stop", json::array()}})));
  // A null in the list is still an entry, and so is a value that is not a list at all, so content
  // of an unexpected shape does not pass for empty.
  EXPECT_TRUE(hooks_have_entries(json({{"stop", json::array({nullptr})}})));
  EXPECT_TRUE(hooks_have_entries(json({{"a", json::array()}, {"stop", "not a list"}})));
}

TEST_F(HookRemoval, WrapperScriptsGoWhileTheyAreOurs) {
  const fs::path roo = home_ / ".roo/hooks";
  ASSERT_TRUE(install_editor_hooks(Editor::Roo));
  set_dry_run_mode(true);
  ASSERT_TRUE(remove_editor_hooks(Editor::Roo));
  const auto plan = take_dry_run_changes();
  // The three wrappers go, and the mark that Roo Code is uninstalled would
  // start the state file.
  ASSERT_EQ(plan.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(plan[i].kind, PlannedChangeKind::Delete);
  EXPECT_EQ(plan[3].kind, PlannedChangeKind::Create);
  EXPECT_EQ(plan[3].path, (home_ / ".quorvelantrix" / "installation.json").string());
  // The rehearsal changed nothing on disk: the planned state file is absent and the wrappers are
  // still there.
  EXPECT_FALSE(fs::exists(home_ / ".quorvelantrix"));
  EXPECT_TRUE(fs::exists(roo / "PreToolUse"));
  // Must come before the next call, which would otherwise be planned as well and delete nothing.
  end_dry_run();
  ASSERT_TRUE(remove_editor_hooks(Editor::Roo));
  // The hooks folder goes once the wrappers have left it empty, but its parent stays.
  EXPECT_FALSE(fs::exists(roo));
  EXPECT_TRUE(fs::exists(home_ / ".roo"));

  // A wrapper the user rewrote stays, and so does the folder holding it.
  const fs::path cline = home_ / "Documents/Cline/Rules/Hooks";
  ASSERT_TRUE(install_editor_hooks(Editor::Cline));
  // The new text has no trace of ours, so the file now counts as the user's although its name is
  // one the installer uses.
  write_file(cline / "PreToolUse", "#!/bin/bash\necho mine\n", 0755);
  ASSERT_TRUE(remove_editor_hooks(Editor::Cline));
  EXPECT_EQ(read_file(cline / "PreToolUse"), "#!/bin/bash\necho mine\n");
  EXPECT_FALSE(fs::exists(cline / "PostToolUse"));
  EXPECT_FALSE(fs::exists(cline / "UserPromptSubmit"));

  // Our wrapper over a user's script: neither is touched.
  ASSERT_TRUE(install_editor_hooks(Editor::Roo));
  const std::string wrapper = read_file(roo / "PreToolUse");
  // A backup that is not one of our wrappers makes removal stop with an error instead of deleting
  // the wrapper and leaving the user's script only under the backup name.
  write_file(backup_of(roo / "PreToolUse"), "#!/bin/bash\necho theirs\n", 0755);
  auto refused = remove_editor_hooks(Editor::Roo);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refusing to remove " + (roo / "PreToolUse").string() +
                                 " because recovery backup " +
                                 backup_of(roo / "PreToolUse").string() +
                                 " is not a recognized Quorvelantrix wrapper");
  EXPECT_EQ(read_file(roo / "PreToolUse"), wrapper);
  EXPECT_EQ(read_file(backup_of(roo / "PreToolUse")), "#!/bin/bash\necho theirs\n");
}

TEST_F(HookRemoval, EditorsWithoutHooksAndMissingFilesAreNothingToDo) {
  EXPECT_TRUE(remove_editor_hooks(Editor::Claude));
  EXPECT_TRUE(remove_editor_hooks(Editor::Roo));
  EXPECT_TRUE(remove_editor_hooks(Editor::Codex));
  // Success here also means that nothing was created, not even the state file that removing
  // installed Roo hooks starts.
  EXPECT_TRUE(fs::is_empty(home_));
}

}  // namespace
}  // namespace qx::server::setup
