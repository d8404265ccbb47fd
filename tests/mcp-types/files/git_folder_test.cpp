// A folder Git would open as a repository's, as Git itself judges one, and
// the Git folder a path lies in: what no upload takes a file from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mcp-types/files/broad_root.hpp"
#include "mcp-types/files/upload_policy.hpp"
#include "support/temp_folder.hpp"

namespace qx::types {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A folder's HEAD, objects and refs, each a case of what Git opens: a HEAD
// of "->x" is a link to x, "/" a folder; objects and refs as folders, or
// missing.
struct Repo {
  const char* name;
  std::string head;
  bool objects = true;
  bool refs = true;
  bool opened = false;
};

TEST(GitRepositoryFolder, IsOneGitWouldOpen) {
  const std::string sha1(40, 'a');
  const std::string sha256 = std::string(63, '0') + "F";
  const std::vector<Repo> cases = {
      {"a branch", "ref: refs/heads/main\n", true, true, true},
      {"a branch without a space or a newline", "ref:refs/heads/x", true, true, true},
      {"a branch after a tab", "ref:\trefs/tags/v1\n", true, true, true},
      {"a detached SHA-1", sha1 + "\n", true, true, true},
      {"a detached SHA-256", sha256 + "\n", true, true, true},
      {"an object id and more", sha1 + " trailing\n", true, true, true},
      {"a link into refs", "->refs/heads/main", true, true, true},
      {"a ref outside refs", "ref: heads/main\n", true, true, false},
      {"a branch's bare name", "main\n", true, true, false},
      {"an id one digit short", std::string(39, 'a') + "\n", true, true, false},
      {"an empty HEAD", "", true, true, false},
      {"a HEAD folder", "/", true, true, false},
      {"a link outside refs", "->../elsewhere", true, true, false},
      {"no HEAD", "-", true, true, false},
      {"no refs", "ref: refs/heads/main\n", true, false, false},
      {"no objects", "ref: refs/heads/main\n", false, true, false},
  };
  qx::testing::TempFolder base("qx-git-folder");
  for (const Repo& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path git = base.path() / c.name;
    fs::create_directories(git);
    if (c.head == "/") {
      fs::create_directories(git / "HEAD");
    } else if (c.head.starts_with("->")) {
      fs::create_symlink(c.head.substr(2), git / "HEAD");
    } else if (c.head != "-") {
      write(git / "HEAD", c.head);
    }
    if (c.objects) fs::create_directories(git / "objects");
    if (c.refs) fs::create_directories(git / "refs");
    EXPECT_EQ(is_git_repository_folder(git), c.opened);
  }
}

// A linked worktree's folder of the repository keeps its own HEAD and names
// the common folder that holds the objects and refs.
TEST(GitRepositoryFolder, AWorktreesFolderIsOneByItsCommonFolder) {
  qx::testing::TempFolder base("qx-git-folder");
  const fs::path common = base.path() / "repo/.git";
  fs::create_directories(common / "objects");
  fs::create_directories(common / "refs");
  write(common / "HEAD", "ref: refs/heads/main\n");
  const fs::path worktree = common / "worktrees/wt";
  write(worktree / "HEAD", "ref: refs/heads/wt\n");
  write(worktree / "commondir", "../..\n");
  EXPECT_TRUE(is_git_repository_folder(worktree));
  write(worktree / "commondir", (base.path() / "nowhere").string() + "\n");
  EXPECT_FALSE(is_git_repository_folder(worktree));
}

// The Git folder a path lies in: any component named .git in any case (the
// file .git too), or a bare repository by what it holds, the deepest
// first; a name that only begins or ends like one is none.
TEST(GitFolderOf, NamesTheGitFolderAPathLiesIn) {
  qx::testing::TempFolder base("qx-git-folder");
  const fs::path bare = base.path() / "vendor/mirror";
  fs::create_directories(bare / "objects/pack");
  fs::create_directories(bare / "refs/heads");
  write(bare / "HEAD", "ref: refs/heads/main\n");
  const fs::path nested = bare / "objects/pack/inner.git";
  const std::vector<std::pair<fs::path, std::optional<std::string>>> cases = {
      {"/srv/app/.git/objects/pack/pack-1.pack", ".git"},
      {"/srv/app/.git/index", ".git"},
      {"/srv/app/.git/ORIG_HEAD", ".git"},
      {"/srv/app/.GIT/config", ".GIT"},
      {"/srv/app/.Git/modules/sub/HEAD", ".Git"},
      {"/srv/app/sub/.git", ".git"},
      {"/srv/app/.gitignore", std::nullopt},
      {"/srv/app/.github/workflows/ci.yml", std::nullopt},
      {"/srv/app/mirror.git/notes.md", std::nullopt},
      {"/srv/app/x.git.bak/HEAD", std::nullopt},
      {bare / "objects/pack/pack-2.pack", bare.string()},
      {bare / "HEAD", bare.string()},
      {bare / "packed-refs", bare.string()},
      {nested / "HEAD", bare.string()},
      {base.path() / "vendor/notes.md", std::nullopt},
  };
  for (const auto& [path, folder] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(git_folder_of(path), folder);
  }
  EXPECT_EQ(git_folder_at_or_above(bare), bare.string());
  EXPECT_EQ(git_folder_at_or_above(bare / "refs/heads"), bare.string());
  EXPECT_EQ(git_folder_at_or_above(base.path() / "vendor"), std::nullopt);
}

// No opt-in, place or rules folder opens a Git folder's files: the upload
// places refuse them as a sensitive folder's.
TEST(GitFolderOf, NoPlaceOrOptInOpensAGitFolder) {
  const fs::path root = "/srv/app";
  for (const bool anywhere : {false, true}) {
    SCOPED_TRACE(anywhere);
    const UploadPlaces places{.project_root = root, .anywhere = anywhere};
    const auto refusal = upload_place_refusal(root / ".git/objects/pack/pack-1.pack", places);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->denial, UploadDenial::SensitiveFolder);
    EXPECT_EQ(refusal->detail, ".git");
    EXPECT_FALSE(upload_place_refusal(root / "src/main.rs", places).has_value());
  }
}

}  // namespace
}  // namespace qx::types
