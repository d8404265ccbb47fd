/*
 * Runs the PATH lookup and the version probe against stub programs: which files count as found,
 * which line of output becomes the version, and which failures give none. Both functions take PATH
 * from the settings, so a test writes its stubs and then sets PATH to their folder. Being found
 * and having a version are separate results, as a file may exist and still fail to start, exit
 * with an error or run past the time limit.
 */
#include "mcp-tools/domains/skill/probes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A folder of stub programs that the settings snapshot's PATH names.
class SkillProbeFixture : public ::testing::Test {
 protected:
  fs::path bin() const { return folder_.path() / "bin"; }

  // Writing a name again replaces the earlier program, which the version table relies on.
  void stub(const std::string& name, const std::string& body, mode_t bits = 0755) {
    qx::testing::write_file(bin() / name, "#!/bin/sh\n" + body + "\n", bits);
  }
  void use_path(const std::string& path) { settings_.set("PATH", path); }

  qx::testing::TempFolder folder_{"qx-skill-probe"};
  qx::testing::ScopedSettings settings_;
};

TEST_F(SkillProbeFixture, LookupFindsRegularFilesInAbsoluteEntriesOnly) {
  stub("tool", "exit 0", 0644);  // not executable: still counts
  fs::create_directories(bin() / "folder");
  fs::create_directories(folder_.path() / "other");
  // Links are followed: this one ends at a regular file and counts, while the dangling one ends at
  // nothing.
  fs::create_symlink(bin() / "tool", folder_.path() / "other" / "linked");
  fs::create_symlink(bin() / "missing", folder_.path() / "other" / "dangling");

  use_path(bin().string() + ":" + (folder_.path() / "other").string());
  EXPECT_TRUE(is_command_on_path("tool"));
  EXPECT_TRUE(is_command_on_path("linked"));
  EXPECT_FALSE(is_command_on_path("folder"));
  EXPECT_FALSE(is_command_on_path("dangling"));
  EXPECT_FALSE(is_command_on_path("absent"));
  EXPECT_FALSE(is_command_on_path(""));
  EXPECT_FALSE(is_command_on_path("bin/tool"));

  // From inside the stub folder, an empty or relative entry would name it;
  // neither is searched.
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process, so it is put back after the loop. The
  // checks inside are EXPECTs, which do not leave the function, so that line is reached.
  fs::current_path(bin());
  // A POSIX shell reads an empty PATH entry as the current directory; this lookup does not.
  for (const std::string path : {"", ":", ".", "./", "bin:.", ":/nonexistent"}) {
    use_path(path);
    EXPECT_FALSE(is_command_on_path("tool")) << "PATH=" << path;
    EXPECT_EQ(probe_tool_version("tool"), std::nullopt) << "PATH=" << path;
  }
  fs::current_path(before);

  // No default search path steps in when PATH is unset, so even sh is not found.
  settings_.unset("PATH");
  EXPECT_FALSE(is_command_on_path("sh"));
  EXPECT_EQ(probe_tool_version("sh"), std::nullopt);
}

TEST_F(SkillProbeFixture, VersionIsTheFirstNonBlankLineOfOutputThenOfErrors) {
  struct Case {
    const char* body;
    std::optional<std::string> version;
  };
  // The error stream is used only if standard output has no non-blank line. In the second row two
  // blank lines are skipped, then the tab, spaces and carriage return are trimmed, leaving "v2.0".
  // A byte that is not UTF-8 becomes U+FFFD, and a non-zero exit discards even a good line.
  const std::vector<Case> cases = {
      {R"(printf 'tool 1.2.3\nmore\n')", "tool 1.2.3"},
      {R"(printf '\n  \n\t v2.0 \r\nlater\n')", "v2.0"},
      {R"(printf 'Python 3.11.4\n' >&2)", "Python 3.11.4"},
      {R"(printf ' \n' ; printf '  err 7  \n' >&2)", "err 7"},
      {R"(printf 'out\n'; printf 'err\n' >&2)", "out"},
      {R"(printf '\342\200\203 wide\342\200\203\n')", "wide"},  // U+2003 around it
      {R"(printf 'bad \377 byte\n')", "bad \xEF\xBF\xBD byte"},
      {R"(printf '1.0\n'; exit 1)", std::nullopt},
      {R"(printf '\n \n'; printf '\t\n' >&2)", std::nullopt},
      {"kill -9 $$", std::nullopt},
      {R"([ "$1" = --version ] && [ $# -eq 1 ] && echo "args ok")", "args ok"},
      // The input is the null device: a read sees its end at once.
      {R"(if read line; then echo got; else echo eof; fi)", "eof"},
  };
  use_path(bin().string());
  for (const Case& c : cases) {
    // The name stays the same while the program changes, so a remembered answer would fail here.
    stub("tool", c.body);
    EXPECT_EQ(probe_tool_version("tool"), c.version) << c.body;
  }
}

TEST_F(SkillProbeFixture, AProgramThatCannotStartGivesNone) {
  stub("plain", "echo 1.0", 0644);
  // The literal is split because a hex escape would otherwise take the E of ELF as another digit.
  qx::testing::write_file(bin() / "garbage", "\x7f" "ELF not really", 0755);
  use_path(bin().string());
  EXPECT_TRUE(is_command_on_path("plain"));
  EXPECT_EQ(probe_tool_version("plain"), std::nullopt);
  EXPECT_EQ(probe_tool_version("garbage"), std::nullopt);
  EXPECT_EQ(probe_tool_version("absent"), std::nullopt);
}

TEST_F(SkillProbeFixture, AHangingProgramIsKilledAtTheTimeLimit) {
  // With exec, sleep takes over the shell's process, so the kill reaches it directly and no child
  // is left holding the pipe.
  stub("hang", "echo 1.0; exec sleep 30");
  use_path(bin().string());
  const auto start = Clock::now();
  EXPECT_EQ(probe_tool_version("hang"), std::nullopt);
  const auto took = Clock::now() - start;
  // The lower bound shows that the program got its full time, less a small tolerance.
  EXPECT_GE(took, kSkillProbeTimeLimit - 100ms);
  EXPECT_LT(took, kSkillProbeTimeLimit + 2s);
}

TEST_F(SkillProbeFixture, EndlessOutputStaysWithinTheLimitAndStillGivesTheFirstLine) {
  stub("chatty", "echo chatty 9; exec yes");
  use_path(bin().string());
  // yes never ends, so this is also killed at the time limit: none.
  EXPECT_EQ(probe_tool_version("chatty"), std::nullopt);
  // Ten million bytes far exceed a default pipe buffer. The probe has to keep draining after it
  // has its line, or the program would block and never exit with success.
  stub("chatty", "echo chatty 9; head -c 10000000 /dev/zero | tr '\\0' x");
  EXPECT_EQ(probe_tool_version("chatty"), "chatty 9");
}

}  // namespace
}  // namespace qx::tools
