/*
 * Runs the preparation of single changed files against real temporary git repositories and checks
 * which of three outcomes each path gets: an entry to upload, a skip, or not applicable. Each test
 * first writes files and ignore rules to disk, then passes candidate paths through the fixture,
 * which reduces the returned variant to a short word for the tables. The repository root and the
 * HOME setting are shared by the fixture's helpers, so rules placed above the checkout or in the
 * home folder reach the same call as those inside it.
 */
#include "mcp-session/changed_file_preparation.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "git_fixture.hpp"
#include "support/settings_scope.hpp"

namespace qx::session {
namespace {

namespace fs = std::filesystem;
using qx::testing::TempDir;

// A repository inside an outer folder (whose ignore files lie above the
// checkout), with HOME pointing at an empty folder so no global excludes
// apply.
class ChangedFilePreparationTest : public qx::testing::GitFixture {
 protected:
  ChangedFilePreparationTest() {
    fs::create_directories(dir.path() / "home");
    // HOME changes before the git init below, so that command already runs with the empty home.
    // The folder sits beside outer, not above the repository.
    settings_.set("HOME", (dir.path() / "home").string());
    root = dir.path() / "outer" / "repo";
    fs::create_directories(root);
    git(root, {"init", "-q"});
  }
  void put(const std::string& relative, const std::string& text) const {
    TempDir::write(root / relative, text);
  }
  // The candidate goes through untouched, so tests can pass relative, absolute or escaping paths.
  ChangedFilePreparation prepare(const std::string& candidate) const {
    return prepare_changed_file_for_ingest(root, candidate);
  }
  // "entry", "skipped" or "n/a".
  std::string verdict(const std::string& candidate) const {
    const auto result = prepare(candidate);
    if (std::holds_alternative<ChangedFileEntry>(result)) return "entry";
    if (std::holds_alternative<ChangedFileSkipped>(result)) return "skipped";
    return "n/a";
  }

  fs::path root;

 private:
  qx::testing::ScopedSettings settings_;
};

TEST_F(ChangedFilePreparationTest, AnEntryCarriesPathContentLanguageAndTime) {
  put("src/app.ts", "export const x = 1;\n");
  put("Makefile", "all:\n");
  const auto relative = prepare("src/app.ts");
  const auto absolute = prepare((root / "src" / "app.ts").string());
  ASSERT_TRUE(std::holds_alternative<ChangedFileEntry>(relative));
  ASSERT_TRUE(std::holds_alternative<ChangedFileEntry>(absolute));
  // Both spellings of the path must give equal JSON, so the stored path is relative to the root
  // even for an absolute candidate.
  const nlohmann::json entry = std::get<ChangedFileEntry>(relative).entry.get();
  EXPECT_EQ(entry, std::get<ChangedFileEntry>(absolute).entry.get());
  EXPECT_EQ(entry["path"], "src/app.ts");
  EXPECT_EQ(entry["content"], "export const x = 1;\n");
  EXPECT_EQ(entry["language"], "typescript");
  // The time varies from run to run, so only its UTC offset is checked.
  EXPECT_TRUE(entry["source_modified_at"].get<std::string>().ends_with("+00:00"));

  // A file with no recognised language is still an entry, with a JSON null in that field.
  const auto plain = prepare("Makefile");
  ASSERT_TRUE(std::holds_alternative<ChangedFileEntry>(plain));
  EXPECT_TRUE(std::get<ChangedFileEntry>(plain).entry.get()["language"].is_null());
}

TEST_F(ChangedFilePreparationTest, NameRulesSizeAndTextDecideBeforeAnyUpload) {
  put("node_modules/pkg/index.js", "x");
  put(".DS_Store", "x");
  put(".env.local", "SECRET=1");
  put("id_rsa", "key");
  put("logo.png", "png");
  // The limit is inclusive: 5 * 1024 * 1024 = 5,242,880 bytes still pass, and one byte more is
  // skipped.
  put("edge.txt", std::string(5'242'880, 'a'));
  put("over.txt", std::string(5'242'881, 'a'));
  // Byte 0xE9 opens a three-byte sequence in UTF-8, but a newline follows, so the text is not
  // valid UTF-8.
  put("latin1.txt", "caf\xe9\n");
  put("inside.txt", "target\n");
  fs::create_directories(root / "folder");
  // The outside file really exists, so its n/a below comes from its location and not from absence.
  TempDir::write(dir.path() / "outer" / "elsewhere.txt", "outside\n");
  fs::create_symlink(dir.path() / "outer" / "elsewhere.txt", root / "out-link.txt");
  // This link's target lies inside the checkout and would pass by itself, yet the link is still
  // n/a.
  fs::create_symlink(root / "inside.txt", root / "in-link.txt");

  const std::pair<const char*, const char*> cases[] = {
      {"node_modules/pkg/index.js", "skipped"},
      {".DS_Store", "skipped"},
      {".git/config", "skipped"},
      {".env.local", "skipped"},
      {"id_rsa", "skipped"},
      {"logo.png", "skipped"},
      {"edge.txt", "entry"},
      {"over.txt", "skipped"},
      {"latin1.txt", "skipped"},
      {"gone.txt", "n/a"},
      {"folder", "n/a"},
      {"../elsewhere.txt", "n/a"},
      {"out-link.txt", "n/a"},
      {"in-link.txt", "n/a"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(verdict(path), expected) << path;
  EXPECT_EQ(std::get<ChangedFileSkipped>(prepare((root / "logo.png").string())).relative_path,
            "logo.png");
}

TEST_F(ChangedFilePreparationTest, IgnoreFilesDecideByTheLastMatchingLine) {
  put(".gitignore", "*.log\ngen.txt\n");
  put(".contextignore", "drafts/\n");
  // Rules of a folder are read after those of its parents, so these lines override the root's for
  // paths under sub/. The leading slash ties notes.md to sub/ itself, which leaves
  // sub/deeper/notes.md alone.
  put("sub/.gitignore", "!keep.log\n/notes.md\ngen.txt\n");
  // The exclude file ranks between the root's ignore files and those of deeper folders. Git itself
  // ranks it below every .gitignore.
  put(".git/info/exclude", "!gen.txt\n");
  // Every path must exist, since a missing file gives n/a whatever the rules say.
  for (const char* path : {"a.log", "sub/keep.log", "gen.txt", "sub/gen.txt", "drafts/x.md",
                           "sub/notes.md", "notes.md", "sub/deeper/notes.md"}) {
    put(path, "text\n");
  }
  const std::pair<const char*, const char*> cases[] = {
      {"a.log", "skipped"},
      {"sub/keep.log", "entry"},          // a deeper folder re-includes it
      {"gen.txt", "entry"},               // the exclude file beats the root's files
      {"sub/gen.txt", "skipped"},         // but not a deeper folder's
      {"drafts/x.md", "skipped"},         // a folder rule of .contextignore
      {"sub/notes.md", "skipped"},        // anchored to sub/
      {"notes.md", "entry"},
      {"sub/deeper/notes.md", "entry"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(verdict(path), expected) << path;
}

TEST_F(ChangedFilePreparationTest, FoldersAboveTheCheckoutIgnoreWhateverItReincludes) {
  TempDir::write(dir.path() / "outer" / ".gitignore", "*.secret\n");
  // The pattern is relative to outer/, hence the repo/ prefix.
  TempDir::write(dir.path() / "outer" / ".contextignore", "repo/private/\n");
  // This would re-include api.secret if outer and inner rules formed one list where the last match
  // wins; the skip below shows that they don't.
  put(".gitignore", "!*.secret\n");
  put("api.secret", "x\n");
  put("private/plan.md", "x\n");
  put("public/plan.md", "x\n");
  EXPECT_EQ(verdict("api.secret"), "skipped");
  EXPECT_EQ(verdict("private/plan.md"), "skipped");
  EXPECT_EQ(verdict("public/plan.md"), "entry");
}

TEST_F(ChangedFilePreparationTest, TheGlobalExcludesFileIgnoresToo) {
  // This is git's default place for global excludes under HOME, which the fixture has redirected.
  TempDir::write(dir.path() / "home" / ".config" / "git" / "ignore", "*.bak\n");
  put("old.bak", "x\n");
  EXPECT_EQ(verdict("old.bak"), "skipped");
}

TEST_F(ChangedFilePreparationTest, AnUnreadableIgnoreFileMakesNothingUploadable) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  put("sub/.gitignore", "*.tmp\n");
  put("sub/code.py", "x\n");
  put("top.py", "x\n");
  // Permissions go only after the file is written. With its rules unreadable, sub/code.py is
  // neither entry nor skipped, while top.py, outside that folder, is unaffected.
  fs::permissions(root / "sub" / ".gitignore", fs::perms::none);
  EXPECT_EQ(verdict("sub/code.py"), "n/a");
  EXPECT_EQ(verdict("top.py"), "entry");
  fs::permissions(root / "sub" / ".gitignore", fs::perms::owner_all);
}

}  // namespace
}  // namespace qx::session
