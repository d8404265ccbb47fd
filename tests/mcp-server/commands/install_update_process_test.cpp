// `install` and `update` as a user runs them: the built executable as a
// child, with a temporary home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "mcp-server/commands/install.hpp"
#include "mcp-server/dispatch.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-types/process/executable_path.hpp"
#include "support/temp_folder.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using testing::clean_env;
using testing::run_program;
using types::is_executable_file;

// A failed stat is recorded with EXPECT, as a function that returns a value cannot use ASSERT; the
// test then goes on with the zeroed struct. Symbolic links are followed, so the result describes
// the file a link leads to.
struct stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(InstallCommandTest, InstallsIntoANewFolderAndAgainChangesNothing) {
  qx::testing::TempFolder root("qx-install");
  // Neither "new" nor "bin" exists yet, so the install has to create both levels.
  const fs::path folder = root.path() / "new" / "bin";
  const fs::path target = folder / "quorvelantrix-mcp";
  const auto first =
      run_program(QX_EXECUTABLE, {"install", "--path", folder.string()}, clean_env(), "");
  ASSERT_EQ(first.status, 0) << first.err;
  // The expected text is built from what the executable itself prints, so a new version number
  // needs no edit here. Only trailing newlines are cut: for "1.2\n" the last other character is at
  // 2, and substr(0, 3) keeps "1.2".
  const auto own = run_program(QX_EXECUTABLE, {"--version"}, clean_env(), "");
  // The copy's own answer to --version, then where it went.
  EXPECT_EQ(first.err, "Verified: " + own.out.substr(0, own.out.find_last_not_of("\n") + 1) +
                           "\nInstalled to " + folder.string() + "/quorvelantrix-mcp\n");
  EXPECT_EQ(first.out, "");
  const struct stat installed = stat_of(target);
  // The mask drops the file type bits, leaving the permissions to be compared exactly.
  EXPECT_EQ(installed.st_mode & 0777, 0755u);
  const auto copy = run_program(target.string(), {"--version"}, clean_env(), "");
  EXPECT_EQ(copy.status, 0);
  EXPECT_EQ(copy.out, own.out);

  const auto second =
      run_program(QX_EXECUTABLE, {"install", "--path", folder.string()}, clean_env(), "");
  ASSERT_EQ(second.status, 0) << second.err;
  // Both runs print the same text, so only the file's metadata can show that the second one left
  // it alone.
  EXPECT_EQ(second.err, first.err);
  // A new file renamed over the target would change the inode; a rewrite in place would keep it
  // but move the modification time. The nanoseconds count because both runs can fall within one
  // second.
  const struct stat again = stat_of(target);
  EXPECT_EQ(again.st_ino, installed.st_ino);
  EXPECT_EQ(again.st_mtim.tv_sec, installed.st_mtim.tv_sec);
  EXPECT_EQ(again.st_mtim.tv_nsec, installed.st_mtim.tv_nsec);
  // Nothing staged is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(InstallCommandTest, FailureIsReportedWithItsPrefix) {
  qx::testing::TempFolder root("qx-install");
  // A regular file stands where a parent folder is needed, so creating "bin" below it fails even
  // for root, which a permission bit would not ensure.
  const fs::path blocked = root.path() / "file";
  qx::testing::write_file(blocked, "not a folder");
  const auto r = run_program(QX_EXECUTABLE, {"install", "--path", (blocked / "bin").string()},
                             clean_env(), "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Install failed: ", 0), 0u) << r.err;
  // The first newline is also the last character, so the message is a single line. Empty output
  // would pass this check alone, since npos equals 0 - 1 in size_t, but the prefix check before it
  // rules that out.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST(InstallCommandTest, DefaultFolderIsTheManagedLocations) {
  // The constant names the installed file, so the default folder is its parent.
  EXPECT_EQ(install_target_folder(std::nullopt).value(),
            fs::path(std::string(kManagedInstallLocation)).parent_path());
  EXPECT_EQ(install_target_folder("/opt/x").value(), fs::path("/opt/x"));
}

// A "~" the shell left alone (after "=", or quoted) is the home folder, as
// in a PATH entry; a relative folder is the current one's. Either way the
// line names the absolute folder written, and no "~" folder appears in the
// current one.
TEST(InstallCommandTest, APathNamesTheFolderTheUserMeant) {
  struct Case {
    std::vector<std::string> args;
    bool below_home;  // else below the current folder
    std::string folder;
  };
  // Only "~" alone or before a slash stands for the home folder: "~user/bin" is an ordinary
  // relative name. "./tools/" must be reported without its dot and trailing slash.
  const std::vector<Case> cases = {
      {{"install", "--path=~/.local/bin"}, true, ".local/bin"},
      {{"install", "--path", "~/.local/bin"}, true, ".local/bin"},
      {{"install", "--path", "~"}, true, ""},
      {{"install", "--path", "./tools/"}, false, "tools"},
      {{"install", "--path", "~user/bin"}, false, "~user/bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // Both folders are new for each case; the first two cases write to the same place, and a
    // leftover copy would hide a failed install.
    qx::testing::TempFolder home("qx-install-home");
    qx::testing::TempFolder cwd("qx-install-cwd");
    const fs::path base = c.below_home ? home.path() : cwd.path();
    const fs::path target = (c.folder.empty() ? base : base / c.folder) / "quorvelantrix-mcp";
    const auto r = run_program(QX_EXECUTABLE, c.args, clean_env({{"HOME", home.path().string()}}),
                               "", cwd.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    // The "Verified" line comes first, so only the ending is compared; its leading newline pins
    // the start of the last line.
    EXPECT_TRUE(r.err.ends_with("\nInstalled to " + target.string() + "\n")) << r.err;
    EXPECT_TRUE(is_executable_file(target));
    EXPECT_FALSE(fs::exists(cwd.path() / "~"));
  }

  // A home folder that is not an absolute path cannot be what "~" means.
  qx::testing::TempFolder cwd("qx-install-cwd");
  const auto unknown = run_program(QX_EXECUTABLE, {"install", "--path", "~/bin"},
                                   clean_env({{"HOME", "relative/home"}}), "", cwd.path().string());
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err,
            "Install failed: Cannot install into ~/bin: the home folder is unknown.\n");
  // The refusal comes before any folder is made, be it "~" or "relative/home" below the current
  // one.
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST(UpdateCommandProcessTest, FailuresEndWithTheUpdatePrefix) {
  // The test build's release host is a closed local port.
  const auto unreachable =
      run_program(QX_EXECUTABLE, {"update", "--check"},
                  clean_env({{"QUORVELANTRIX_DISABLE_SELF_UPDATE", std::nullopt}}), "");
  EXPECT_EQ(unreachable.status, 1) << unreachable.err;
  // The cause of the failed lookup varies with the system, so only its fixed lead-in is sought,
  // while the closing line is matched whole.
  EXPECT_NE(unreachable.err.find("Could not check latest version: "), std::string::npos)
      << unreachable.err;
  EXPECT_TRUE(unreachable.err.ends_with(
      "Update failed: Could not determine latest version. Use --force to reinstall anyway.\n"))
      << unreachable.err;
  EXPECT_EQ(unreachable.out, "");

  // The value counts as set despite its capital and the spaces around it, and --force does not get
  // past it. The exact match on the error text also shows that no failed version lookup was
  // reported first.
  const auto managed = run_program(QX_EXECUTABLE, {"update", "--force"},
                                   clean_env({{"QUORVELANTRIX_DISABLE_SELF_UPDATE", " Yes "}}), "");
  EXPECT_EQ(managed.status, 1);
  EXPECT_EQ(managed.err,
            "Update failed: This Quorvelantrix runtime is managed by the npm package launcher. "
            "Update the pinned @quorvelantrix/mcp-server package version instead of mutating its "
            "verified cache.\n");
}

}  // namespace
}  // namespace qx::server
