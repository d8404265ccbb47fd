// The content check over small real trees: the skipped directories, the
// top-level agent files, media extensions in any case, hidden top-level
// folders, links that are never followed and unreadable folders.
#include "mcp-server/setup/indexing/folder_content.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;

struct ContentCase {
  const char* label;
  std::vector<std::string> files;  // relative paths, "dir/" makes a folder only
  bool expected;
};

class FolderContent : public ::testing::TestWithParam<ContentCase> {};

TEST_P(FolderContent, CountsOnlyFilesWorthIndexing) {
  const ContentCase& c = GetParam();
  qx::testing::TempFolder dir{"qx-content"};
  const fs::path root = dir.path() / "project";
  fs::create_directories(root);
  for (const std::string& file : c.files) {
    if (file.ends_with('/')) {
      fs::create_directories(root / file);
    } else {
      qx::testing::write_file(root / file, "x");
    }
  }
  EXPECT_EQ(folder_has_indexable_files(root.string()), c.expected) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Trees, FolderContent,
    ::testing::Values(
        ContentCase{"empty folder", {}, false},
        ContentCase{"empty subfolders only", {"src/", "docs/deep/"}, false},
        ContentCase{"dot-file beside a file without extension", {".env", "Makefile"}, true},
        ContentCase{"agent files and editor settings",
                    {"CLAUDE.md", "AGENTS.md", "WARP.md", "opencode.yaml", "quorvelantrix.json",
                     ".claude/settings.json"},
                    false},
        ContentCase{"agent file beside the copy setup kept of it",
                    {"CLAUDE.md", "CLAUDE.md.quorvelantrix.bak"},
                    false},
        ContentCase{"agent file one level down", {"docs/CLAUDE.md"}, true},
        ContentCase{
            "media in any case", {"Logo.PNG", "manual.pdf", "clip.WebM", "a/b/c.jpeg"}, false},
        ContentCase{"source under node_modules", {"node_modules/lib/index.js"}, false},
        ContentCase{"every skipped tree",
                    {"dist/a.js", "build/a.o", "target/a.rs", "vendor/a.go", "__pycache__/a.pyc",
                     ".git/config", ".quorvelantrix/config.json", ".github/workflows/ci.yml"},
                    false},
        ContentCase{"file named like a skipped folder", {"node_modules.txt"}, true},
        ContentCase{"hidden top-level folder", {".tools/run.py"}, false},
        ContentCase{"hidden folder inside a normal one", {"src/.tools/run.py"}, true},
        ContentCase{"upper-case BUILD is not skipped", {"BUILD/main.c"}, true},
        ContentCase{"dot-files alone", {".gitignore", ".env.example"}, false},
        ContentCase{"deep source file", {"a/b/c/d/e/f/g/h/i/j/k/l/m.rs"}, true}),
    [](const ::testing::TestParamInfo<ContentCase>& param_info) {
      std::string name;
      for (const char ch : std::string(param_info.param.label)) {
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      }
      return name;
    });

TEST(FolderContentLinks, LinksAreNeverFollowedBelowTheRoot) {
  qx::testing::TempFolder dir{"qx-content-links"};
  const fs::path elsewhere = dir.path() / "elsewhere";
  qx::testing::write_file(elsewhere / "main.c", "int main(){}");
  const fs::path root = dir.path() / "project";
  fs::create_directories(root);
  fs::create_symlink(elsewhere / "main.c", root / "main.c");
  fs::create_directory_symlink(elsewhere, root / "src");
  EXPECT_FALSE(folder_has_indexable_files(root.string()));

  // The root itself may be a link: it is followed.
  const fs::path linked_root = dir.path() / "linked";
  fs::create_directory_symlink(elsewhere, linked_root);
  EXPECT_TRUE(folder_has_indexable_files(linked_root.string()));
  EXPECT_FALSE(folder_has_indexable_files((dir.path() / "missing").string()));

  // Other kinds of entry never count either.
  ASSERT_EQ(::mkfifo((root / "pipe.c").c_str(), 0600), 0);
  EXPECT_FALSE(folder_has_indexable_files(root.string()));
}

TEST(FolderContentLinks, UnreadableFoldersAreSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  qx::testing::TempFolder dir{"qx-content-locked"};
  const fs::path root = dir.path() / "project";
  qx::testing::write_file(root / "locked" / "main.c", "x");
  ::chmod((root / "locked").c_str(), 0);
  EXPECT_FALSE(folder_has_indexable_files(root.string()));
  qx::testing::write_file(root / "open" / "lib.c", "x");
  EXPECT_TRUE(folder_has_indexable_files(root.string()));
  ::chmod((root / "locked").c_str(), 0700);
}

}  // namespace
}  // namespace qx::server::setup
