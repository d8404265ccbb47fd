// `git-hooks` through the built executable: which repository it picks,
// when it skips, and what it says on standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "mcp-server/executable.hpp"
#include "mcp-server/setup/hooks/git_hooks.hpp"
#include "mcp-session/git_fixture.hpp"
#include "support/temp_folder.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using testing::clean_env;
using testing::run_program;

// Runs git-hooks through the built executable against a new repository and home folder, then
// checks the exit status, the exact text on standard error and the hook files left behind. SetUp
// prepares the repository, run starts the program in a controlled environment, and hook gives the
// path to look at afterwards. Googletest builds a new fixture for each test, so hooks and git
// settings do not carry over between tests. Within a test the order matters, since later commands
// act on what earlier ones installed or configured.
class GitHooksCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    // This creates the repository folder along with the nested one, so it has to come before git
    // init runs there. The nested folder gives tests a starting point below the top level.
    fs::create_directories(repo_ / "src/deep");
    ::qx::testing::run_git(repo_, home_, {"init", "-q"});
  }
  testing::Outcome run(const std::vector<std::string>& args, const std::string& cwd,
                       testing::EnvChanges extra = {}) {
    extra["HOME"] = home_.string();
    // Together with the next setting this keeps the machine's own git configuration out, where a
    // core.hooksPath, for one, would send the hooks elsewhere.
    extra["GIT_CONFIG_GLOBAL"] = "/dev/null";
    extra["GIT_CONFIG_NOSYSTEM"] = "1";
    // try_emplace fills in the capture settings only when the test passed none, so a value such as
    // "off" survives. The assignments above replace whatever the caller gave.
    extra.try_emplace("QUORVELANTRIX_GIT_CAPTURE", std::nullopt);
    extra.try_emplace("QUORVELANTRIX_GIT_CAPTURE_DEFAULT", std::nullopt);
    return run_program(QX_EXECUTABLE, args, clean_env(extra), "", cwd);
  }
  // An empty name yields the hooks path with a trailing slash, so parent_path() of that is the
  // hooks folder itself.
  fs::path hook(std::string_view name) const { return repo_ / ".git/hooks" / name; }

  ::qx::testing::TempFolder folder_{"qx-git-hooks-cmd"};
  // Members are initialised in the order they are declared, so folder_ must stay above the two
  // paths built from it.
  const fs::path home_ = folder_.path() / "home";
  const fs::path repo_ = folder_.path() / "repo";
};

// Both runs name a folder below the top level, and both messages report the repository root.
// Removal ignores the capture setting, so hooks can still be taken out after capture is turned
// off.
TEST_F(GitHooksCommand, InstallsAtTheTopLevelAndRemovesEvenWithCaptureOff) {
  const auto installed = run({"git-hooks"}, (repo_ / "src/deep").string());
  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, "");
  EXPECT_EQ(installed.err,
            "Git capture: hooks installed (post-commit, pre-push, post-checkout, post-merge) in " +
                repo_.string() + "\n");
  EXPECT_TRUE(post_commit_hook_is_managed(repo_));
  // No managed copy in this home: the hooks start the executable that ran.
  EXPECT_NE(::qx::testing::read_file(hook("post-merge"))
                .find("\"" QX_EXECUTABLE "\" hook git-post-merge"),
            std::string::npos);

  // Starting in "/" shows that --path picks the repository and not the working folder.
  const auto removed = run({"git-hooks", "--uninstall", "--path", (repo_ / "src").string()}, "/",
                           {{"QUORVELANTRIX_GIT_CAPTURE", "off"}});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.err, "Removed Quorvelantrix git hooks from " + repo_.string() + "\n");
  // These hooks held nothing but the managed block, so removal deletes the files and does not
  // leave empty scripts.
  for (std::string_view name : {"post-commit", "pre-push", "post-checkout", "post-merge"}) {
    EXPECT_FALSE(fs::exists(hook(name))) << name;
  }
}

// Both situations count as a skip and not as a failure: the status is 0, a message gives the
// reason, and no hook is written.
TEST_F(GitHooksCommand, SkipsOutsideARepositoryAndWhenCaptureIsOff) {
  const fs::path plain = folder_.path() / "plain";
  fs::create_directories(plain);
  const auto outside = run({"git-hooks", "--path", plain.string()}, "/");
  EXPECT_EQ(outside.status, 0);
  EXPECT_EQ(outside.err, "Not a git repository (" + plain.string() + "); skipping git hooks.\n");

  const auto disabled = run({"git-hooks"}, repo_.string(), {{"QUORVELANTRIX_GIT_CAPTURE", "no"}});
  EXPECT_EQ(disabled.status, 0);
  EXPECT_EQ(disabled.err,
            "Git capture is disabled for " + repo_.string() + "; skipping hook install.\n");
  EXPECT_FALSE(fs::exists(hook("post-commit")));
}

TEST_F(GitHooksCommand, FailuresEndWithStatusOne) {
  ::qx::testing::write_file(hook("post-checkout"), "#!/usr/bin/env node\n", 0755);
  const auto refused = run({"git-hooks", "--path", repo_.string()}, "/");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Failed to install git hooks: Refusing to add the Quorvelantrix block to " +
                hook("post-checkout").string() + " because it is not a shell script\n");

  // The block has a begin marker but no end, so where it stops cannot be told. Removal gives up
  // with status 1 and leaves the file byte for byte as it was.
  const std::string malformed = "#!/bin/sh\n" + std::string(kManagedGitHookBegin) + "\n";
  ::qx::testing::write_file(hook("post-commit"), malformed, 0755);
  const auto broken = run({"git-hooks", "--uninstall", "--path", repo_.string()}, "/");
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err,
            "Failed to remove git hooks: " + std::string(kMalformedGitHookBlock) + "\n");
  EXPECT_EQ(::qx::testing::read_file(hook("post-commit")), malformed);
}

// A core.hooksPath outside the checkout is shared with every repository
// that names it; the command writes there only when told so. A hook that
// cannot take the block stops the run before any hook is written.
TEST_F(GitHooksCommand, SharedHooksFoldersAndUnfitHooksWriteNothing) {
  const fs::path shared = home_ / ".githooks";
  ::qx::testing::run_git(repo_, home_, {"config", "core.hooksPath", shared.string()});
  const auto refused = run({"git-hooks"}, repo_.string());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Failed to install git hooks: Refusing to install git hooks into " + shared.string() +
                ": core.hooksPath names a folder outside the repository " + repo_.string() +
                ", which other repositories may share. Run `quorvelantrix-mcp "
                "git-hooks --allow-shared-hooks-path` to install there anyway.\n");
  // The shared folder did not exist before, so the refusal must not have created it either. The
  // run with the flag then makes the folder and installs into it.
  EXPECT_FALSE(fs::exists(shared));
  const auto allowed = run({"git-hooks", "--allow-shared-hooks-path"}, repo_.string());
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_TRUE(fs::exists(shared / "post-merge"));

  ::qx::testing::run_git(repo_, home_, {"config", "--unset", "core.hooksPath"});
  // mkfifo does not create parent folders, so the hooks folder has to be there first.
  fs::create_directories(hook("").parent_path());
  ASSERT_EQ(::mkfifo(hook("post-checkout").c_str(), 0600), 0);
  const auto fifo = run({"git-hooks"}, repo_.string());
  EXPECT_EQ(fifo.status, 1);
  EXPECT_TRUE(fifo.err.starts_with("Failed to install git hooks: Could not read " +
                                   hook("post-checkout").string() + " before writing"))
      << fifo.err;
  // The success message names post-commit and pre-push ahead of post-checkout. Their absence shows
  // that the unreadable hook was found before any writing began, not partway through.
  for (std::string_view name : {"post-commit", "pre-push", "post-merge"}) {
    EXPECT_FALSE(fs::exists(hook(name))) << name;
  }
}

}  // namespace
}  // namespace qx::server
