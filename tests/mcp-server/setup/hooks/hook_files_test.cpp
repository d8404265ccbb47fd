// Installing our hooks into Claude Code's settings and Cursor's and
// Windsurf's hooks files next to whatever the user keeps there.
#include "mcp-server/setup/hooks/hook_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/rehearsal.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kMarker = "--quorvelantrix-managed-hook=v1";

class HookFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.emplace(std::map<std::string, std::string>{{"HOME", home_.string()}, {"PATH", ""}});
    set_running_executable_for_tests(fs::path("/opt/q/quorvelantrix-mcp"));
  }
  void TearDown() override {
    reset_running_executable_for_tests();
    settings_.reset();
  }
  static void write(const fs::path& path, const std::string& text) {
    ::qx::testing::write_file(path, text);
  }
  static std::string read(const fs::path& path) { return ::qx::testing::read_file(path); }
  static std::string command(std::string_view hook) {
    return "\"/opt/q/quorvelantrix-mcp\" hook " + std::string(hook) + " " + kMarker;
  }

  ::qx::testing::TempFolder folder_{"qx-hook-files"};
  const fs::path& home_ = folder_.path();
  std::optional<::qx::testing::ScopedSettings> settings_;
};

TEST_F(HookFiles, ClaudeCodeGetsEveryEventOnceHoweverOftenItIsInstalled) {
  ASSERT_TRUE(install_editor_hooks(Editor::Claude));
  const fs::path settings = home_ / ".claude/settings.json";
  const json written = json::parse(read(settings));
  ASSERT_EQ(written.size(), 1u);
  const json& hooks = written["hooks"];
  EXPECT_EQ(hooks.size(), 25u);
  for (const auto& [event, groups] : hooks.items()) {
    const std::size_t expected = event == "PostToolUse" || event == "UserPromptSubmit" ? 2 : 1;
    EXPECT_EQ(groups.size(), expected) << event;
  }
  EXPECT_EQ(
      hooks["SessionStart"][0],
      json({{"matcher", "startup|resume|compact"},
            {"hooks",
             {{{"command", command("session-start")}, {"timeout", 15}, {"type", "command"}}}}}));
  EXPECT_FALSE(hooks["Stop"][0].contains("matcher"));

  const std::string once = read(settings);
  ASSERT_TRUE(install_editor_hooks(Editor::Claude));
  EXPECT_EQ(read(settings), once);
}

TEST_F(HookFiles, UsersEntriesStayAndOursAreReplacedWhereverTheyAre) {
  const fs::path settings = home_ / ".claude/settings.json";
  const json user_group = {{"hooks", {{{"command", "my-linter"}, {"type", "command"}}}}};
  const json old_ours = {{"command", "\"/old/place/quorvelantrix-mcp\" hook stop " + kMarker}};
  write(settings,
        json({{"model", "x"},
              {"hooks",
               {{"PreToolUse", {user_group, {{"hooks", {{{"command", "mine"}}, old_ours}}}}},
                {"MyEvent", {{{"hooks", {old_ours, {{"command", "keep"}}}}}}},
                {"Empty", json::array()}}}})
            .dump(2));
  ASSERT_TRUE(install_editor_hooks(Editor::Claude));
  const json written = json::parse(read(settings));
  EXPECT_EQ(written["model"], "x");
  const json& pre = written["hooks"]["PreToolUse"];
  ASSERT_EQ(pre.size(), 3u);
  EXPECT_EQ(pre[0], user_group);
  EXPECT_EQ(pre[1], json({{"hooks", {{{"command", "mine"}}}}}));
  EXPECT_EQ(pre[2]["hooks"][0]["command"], command("pre-tool-use"));
  EXPECT_EQ(written["hooks"]["MyEvent"], json({{{"hooks", {{{"command", "keep"}}}}}}));
  EXPECT_EQ(written["hooks"]["Empty"], json::array());
  EXPECT_EQ(written["hooks"]["Stop"].size(), 1u);
}

// With our program there to run: an entry the shell runs as its hook's
// current command stays byte for byte, whatever the user put around it; a
// second copy goes (the state an install that appended beside a spelling
// it did not read left behind); one the shell does not run as the current
// command gets it in its stead, beside the user's own; what stands where
// no hook of ours goes is taken out. Each is said, and a second install
// changes nothing.
TEST_F(HookFiles, AnEntryThatRunsIsKeptAndEveryOtherOfOursGivesWay) {
  const fs::path program = home_ / "bin" / "quorvelantrix-mcp";
  ::qx::testing::write_file(program, "#!/bin/sh\n", 0755);
  set_running_executable_for_tests(program);
  const auto ours = [&](std::string_view hook) {
    return "\"" + program.string() + "\" hook " + std::string(hook) + " " + kMarker;
  };
  const auto entry = [](const std::string& command, unsigned timeout) {
    return json({{"command", command}, {"timeout", timeout}, {"type", "command"}});
  };
  const std::string spelled = "X=1 /usr/bin/timeout 30 " + ours("stop") + " 2>/dev/null || true";
  // dash stops at a copy that names no file number.
  const std::string refused = ours("session-end") + " >&/dev/null";
  const json mine = {{"command", "echo mine"}};
  const fs::path settings = home_ / ".claude/settings.json";
  write(
      settings,
      json({{"hooks",
             {{"Stop", {{{"hooks", {entry(spelled, 15)}}}, {{"hooks", {entry(ours("stop"), 15)}}}}},
              {"SessionEnd", {{{"hooks", {entry(refused, 10), mine}}}}},
              {"Notification", {{{"matcher", "x"}, {"hooks", {entry(ours("notification"), 10)}}}}},
              {"MyEvent", {{{"hooks", {entry(ours("stop"), 15)}}}}}}}})
          .dump(2));
  const auto changes = install_editor_hooks(Editor::Claude);
  ASSERT_TRUE(changes) << changes.error();
  const auto said = [](const HookChanges& list) {
    std::vector<std::tuple<std::string, std::string, bool>> out;
    for (const HookEntryChange& change : list) {
      out.emplace_back(change.event, change.command, change.replaced);
    }
    return out;
  };
  using Said = std::vector<std::tuple<std::string, std::string, bool>>;
  EXPECT_EQ(said(*changes), Said({{"SessionEnd", refused, true},
                                  {"MyEvent", ours("stop"), false},
                                  {"Notification", ours("notification"), true},
                                  {"Stop", ours("stop"), false}}));
  const json hooks = json::parse(read(settings))["hooks"];
  EXPECT_EQ(hooks["Stop"], json({{{"hooks", {entry(spelled, 15)}}}}));
  EXPECT_EQ(hooks["SessionEnd"], json({{{"hooks", {entry(ours("session-end"), 10), mine}}}}));
  EXPECT_EQ(hooks["Notification"], json({{{"hooks", {entry(ours("notification"), 10)}}}}));
  EXPECT_FALSE(hooks.contains("MyEvent"));
  EXPECT_EQ(hooks.size(), 25u);
  const std::string once = read(settings);
  const auto again = install_editor_hooks(Editor::Claude);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(read(settings), once);

  // The flat files alike: Cursor's doubled stop, and a spelling kept.
  const fs::path cursor = home_ / ".cursor/hooks.json";
  const auto flat = [](const std::string& command, unsigned timeout) {
    return json(
        {{"command", command}, {"matcher", "*"}, {"timeout", timeout}, {"type", "command"}});
  };
  write(cursor, json({{"version", 1},
                      {"hooks",
                       {{"stop", {flat(ours("stop"), 10), flat(ours("stop"), 10)}},
                        {"sessionEnd", {flat("/usr/bin/nice -n 5 " + ours("session-end"), 10)}},
                        {"preCompact", {flat("nice -n 5 " + ours("pre-compact"), 15)}}}}})
                    .dump(2));
  const auto flat_changes = install_editor_hooks(Editor::Cursor);
  ASSERT_TRUE(flat_changes);
  // PATH is empty here: a bare runner the shell cannot find is replaced.
  EXPECT_EQ(said(*flat_changes), Said({{"preCompact", "nice -n 5 " + ours("pre-compact"), true},
                                       {"stop", ours("stop"), false}}));
  const json cursor_hooks = json::parse(read(cursor))["hooks"];
  EXPECT_EQ(cursor_hooks["stop"], json::array({flat(ours("stop"), 10)}));
  EXPECT_EQ(cursor_hooks["sessionEnd"],
            json::array({flat("/usr/bin/nice -n 5 " + ours("session-end"), 10)}));
  EXPECT_EQ(cursor_hooks["preCompact"], json::array({flat(ours("pre-compact"), 15)}));
  EXPECT_EQ(cursor_hooks.size(), 19u);
}

TEST_F(HookFiles, ShapesThatCannotBeMergedAreRefusedAndLeftAlone) {
  const fs::path settings = home_ / ".claude/settings.json";
  struct Case {
    Editor editor;
    fs::path file;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Editor::Claude, settings, R"({"hooks": []})",
       "Refusing to modify " + settings.string() + ": \"hooks\" is not a JSON object."},
      {Editor::Claude, settings, R"({"hooks": {"PreToolUse": {}}})",
       "Refusing to modify hook event 'PreToolUse': its value is not an array."},
      {Editor::Cursor, home_ / ".cursor/hooks.json", R"({"hooks": "x"})",
       "Refusing to modify Cursor hooks: \"hooks\" is not an object."},
      {Editor::Windsurf, home_ / ".codeium/windsurf/hooks.json",
       R"({"hooks": {"pre_read_code": 1}})",
       "Refusing to modify Windsurf hook event 'pre_read_code': its value is not an array."},
  };
  for (const Case& c : cases) {
    write(c.file, c.text);
    auto refused = install_editor_hooks(c.editor);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error(), c.message);
    EXPECT_EQ(read(c.file), c.text);
  }
}

TEST_F(HookFiles, FlatFilesCarryTheirOwnEntryShapes) {
  ASSERT_TRUE(install_editor_hooks(Editor::Cursor));
  const json cursor = json::parse(read(home_ / ".cursor/hooks.json"));
  EXPECT_EQ(cursor["version"], 1);
  EXPECT_EQ(cursor["hooks"].size(), 19u);
  EXPECT_EQ(
      cursor["hooks"]["beforeSubmitPrompt"],
      json({{{"command", command("user-prompt-submit")}, {"timeout", 5}, {"type", "command"}}}));
  EXPECT_EQ(cursor["hooks"]["stop"][0]["matcher"], "*");

  write(home_ / ".cursor/hooks.json", R"({"version": 2, "hooks": null})");
  ASSERT_TRUE(install_editor_hooks(Editor::Cursor));
  const json again = json::parse(read(home_ / ".cursor/hooks.json"));
  EXPECT_EQ(again["version"], 2);
  EXPECT_EQ(again["hooks"].size(), 19u);

  ASSERT_TRUE(install_editor_hooks(Editor::Windsurf));
  const json windsurf = json::parse(read(home_ / ".codeium/windsurf/hooks.json"));
  EXPECT_EQ(windsurf.size(), 1u);
  EXPECT_EQ(windsurf["hooks"].size(), 8u);
  EXPECT_EQ(windsurf["hooks"]["pre_read_code"],
            json({{{"command", command("pre-tool-use")}, {"show_output", true}}}));
  EXPECT_EQ(windsurf["hooks"]["pre_user_prompt"],
            json({{{"command", command("user-prompt-submit")}}}));

  for (Editor none : {Editor::Copilot, Editor::Codex, Editor::Kilo}) {
    EXPECT_TRUE(install_editor_hooks(none));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(home_), fs::directory_iterator()), 2);
}

// A run takes what its rehearsal found of a hooks file it leaves as it is
// only while the file holds the bytes the rehearsal judged: a file another
// writer changed between the two is judged again, our entries put right
// and the writer's change kept, never written over from the rehearsal's
// reading. One writer keeps the file's size, inode and modification time.
TEST_F(HookFiles, AFileChangedBetweenTheRehearsalAndTheRunIsJudgedAgain) {
  // The managed copy in place, so that the rehearsal and the run name the
  // same program in the commands they want.
  const fs::path managed = managed_binary_path();
  write(managed, "#!/bin/sh\n");
  fs::permissions(managed, fs::perms::owner_all);
  const std::string ours = "\"" + managed.string() + "\" hook ";
  const auto rewrite_keeping_time = [](const fs::path& path, const std::string& text) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_EQ(text.size(), static_cast<std::size_t>(before.st_size));
    std::ofstream(path, std::ios::in | std::ios::out | std::ios::binary) << text;
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  struct Case {
    const char* name;
    Editor editor;
    fs::path file;
    // The other writer's change, made after the rehearsal, before the run.
    std::function<void(const fs::path&)> change;
    std::function<void(const std::string&)> expect;
  };
  const std::vector<Case> cases = {
      {"our Stop group taken out and a key of the user's added", Editor::Claude,
       home_ / ".claude/settings.json",
       [&](const fs::path& file) {
         json settings = json::parse(read(file));
         settings["hooks"].erase("Stop");
         settings["theirs"] = true;
         write(file, settings.dump(2));
       },
       [&](const std::string& after) {
         const json settings = json::parse(after);
         EXPECT_EQ(settings.value("theirs", false), true);
         ASSERT_TRUE(settings["hooks"].contains("Stop")) << after;
         EXPECT_EQ(settings["hooks"]["Stop"][0]["hooks"][0]["command"], ours + "stop " + kMarker);
       }},
      {"our stop hook renamed in place, size and time kept", Editor::Cursor,
       home_ / ".cursor/hooks.json",
       [&](const fs::path& file) {
         std::string text = read(file);
         const std::size_t at = text.find("hook stop ");
         ASSERT_NE(at, std::string::npos);
         text.replace(at, 10, "hook stip ");
         rewrite_keeping_time(file, text);
       },
       [&](const std::string& after) {
         EXPECT_EQ(after.find("hook stip "), std::string::npos) << after;
         EXPECT_EQ(json::parse(after)["hooks"]["stop"][0]["command"], ours + "stop " + kMarker);
       }},
      {"a user's entry added beside ours", Editor::Windsurf, home_ / ".codeium/windsurf/hooks.json",
       [&](const fs::path& file) {
         json hooks = json::parse(read(file));
         hooks["hooks"]["pre_user_prompt"].push_back({{"command", "my-notifier"}});
         write(file, hooks.dump(2));
       },
       [&](const std::string& after) {
         const json hooks = json::parse(after);
         const json& prompt = hooks["hooks"]["pre_user_prompt"];
         ASSERT_EQ(prompt.size(), 2u) << after;
         EXPECT_EQ(prompt[0]["command"], ours + "user-prompt-submit " + kMarker);
         EXPECT_EQ(prompt[1]["command"], "my-notifier");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(install_editor_hooks(c.editor));
    int runs = 0;
    auto done = rehearse_then_run([&]() -> Result<void, std::string> {
      if (!is_dry_run() && runs++ == 0) c.change(c.file);
      auto installed_again = install_editor_hooks(c.editor);
      if (!installed_again) return err(std::move(installed_again).error());
      return {};
    });
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(runs, 1);
    c.expect(read(c.file));
    // Unchanged since, the file is left as it is again.
    const std::string settled = read(c.file);
    ASSERT_TRUE(rehearse_then_run([&]() -> Result<void, std::string> {
      auto again = install_editor_hooks(c.editor);
      if (!again) return err(std::move(again).error());
      return {};
    }));
    EXPECT_EQ(read(c.file), settled);
  }
}

TEST_F(HookFiles, CommentsOutsideTheHooksKeyAreKept) {
  const fs::path settings = home_ / ".claude/settings.json";
  const std::string text = "{\n  // my theme\n  \"theme\": \"dark\",\n}\n";
  write(settings, text);
  ASSERT_TRUE(install_editor_hooks(Editor::Claude));
  const std::string after = read(settings);
  EXPECT_TRUE(after.starts_with("{\n  // my theme\n  \"theme\": \"dark\",\n  \"hooks\": {\n"))
      << after;
  EXPECT_EQ(read(home_ / ".claude/settings.json.quorvelantrix.bak"), text);
}

}  // namespace
}  // namespace qx::server::setup
