// Our hook command lines and wrapper scripts, told apart from a user's by
// their text alone.
#include "mcp-server/setup/hooks/hook_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;

class HookCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.emplace(std::map<std::string, std::string>{{"HOME", home_.string()}, {"PATH", ""}});
  }
  void TearDown() override {
    reset_running_executable_for_tests();
    settings_.reset();
  }
  static std::string read(const fs::path& path) { return ::qx::testing::read_file(path); }

  ::qx::testing::TempFolder folder_{"qx-hook-commands"};
  const fs::path& home_ = folder_.path();
  std::optional<::qx::testing::ScopedSettings> settings_;
};

// Ours whatever the spelling of the words the shell reads, so the strips
// replace what doctor counts; a line the shell refuses or takes for a
// comment is ours by what it holds.
TEST_F(HookCommands, CommandsAreQuotedAndRecognisedByTheShellsWords) {
  EXPECT_EQ(escape_double_quoted("/opt/my tools/q\"$`\\"), "/opt/my tools/q\\\"\\$\\`\\\\");

  const std::string managed = managed_binary_path().string();
  struct Case {
    std::string command;
    bool managed;
  };
  const std::vector<Case> cases = {
      {"\"/opt/my tools/q\" hook stop --quorvelantrix-managed-hook=v1", true},
      {"\"/x/\\\"odd\" hook stop --quorvelantrix-managed-hook=v1", true},
      {"/anything hook session-start   --quorvelantrix-managed-hook=v1", true},
      {"\"/x\" hook stop --quorvelantrix-managed-hook=v1 extra", false},
      {managed + " hook stop", true},
      {"/usr/bin/quorvelantrix-mcp hook stop", false},
      {"\"" + managed + "\" hook", false},
      {managed, false},
      {"\"$HOME\"/.quorvelantrix/bin/quorvelantrix-mcp hook stop --quorvelantrix-managed-hook=v1",
       true},
      {"$(printf %s $HOME)/q hook stop --quorvelantrix-managed-hook=v1", true},
      {"`printf %s $HOME`/q 'hook' \"stop\" --quorvelantrix-managed-hook=v1", true},
      {"& \"/x\" hook stop --quorvelantrix-managed-hook=v1", true},
      {"\"$HOME\"/.quorvelantrix/bin/quorvelantrix-mcp hook stop", true},
      {"/x hook stop --quorvelantrix-managed-hook=v1 # a note", true},
      {"/x hook stop --quorvelantrix-managed-hook=v1\n", true},
      {"/x hook stop --quorvelantrix-managed-hook=v1\n/x hook stop", false},
      {"\"/unclosed hook stop --quorvelantrix-managed-hook=v1", true},
      {"#/x hook stop --quorvelantrix-managed-hook=v1", true},
      {"/x hook stop --quorvelantrix-managed-hook=v1; /x hook stop", false},
      {"/x hook stop --quorvelantrix-managed-hook=v1 >/dev/null", false},
      {"/x hook stop \"--quorvelantrix-managed-hook=v1", false},
      {"/x hook $HOOK --quorvelantrix-managed-hook=v1", false},
      {"A=b /x hook stop --quorvelantrix-managed-hook=v1", false},
      {"$(printf %s $HOME)/.quorvelantrix/bin/quorvelantrix-mcp hook stop", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_managed_hook_command(c.command), c.managed) << c.command;
}

TEST_F(HookCommands, WrapperScriptsAreOursOnlyInTheirExactShape) {
  const std::string marker = " hook pre-tool-use --quorvelantrix-managed-hook=v1";
  struct Case {
    std::string text;
    bool managed;
  };
  const std::vector<Case> cases = {
      {"#!/bin/bash\n# Quorvelantrix hook wrapper for pre-tool-use\nexec \"/x\"" + marker + "\n",
       true},
      {"#!/bin/bash\r\n# Quorvelantrix hook wrapper for pre-tool-use\r\nexec \"/x\"" + marker +
           "\r\n",
       true},
      {"#!/bin/bash\n# Quorvelantrix hook wrapper for pre-tool-use\nexec \"/x\"" + marker + "\n\n",
       false},
      {"#!/bin/bash\n# Quorvelantrix hook wrapper for stop\nexec \"/x\"" + marker + "\n", false},
      {"#!/bin/sh\n# Quorvelantrix hook wrapper for pre-tool-use\nexec \"/x\"" + marker + "\n",
       false},
      {"#!/bin/bash\n# Quorvelantrix hook wrapper for pre-tool-use\nexec "
       "/usr/local/bin/Quorvelantrix-MCP hook pre-tool-use\n",
       true},
      {"#!/bin/bash\n# Quorvelantrix hook wrapper for pre-tool-use\nexec "
       "/home/x/tools/quorvelantrix-mcp hook pre-tool-use\n",
       false},
      {"#!/bin/bash\n# Quorvelantrix hook wrapper for pre-tool-use\nexec \"/x\"" + marker +
           " more\n",
       false},
      {"#!/bin/bash\n# Quorvelantrix hook wrapper for pre-tool-use\nexec \"$HOME\"/x" + marker +
           "\n",
       true},
      {"#!/bin/bash\n# Quorvelantrix hook wrapper for pre-tool-use\nexec "
       "\"$HOME\"/.quorvelantrix/bin/quorvelantrix-mcp hook pre-tool-use\n",
       true},
      {"#!/bin/bash\n# Quorvelantrix hook wrapper for pre-tool-use\nexec \"/x" + marker + "\n",
       true},
      {"#!/bin/bash\n# Quorvelantrix hook wrapper for pre-tool-use\nexec \"/x\"" + marker +
           " || exit 0\n",
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_managed_hook_wrapper(c.text, "pre-tool-use"), c.managed) << c.text;
}

TEST_F(HookCommands, WrappersAreWrittenExecutableAndAUsersOwnStopsTheInstall) {
  const fs::path running = home_ / "build/quorvelantrix-mcp";
  fs::create_directories(running.parent_path());
  std::ofstream(running) << "#!/bin/sh\n";
  set_running_executable_for_tests(running);

  {
    // A dry run already names the managed copy, installed or not.
    set_dry_run_mode(true);
    DryRunScope dry;
    EXPECT_EQ(resolve_hook_command_path(), managed_binary_path().string());
    ASSERT_TRUE(write_hook_wrappers(Editor::Roo));
    EXPECT_EQ(take_dry_run_changes().size(), 3u);
    EXPECT_FALSE(fs::exists(home_ / ".roo"));
  }

  ASSERT_TRUE(write_hook_wrappers(Editor::Roo));
  const fs::path first = home_ / ".roo/hooks/PreToolUse";
  EXPECT_EQ(read(first), "#!/bin/bash\n# Quorvelantrix hook wrapper for pre-tool-use\nexec \"" +
                             running.string() +
                             "\" hook pre-tool-use --quorvelantrix-managed-hook=v1\n");
  struct stat info {};
  ASSERT_EQ(::stat(first.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_TRUE(write_hook_wrappers(Editor::Roo));  // ours: rewritten in place

  std::ofstream(home_ / ".roo/hooks/UserPromptSubmit", std::ios::trunc)
      << "#!/bin/bash\necho mine\n";
  auto refused = write_hook_wrappers(Editor::Roo);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refusing to overwrite user-owned hook wrapper " +
                                 (home_ / ".roo/hooks/UserPromptSubmit").string());
  EXPECT_EQ(read(home_ / ".roo/hooks/UserPromptSubmit"), "#!/bin/bash\necho mine\n");

  auto none = write_hook_wrappers(Editor::Cursor);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Could not determine hooks path for Cursor");
}

}  // namespace
}  // namespace qx::server::setup
