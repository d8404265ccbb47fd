// `install` and `update` as a user runs them: the built executable as a
// child, with a temporary home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "mcp-server/commands/install.hpp"
#include "mcp-server/dispatch.hpp"
#include "mcp-server/executable.hpp"
#include "support/temp_folder.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using testing::clean_env;
using testing::run_program;

struct stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(InstallCommandTest, InstallsIntoANewFolderAndAgainChangesNothing) {
  qx::testing::TempFolder root("qx-install");
  const fs::path folder = root.path() / "new" / "bin";
  const fs::path target = folder / "quorvelantrix-mcp";
  const auto first =
      run_program(QX_EXECUTABLE, {"install", "--path", folder.string()}, clean_env(), "");
  ASSERT_EQ(first.status, 0) << first.err;
  const auto own = run_program(QX_EXECUTABLE, {"--version"}, clean_env(), "");
  // The copy's own answer to --version, then where it went.
  EXPECT_EQ(first.err, "Verified: " + own.out.substr(0, own.out.find_last_not_of("\n") + 1) +
                           "\nInstalled to " + folder.string() + "/quorvelantrix-mcp\n");
  EXPECT_EQ(first.out, "");
  const struct stat installed = stat_of(target);
  EXPECT_EQ(installed.st_mode & 0777, 0755u);
  const auto copy = run_program(target.string(), {"--version"}, clean_env(), "");
  EXPECT_EQ(copy.status, 0);
  EXPECT_EQ(copy.out, own.out);

  const auto second =
      run_program(QX_EXECUTABLE, {"install", "--path", folder.string()}, clean_env(), "");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, first.err);
  const struct stat again = stat_of(target);
  EXPECT_EQ(again.st_ino, installed.st_ino);
  EXPECT_EQ(again.st_mtim.tv_sec, installed.st_mtim.tv_sec);
  EXPECT_EQ(again.st_mtim.tv_nsec, installed.st_mtim.tv_nsec);
  // Nothing staged is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(InstallCommandTest, FailureIsReportedWithItsPrefix) {
  qx::testing::TempFolder root("qx-install");
  const fs::path blocked = root.path() / "file";
  qx::testing::write_file(blocked, "not a folder");
  const auto r = run_program(QX_EXECUTABLE, {"install", "--path", (blocked / "bin").string()},
                             clean_env(), "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Install failed: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST(InstallCommandTest, DefaultFolderIsTheManagedLocations) {
  EXPECT_EQ(install_target_folder(std::nullopt),
            fs::path(std::string(kManagedInstallLocation)).parent_path());
  EXPECT_EQ(install_target_folder("/opt/x"), fs::path("/opt/x"));
}

TEST(UpdateCommandProcessTest, FailuresEndWithTheUpdatePrefix) {
  // The test build's release host is a closed local port.
  const auto unreachable =
      run_program(QX_EXECUTABLE, {"update", "--check"},
                  clean_env({{"QUORVELANTRIX_DISABLE_SELF_UPDATE", std::nullopt}}), "");
  EXPECT_EQ(unreachable.status, 1) << unreachable.err;
  EXPECT_NE(unreachable.err.find("Could not check latest version: "), std::string::npos)
      << unreachable.err;
  EXPECT_TRUE(unreachable.err.ends_with(
      "Update failed: Could not determine latest version. Use --force to reinstall anyway.\n"))
      << unreachable.err;
  EXPECT_EQ(unreachable.out, "");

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
