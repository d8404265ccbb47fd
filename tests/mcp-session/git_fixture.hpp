// Real Git repositories in a temporary folder, made with the installed
// `git` and isolated from the user's and the system's Git configuration.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mcp-types/process/process.hpp"
#include "temp_dir.hpp"

namespace qx::testing {

// Runs git in `cwd` with `home` as its home folder; the test fails when
// git does.
inline std::string run_git(const std::filesystem::path& cwd, const std::filesystem::path& home,
                           const std::vector<std::string>& args) {
  types::Command command("git");
  command.cwd(cwd.string())
      .env("HOME", home.string())
      .env("GIT_CONFIG_NOSYSTEM", "1")
      .env("GIT_CONFIG_GLOBAL", "/dev/null")
      .arg("-c")
      .arg("init.defaultBranch=main")
      .arg("-c")
      .arg("user.name=t")
      .arg("-c")
      .arg("user.email=t@example.com");
  command.args(args);
  auto out = types::run_process(command);
  if (!out || !out->success()) {
    ADD_FAILURE() << "git failed: " << (out ? out->err : out.error().message);
    return {};
  }
  return out->out;
}

// The folders Git keeps, every way a checkout meets them, relative to it:
// its .git, copies spelled .GIT and .Git (one folder on a mount that folds
// case), a bare clone in the checkout and a worktree's folder in .git.
inline const std::vector<std::string> kGitFolderWays = {
    ".git", "cased/.GIT", "mixed/.Git", "vendor/mirror.git", ".git/worktrees/inner"};

// Makes kGitFolderWays in the repository at `root`, once `file` is
// committed there.
inline void make_git_folders_every_way(const std::filesystem::path& root,
                                       const std::filesystem::path& home, const std::string& file) {
  run_git(root, home, {"add", file});
  run_git(root, home, {"commit", "-q", "-m", "one"});
  run_git(root, home, {"clone", "-q", "--bare", ".", "vendor/mirror.git"});
  run_git(root, home, {"worktree", "add", "-q", "inner"});
  for (const char* copy : {"cased/.GIT", "mixed/.Git"}) {
    std::filesystem::create_directories((root / copy).parent_path());
    std::filesystem::copy(root / ".git", root / copy, std::filesystem::copy_options::recursive);
  }
}

class GitFixture : public ::testing::Test {
 protected:
  std::string git(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
    return run_git(cwd, dir.path(), args);
  }

  // A repository with one commit.
  std::filesystem::path make_repo(const std::string& name) {
    const auto repo = dir.path() / name;
    std::filesystem::create_directories(repo);
    git(repo, {"init", "-q"});
    git(repo, {"commit", "-q", "--allow-empty", "-m", "init"});
    return repo;
  }

  static std::filesystem::path canonical(const std::filesystem::path& p) {
    return std::filesystem::canonical(p);
  }

  TempDir dir;
};

}  // namespace qx::testing
