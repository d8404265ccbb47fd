// Checkout-relative paths and bounded reads against real folders, links
// and pipes.
#include "mcp-client/checkout/checkout_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mcp-session/temp_dir.hpp"

namespace qx::client {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(CheckoutPaths, NormalizesWithoutTouchingTheDisk) {
  struct Case {
    const char* root;
    const char* candidate;
    std::optional<std::string> relative;
  };
  const Case cases[] = {
      {"/repo", "src/./main.rs", "src/main.rs"},
      {"/repo", "src/../main.rs", std::nullopt},
      {"/repo", "/repo", std::nullopt},
      {"/repo", ".", std::nullopt},
      {"/repo", "/repo/src//lib.rs", "src/lib.rs"},
      {"/repo/", "/repo/a", "a"},
      {"/repo", "/repository/a", std::nullopt},
      {"/repo", "/other/a", std::nullopt},
      {"/repo", "a\\b.rs", "a/b.rs"},
      {"/repo", "bad\xff.rs", "bad\uFFFD.rs"},
      {"/repo", "a/b/", "a/b"},
      {"repo", "x", "x"},
  };
  for (const auto& c : cases) {
    auto got = normalize_checkout_relative_path(c.root, c.candidate);
    ASSERT_EQ(got.has_value(), c.relative.has_value()) << c.root << " " << c.candidate;
    if (got) {
      EXPECT_EQ(got->second, *c.relative) << c.candidate;
    }
  }
  auto joined = normalize_checkout_relative_path("/repo", "src/./main.rs");
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->first, fs::path("/repo/src/./main.rs"));
  EXPECT_EQ(normalize_checkout_relative_path("/repo", "/repo/a")->first, fs::path("/repo/a"));
}

// The shortcut taken for keys the scan made agrees with the full
// normalisation under every kind of root.
TEST(CheckoutPaths, NormalKeysAreThoseNormalizedToThemselves) {
  const char* roots[] = {"/repo", "/repo/", "/", "repo", "./repo", "/a/./b", "/a/../b", ""};
  const struct {
    const char* candidate;
    bool normal;
  } cases[] = {
      {"a", true},          {"src/main.rs", true},  {"a/b/c.d", true},   {".hidden/x", true},
      {"..x/y", true},      {"é/ü.rs", true},       {"", false},         {"/a", false},
      {"a/", false},        {"a//b", false},        {"./a", false},      {"a/./b", false},
      {"a/../b", false},    {"..", false},          {".", false},        {"a\\b", false},
      {"bad\xff.rs", false}, {"a/b/..", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_normal_checkout_key(c.candidate), c.normal) << c.candidate;
    for (const char* root : roots) {
      auto full = normalize_checkout_relative_path(root, c.candidate);
      const bool same = full && full->second == c.candidate &&
                        full->first == fs::path(root) / c.candidate;
      EXPECT_EQ(same, c.normal) << root << " " << c.candidate;
    }
  }
}

class CheckoutTree : public ::testing::Test {
 protected:
  CheckoutTree() {
    root = dir.path() / "checkout";
    outside = dir.path() / "outside";
    TempDir::write(root / "src" / "main.rs", "fn main() {}\n");
    TempDir::write(outside / "secret.txt", "secret\n");
    fs::create_symlink(outside / "secret.txt", root / "leak.txt");
    fs::create_symlink(outside, root / "leakdir");
    fs::create_symlink("src/main.rs", root / "alias.rs");
    fs::create_symlink(root, dir.path() / "link-to-checkout");
  }
  TempDir dir;
  fs::path root;
  fs::path outside;
};

TEST_F(CheckoutTree, ResolvesOnlyInsideTheCanonicalRoot) {
  struct Case {
    std::string candidate;
    bool must_exist;
    std::optional<std::string> relative;
  };
  const Case cases[] = {
      {"src/main.rs", true, "src/main.rs"},
      {(root / "src/main.rs").string(), true, "src/main.rs"},
      {(outside / "secret.txt").string(), true, std::nullopt},
      {"leak.txt", true, std::nullopt},
      {"leakdir/secret.txt", true, std::nullopt},
      {"leakdir/new.txt", false, std::nullopt},
      {"alias.rs", true, "alias.rs"},  // a link that stays inside
      {"src/deleted.rs", true, std::nullopt},
      {"src/deleted.rs", false, "src/deleted.rs"},
      {"gone/deeper/deleted.rs", false, "gone/deeper/deleted.rs"},
      {"src/../src/main.rs", true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_path_within_root(root, c.candidate, c.must_exist), c.relative)
        << c.candidate << " " << c.must_exist;
  }
  // A root reached through a link resolves as the real folder does.
  EXPECT_EQ(resolve_path_within_root(dir.path() / "link-to-checkout", "src/main.rs", true),
            "src/main.rs");
  EXPECT_EQ(resolve_path_within_root(root / "missing", "a", false), std::nullopt);
  EXPECT_EQ(resolve_path_within_root(root / "src" / "main.rs", "a", false), std::nullopt);
}

TEST_F(CheckoutTree, ReadsRegularFilesWithoutFollowingLinks) {
  EXPECT_EQ(read_regular_file_bounded(root, "src/main.rs"), "fn main() {}\n");
  EXPECT_EQ(read_regular_file_bounded(dir.path() / "link-to-checkout", "src/main.rs"),
            "fn main() {}\n");
  for (const char* refused : {"alias.rs", "leak.txt", "leakdir/secret.txt", "src", "missing", "",
                              "/src/main.rs", "./src/main.rs", "src/../src/main.rs"}) {
    EXPECT_EQ(read_regular_file_bounded(root, refused), std::nullopt) << refused;
  }
  EXPECT_EQ(read_regular_file_bounded(root, std::string_view("src/main.rs\0x", 13)), std::nullopt);

  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_regular_file_bounded(root, "pipe"), std::nullopt);  // and does not block
}

// Everything read here may be uploaded: a checkout on procfs (a broad
// root let through) yields none of its files, and a secret's name is not
// read even where the walk would have let it by.
TEST_F(CheckoutTree, ReadsNoPseudoFileAndNoSecret) {
  CheckoutReader proc("/proc/self");
  ASSERT_TRUE(proc.valid());
  struct stat st {};
  ASSERT_TRUE(proc.stat_entry("environ", st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(proc.read_regular("environ"), std::nullopt);
  EXPECT_EQ(proc.read_regular("cmdline"), std::nullopt);
  TempDir::write(root / "config" / ".env.production", "KEY=1\n");
  TempDir::write(root / "config" / ".env.example", "KEY=\n");
  EXPECT_EQ(read_regular_file_bounded(root, "config/.env.production"), std::nullopt);
  EXPECT_EQ(read_regular_file_bounded(root, "config/.env.example"), "KEY=\n");
}

// What Git keeps is refused as a file that is never uploaded, by one
// reader moving between folders in walk order and by a read of one file:
// a .git folder's files in every case, a bare repository's, a .git file,
// and anything below a root in a Git folder; names that only look like
// Git's are read.
TEST_F(CheckoutTree, ReadsNothingGitKeeps) {
  for (const char* folder : {".git", ".GIT", "sub/.Git", "mirror.git", "sub/.gIt"}) {
    TempDir::write(root / folder / "HEAD", "ref: refs/heads/main\n");
    fs::create_directories(root / folder / "objects");
    fs::create_directories(root / folder / "refs" / "heads");
    TempDir::write(root / folder / "config", "[core]\n");
    TempDir::write(root / folder / "hooks" / "pre-commit.sh", "exit 0\n");
  }
  TempDir::write(root / "inner" / ".git", "gitdir: ../.git\n");
  TempDir::write(root / "files" / ".GIT", "gitdir: ../.git\n");
  for (const char* kept :
       {".github/ci.yml", ".gitx/a.txt", "git/a.txt", "x.git/a.txt", ".gitignore", "look/HEAD"}) {
    TempDir::write(root / kept, "kept\n");
  }
  const std::vector<std::string> refused_paths = {
      ".GIT/config",       ".GIT/hooks/pre-commit.sh",
      ".git/config",       "files/.GIT",
      "inner/.git",        "mirror.git/HEAD",
      "mirror.git/config", "mirror.git/hooks/pre-commit.sh",
      "sub/.Git/config",   "sub/.gIt/hooks/pre-commit.sh"};
  CheckoutReader reader(root);
  ASSERT_TRUE(reader.valid());
  for (const bool one_reader : {true, false}) {
    for (const std::string& path : refused_paths) {
      SCOPED_TRACE(path + (one_reader ? ", one reader" : ", one file"));
      bool refused = false;
      EXPECT_EQ(one_reader ? reader.read_regular(path, nullptr, &refused)
                           : read_regular_file_bounded(root, path, &refused),
                std::nullopt);
      EXPECT_TRUE(refused);
    }
    for (const char* kept : {".github/ci.yml", ".gitx/a.txt", "git/a.txt", "x.git/a.txt",
                             ".gitignore", "look/HEAD", "src/main.rs"}) {
      SCOPED_TRACE(kept);
      EXPECT_NE(one_reader ? reader.read_regular(kept) : read_regular_file_bounded(root, kept),
                std::nullopt);
    }
  }
  for (const char* inside : {".git", ".GIT/refs", "mirror.git", "mirror.git/hooks"}) {
    SCOPED_TRACE(inside);
    bool refused = false;
    EXPECT_EQ(read_regular_file_bounded(root / inside, "config", &refused), std::nullopt);
    EXPECT_EQ(read_regular_file_bounded(root / inside, "pre-commit.sh", &refused), std::nullopt);
    EXPECT_TRUE(refused);
  }
}

// One reader for many files keeps a folder open between them; a folder
// swapped for a link is still not entered once the reader opens it again.
TEST_F(CheckoutTree, OneReaderForManyFilesFollowsNoLink) {
  TempDir::write(root / "docs" / "a.md", "a\n");
  TempDir::write(root / "top.txt", "top\n");
  TempDir::write(outside / "main.rs", "not ours\n");
  CheckoutReader reader(dir.path() / "link-to-checkout");
  ASSERT_TRUE(reader.valid());
  struct stat st {};
  ASSERT_TRUE(reader.stat_entry("src/main.rs", st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  struct stat opened {};
  EXPECT_EQ(reader.read_regular("src/main.rs", &opened), "fn main() {}\n");
  EXPECT_EQ(opened.st_ino, st.st_ino);
  ASSERT_TRUE(reader.stat_entry("leak.txt", st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(reader.stat_entry("leakdir/secret.txt", st));
  EXPECT_EQ(reader.read_regular("leak.txt"), std::nullopt);
  EXPECT_EQ(reader.read_regular("top.txt"), "top\n");
  EXPECT_EQ(reader.read_regular("src/../top.txt"), std::nullopt);

  EXPECT_EQ(reader.read_regular("docs/a.md"), "a\n");
  fs::rename(root / "src", root / "src-old");
  fs::create_directory_symlink(outside, root / "src");
  EXPECT_EQ(reader.read_regular("src/main.rs"), std::nullopt);
  EXPECT_FALSE(reader.stat_entry("src/main.rs", st));
  EXPECT_EQ(reader.read_regular("src-old/main.rs"), "fn main() {}\n");

  CheckoutReader missing(root / "missing");
  EXPECT_FALSE(missing.valid());
  EXPECT_EQ(missing.read_regular("top.txt"), std::nullopt);
  EXPECT_FALSE(missing.stat_entry("top.txt", st));
}

// Moving between folders keeps the shared part of their paths open; every
// order of neighbours, cousins, a failed folder and a name that only
// begins like an open one still reads the file asked for.
TEST_F(CheckoutTree, OneReaderMovesBetweenFolders) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a/b/c/one", "1"}, {"a/b/d/two", "2"}, {"a/e/three", "3"},
      {"a/bb/four", "4"}, {"x/y/five", "5"},  {"a/b/six", "6"}};
  for (const auto& [path, text] : files) TempDir::write(root / path, text);
  CheckoutReader reader(root);
  ASSERT_TRUE(reader.valid());
  const std::vector<std::pair<std::string, std::optional<std::string>>> reads = {
      {"a/b/c/one", "1"},
      {"a/b/d/two", "2"},
      {"a/e/three", "3"},
      {"a/b/c/one", "1"},
      {"a/bb/four", "4"},
      {"a/b/six", "6"},
      {"src/main.rs", "fn main() {}\n"},
      {"x/y/five", "5"},
      {"a/missing/no", std::nullopt},
      {"a/missing/x/no", std::nullopt},
      {"a/e/three", "3"},
      {"a/b/d/two", "2"},
      {"a/b/c/one/no", std::nullopt},
      {"a/b/c/one", "1"}};
  for (const auto& [path, expected] : reads) EXPECT_EQ(reader.read_regular(path), expected) << path;
}

TEST_F(CheckoutTree, ReadsUpToTheLimitAndNotAByteMore) {
  const std::string limit(kCheckoutReadLimit, 'a');
  TempDir::write(root / "at-limit.txt", limit);
  TempDir::write(root / "over-limit.txt", limit + "b");
  const auto read = read_regular_file_bounded(root, "at-limit.txt");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), kCheckoutReadLimit);
  EXPECT_EQ(read_regular_file_bounded(root, "over-limit.txt"), std::nullopt);
}

TEST(CheckoutPaths, FormatsModificationTimes) {
  struct Case {
    std::int64_t seconds;
    std::int64_t nanos;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {0, 1, "1970-01-01T00:00:00.000000001+00:00"},
      {-1, -500000000, "1969-12-31T23:59:58.500+00:00"},
      {0, -1, "1969-12-31T23:59:59.999999999+00:00"},
      {1714564800, 250000000, "2024-05-01T12:00:00.250+00:00"},
      {1714564800, 250000, "2024-05-01T12:00:00.000250+00:00"},
      {1714564800, 0, "2024-05-01T12:00:00+00:00"},
      {1, -1, std::nullopt},  // only non-positive seconds take a negative fraction
      {0, 1000000000, std::nullopt},
      {0, -1000000000, std::nullopt},
      {253402300799, 999999999, "9999-12-31T23:59:59.999999999+00:00"},
      {253402300800, 0, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), -1, std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339_timestamp(c.seconds, c.nanos), c.text) << c.seconds << " " << c.nanos;
  }
}

}  // namespace
}  // namespace qx::client
