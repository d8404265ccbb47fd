// Repair of " (deleted)" command paths in the editors' files: only our
// managed entries, only that mark, and nothing else of the file changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-server/setup/mcp_config/codex_home.hpp"
#include "mcp-server/setup/mcp_config/stale_paths.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/rehearsal.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;

using CodexStalePaths = CodexHome;

// Gives the text a repair should leave behind. Each pass cuts ten characters and searches on from
// the cut, so "/a/tool (deleted)" becomes "/a/tool" and the loop ends when no mark is left.
std::string without_marks(std::string text) {
  const std::string mark = " (deleted)";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.erase(at, mark.size());
  }
  return text;
}

// Checks the repair as an edit of bytes, not of values: the expected file is the original with the
// mark cut out, and tomllib confirms that the command then reads as the plain path.
TEST_F(CodexStalePaths, ACodexCommandLosesTheMarkAndNothingElseChanges) {
  const std::string command = managed_binary_path().string();
  // The CRLF endings, the three spaces after the equals sign and the trailing comment are there to
  // be lost: a repair that printed the table anew would fail the text comparison below.
  const std::string original = codex_testing::documented_codex_config(true) +
                               "\r\n# Quorvelantrix MCP Server Configuration\r\n"
                               "[mcp_servers.quorvelantrix]\r\ncommand =   \"" +
                               command + " (deleted)\"   # ours\r\nargs = []\r\n";
  write(original);
  auto repaired = repair_stale_local_mcp_paths(std::vector<Editor>{Editor::Codex});
  ASSERT_TRUE(repaired.ok()) << repaired.error();
  // The result counts changed files, which the JSON test below shows with two entries in one file.
  EXPECT_EQ(*repaired, 1U);
  EXPECT_EQ(read(), without_marks(original));
  EXPECT_EQ(reread()["mcp_servers"]["quorvelantrix"]["command"], command);
  // The backup holds the text from before the cut, mark included.
  EXPECT_EQ(::qx::testing::read_file(backup()), original);

  // A second run finds no mark and reports zero, so the repair can be run repeatedly.
  auto again = repair_stale_local_mcp_paths(std::vector<Editor>{Editor::Codex});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0U);
}

// Each command misses one condition: the first names another program, the second has no space
// before the mark, the third is a mark without a path, and the fourth ends in a space after the
// mark.
TEST_F(CodexStalePaths, CommandsThatAreNotOursOrNotMarkedExactlyStay) {
  const std::vector<std::string> commands = {
      "/usr/bin/other-tool (deleted)",
      managed_binary_path().string() + "(deleted)",
      " (deleted)",
      managed_binary_path().string() + " (deleted) ",
  };
  for (const std::string& command : commands) {
    // The heading comment makes the entry ours, so the command alone can be the reason for leaving
    // it.
    const std::string text =
        "# Quorvelantrix MCP Server Configuration\n"
        "[mcp_servers.quorvelantrix]\ncommand = \"" +
        command + "\"\nargs = []\n";
    write(text);
    auto repaired = repair_stale_local_mcp_paths(std::vector<Editor>{Editor::Codex});
    ASSERT_TRUE(repaired.ok()) << repaired.error();
    EXPECT_EQ(*repaired, 0U) << command;
    EXPECT_EQ(read(), text);
  }
  // A qualifying command in an entry without any sign of ours.
  const std::string foreign =
      "[mcp_servers.quorvelantrix]\ncommand = \"/opt/x/quorvelantrix-mcp "
      "(deleted)\"\n";
  // The reverse case: the command has our file name and the exact mark, but there is no heading
  // comment and the path is not the managed binary. The table name by itself does not make an
  // entry ours.
  write(foreign);
  ASSERT_TRUE(repair_stale_local_mcp_paths(std::vector<Editor>{Editor::Codex}).ok());
  EXPECT_EQ(read(), foreign);
}

TEST_F(CodexStalePaths, JsonEntriesAreRepairedOncePerFile) {
  const std::string stale = managed_binary_path().string() + " (deleted)";
  // This variable in an entry's environment is the sign of ownership in the JSON files, where the
  // Codex heading comment has no counterpart.
  const nlohmann::json managed_env = {{"QUORVELANTRIX_MANAGED_CONFIG_VERSION", "2"}};

  // Cline and Roo Code keep their servers in one VS Code settings file.
  const fs::path settings = *user_mcp_config_path(Editor::Cline);
  // The count of two further down depends on both editors sharing this path, so the premise is
  // checked before anything is written.
  ASSERT_EQ(settings, *user_mcp_config_path(Editor::Roo));
  // The "other" server has a command that would qualify, but neither our server name nor the
  // managed variable, so it must keep its mark.
  const nlohmann::json vscode = {
      {"editor.fontSize", 13},
      {"cline.mcpServers", {{"quorvelantrix", {{"command", stale}, {"env", managed_env}}}}},
      {"roo-cline.mcpServers",
       {{"quorvelantrix", {{"command", stale}, {"env", managed_env}}},
        {"other", {{"command", "/x/quorvelantrix-mcp (deleted)"}}}}}};
  ::qx::testing::write_file(settings, vscode.dump(2) + "\n");

  // OpenCode's command is an array; only the qualifying element is cut.
  const fs::path opencode = *user_mcp_config_path(Editor::Opencode);
  // The braced pair of strings becomes a JSON array, not an object, because neither element is
  // itself a key and value pair.
  const nlohmann::json opencode_config = {{"mcp",
                                           {{"quorvelantrix",
                                             {{"type", "local"},
                                              {"command", {stale, "--label (deleted)"}},
                                              {"environment", managed_env}}}}}};
  ::qx::testing::write_file(opencode, opencode_config.dump(2) + "\n");

  // An entry without our signs stays as it is.
  const fs::path claude = *user_mcp_config_path(Editor::Claude);
  const nlohmann::json claude_config = {
      {"mcpServers", {{"quorvelantrix", {{"command", "/opt/x/quorvelantrix-mcp (deleted)"}}}}}};
  ::qx::testing::write_file(claude, claude_config.dump(2) + "\n");

  // This test writes no file for Aider or Cursor; listing them shows that an absent file neither
  // fails the call nor adds to the count.
  auto repaired = repair_stale_local_mcp_paths(std::vector<Editor>{
      Editor::Cline, Editor::Roo, Editor::Opencode, Editor::Claude, Editor::Aider, Editor::Cursor});
  ASSERT_TRUE(repaired.ok()) << repaired.error();
  // The shared VS Code file counts once although two editors name it and two entries in it are
  // cut; the OpenCode file is the second, and Claude's adds nothing.
  EXPECT_EQ(*repaired, 2U);

  const nlohmann::json vscode_after = nlohmann::json::parse(::qx::testing::read_file(settings));
  EXPECT_EQ(vscode_after["cline.mcpServers"]["quorvelantrix"]["command"],
            managed_binary_path().string());
  EXPECT_EQ(vscode_after["roo-cline.mcpServers"]["quorvelantrix"]["command"],
            managed_binary_path().string());
  EXPECT_EQ(vscode_after["roo-cline.mcpServers"]["other"]["command"],
            "/x/quorvelantrix-mcp (deleted)");
  EXPECT_EQ(vscode_after["editor.fontSize"], 13);
  const nlohmann::json opencode_after = nlohmann::json::parse(::qx::testing::read_file(opencode));
  // The label ends in the same mark but does not name our program, so ending in the mark is not
  // enough for an array element either.
  EXPECT_EQ(opencode_after["mcp"]["quorvelantrix"]["command"],
            (nlohmann::json{managed_binary_path().string(), "--label (deleted)"}));
  // Comparing the text rather than the parsed value also rules out a rewrite with other
  // formatting.
  EXPECT_EQ(::qx::testing::read_file(claude), claude_config.dump(2) + "\n");
}

// The run after a rehearsal takes the rehearsal's finding that a file has
// nothing to cut while the file shows the stamp it had, and opens it no
// more; a file another writer changed in between (its size, inode and
// modification time kept) is read again and repaired.
TEST_F(CodexStalePaths, TheRunTakesTheRehearsalsFindingOnlyOfAFileLeftAsItWas) {
  const std::string command = managed_binary_path().string();
  const nlohmann::json managed_env = {{"QUORVELANTRIX_MANAGED_CONFIG_VERSION", "2"}};
  // Both files hold a managed entry; the note is padding that lets two different commands give
  // files of equal size.
  const auto config = [&](const std::string& entry_command, const std::string& note) {
    return nlohmann::json{
        {"note", note},
        {"mcpServers", {{"quorvelantrix", {{"command", entry_command}, {"env", managed_env}}}}}}
        .dump(2);
  };
  const fs::path left = *user_mcp_config_path(Editor::Claude);
  const fs::path changed = *user_mcp_config_path(Editor::Cursor);
  ::qx::testing::write_file(left, config(command, ""));
  ::qx::testing::write_file(changed, config(command, "0123456789"));
  // The mark adds ten characters and the empty note saves the ten of "0123456789", so the size
  // cannot reveal the change.
  const std::string stale = config(command + " (deleted)", "");
  ASSERT_EQ(stale.size(), ::qx::testing::read_file(changed).size());

  // Non-blocking, so that the loop reading the events ends when the queue is empty instead of
  // waiting for more.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Each open's close watched too, or the kernel folds the opens into one.
  ASSERT_GE(::inotify_add_watch(watch, left.c_str(), IN_OPEN | IN_CLOSE), 0);
  int runs = 0;
  // The same callable serves the rehearsal and the real run, told apart by is_dry_run(). The &&
  // skips the increment in a rehearsal, so runs counts real passes alone.
  auto done = rehearse_then_run([&]() -> Result<void, std::string> {
    // The other writer acts here, after the rehearsal found the file clean and before the real run
    // looks at it.
    if (!is_dry_run() && runs++ == 0) {
      // The times must be taken before the write, which moves the modification time.
      struct stat before {};
      EXPECT_EQ(::stat(changed.c_str(), &before), 0);
      // Opening for both reading and writing keeps the inode and does not truncate; the equal
      // length overwrites the old text fully. The temporary stream closes at the end of this
      // statement, so the data is out before the times are put back.
      std::ofstream(changed, std::ios::in | std::ios::out | std::ios::binary) << stale;
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      // Restores access and modification time. The inode's change time cannot be set this way, so
      // it remains as a trace of the write.
      EXPECT_EQ(::utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);
    }
    auto repaired =
        repair_stale_local_mcp_paths(std::vector<Editor>{Editor::Claude, Editor::Cursor});
    if (!repaired) return err(std::move(repaired).error());
    // The rehearsal sees two clean files and reports zero; the real run must find the one
    // rewritten in between.
    EXPECT_EQ(*repaired, is_dry_run() ? 0U : 1U);
    return {};
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(runs, 1);
  int opens = 0;
  // The events are read in place through a cast, so the buffer needs the alignment of
  // inotify_event.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      opens += (event->mask & IN_OPEN) != 0;
      // Events vary in length: a fixed header and then len bytes of name, so both are needed to
      // reach the next one.
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  // The one open belongs to the rehearsal; a second would mean that the real run had read the
  // unchanged file again. The events are drained before the last check below opens this file
  // itself.
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(nlohmann::json::parse(
                ::qx::testing::read_file(changed))["mcpServers"]["quorvelantrix"]["command"],
            command);
  EXPECT_EQ(::qx::testing::read_file(left), config(command, ""));
}

TEST_F(CodexStalePaths, WithoutAnyFileThereIsNothingToDo) {
  // With every editor listed, a missing file of any of them must count as nothing to repair, not
  // as an error.
  std::vector<Editor> editors(all_editors().begin(), all_editors().end());
  auto repaired = repair_stale_local_mcp_paths(editors);
  ASSERT_TRUE(repaired.ok()) << repaired.error();
  EXPECT_EQ(*repaired, 0U);
  EXPECT_FALSE(fs::exists(config_));
}

// Works on a bare JSON value, changed in place, with the result telling whether anything was cut.
// The paths are not those of an installed binary, so the file name decides here, with or without
// ".exe".
TEST(CodexStaleJsonCommand, CutsTextsAndArrayElements) {
  nlohmann::json text = "/a/quorvelantrix-mcp.exe (deleted)";
  EXPECT_TRUE(repair_deleted_suffix_in_json_command(text));
  EXPECT_EQ(text, "/a/quorvelantrix-mcp.exe");
  // One qualifying element is enough for true; the number and the other program's name pass
  // through unchanged.
  nlohmann::json list = {"C:\\bin\\quorvelantrix-mcp (deleted)", 3, "x (deleted)"};
  EXPECT_TRUE(repair_deleted_suffix_in_json_command(list));
  EXPECT_EQ(list, (nlohmann::json{"C:\\bin\\quorvelantrix-mcp", 3, "x (deleted)"}));
  nlohmann::json number = 5;
  EXPECT_FALSE(repair_deleted_suffix_in_json_command(number));
}

}  // namespace
}  // namespace qx::server::setup
