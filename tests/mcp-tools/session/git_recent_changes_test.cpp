#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "mcp-session/git_fixture.hpp"
#include "mcp-tools/domains/session/session_vcs_workers.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kChangesHeading = "\n[RECENT_CHANGES] Last commits:\n";
constexpr std::string_view kChangesPointer =
    "Use project(action=\"recent_changes\") for full details with file lists.\n";

// A `git` of the test's own first on the search path while it lives.
class FakeGitOnPath {
 public:
  FakeGitOnPath(const fs::path& bin, const std::string& script) {
    fs::create_directories(bin);
    qx::testing::TempDir::write(bin / "git", "#!/bin/sh\n" + script);
    fs::permissions(bin / "git", fs::perms::owner_all);
    path_.emplace(qx::testing::ScopedSearchPath::before_current(bin.string()));
  }
  FakeGitOnPath(const FakeGitOnPath&) = delete;
  FakeGitOnPath& operator=(const FakeGitOnPath&) = delete;

 private:
  std::optional<qx::testing::ScopedSearchPath> path_;
};

// The commit lines between the heading and the pointer.
std::vector<std::string> recent_commit_lines(const std::string& text) {
  EXPECT_TRUE(text.starts_with(kChangesHeading)) << text;
  EXPECT_TRUE(text.ends_with(kChangesPointer)) << text;
  std::vector<std::string> lines;
  const std::size_t end = text.size() - kChangesPointer.size();
  for (std::size_t at = kChangesHeading.size(); at < end;) {
    const std::size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

class GitRecentChangesTest : public qx::testing::GitFixture {
 protected:
  fs::path repo_with_commits(const std::string& name, const std::vector<std::string>& subjects) {
    const fs::path repo = dir.path() / name;
    fs::create_directories(repo);
    git(repo, {"init", "-q"});
    for (const auto& subject : subjects) git(repo, {"commit", "-q", "--allow-empty", "-m", subject});
    return repo;
  }
};

TEST_F(GitRecentChangesTest, ListsTheNewestCommitsFromBelowTheCheckoutRoot) {
  const fs::path repo = repo_with_commits("repo", {"first", "second", "third"});
  struct Case {
    const char* name;
    fs::path folder;
  };
  const std::vector<Case> cases = {
      {"the root itself", repo},
      {"two levels below", repo / "a" / "b"},
      {"a folder that does not exist", repo / "missing" / "deeper"},
  };
  fs::create_directories(repo / "a" / "b");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = git_recent_changes(c.folder.string());
    ASSERT_TRUE(text.has_value());
    const auto lines = recent_commit_lines(*text);
    ASSERT_EQ(lines.size(), 3u);
    const std::vector<std::string> newest_first = {"third", "second", "first"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(std::regex_match(lines[i],
                                   std::regex("  [0-9a-f]{7,} " + newest_first[i] + " \\(.+ ago\\)")))
          << lines[i];
    }
  }
}

TEST_F(GitRecentChangesTest, KeepsAtMostFiveAndReadsALinkedWorktree) {
  const fs::path repo = repo_with_commits("main", {"c1", "c2", "c3", "c4", "c5", "c6", "c7"});
  const fs::path linked = dir.path() / "linked";
  git(repo, {"worktree", "add", "-q", "-b", "side", linked.string()});
  ASSERT_TRUE(fs::is_regular_file(linked / ".git"));
  git(linked, {"commit", "-q", "--allow-empty", "-m", "on the side"});

  const auto main_text = git_recent_changes(repo.string());
  ASSERT_TRUE(main_text.has_value());
  const auto main_lines = recent_commit_lines(*main_text);
  ASSERT_EQ(main_lines.size(), 5u);
  EXPECT_NE(main_lines.front().find(" c7 ("), std::string::npos);
  EXPECT_NE(main_lines.back().find(" c3 ("), std::string::npos);

  const auto side_text = git_recent_changes((linked / "sub").string());
  ASSERT_TRUE(side_text.has_value());
  EXPECT_NE(recent_commit_lines(*side_text).front().find(" on the side ("), std::string::npos);
}

TEST_F(GitRecentChangesTest, ARepositoryWithoutCommitsGivesNothing) {
  const fs::path empty = repo_with_commits("empty", {});
  EXPECT_EQ(git_recent_changes(empty.string()), std::nullopt);
}

TEST_F(GitRecentChangesTest, OutputLinesAreCleanedAndDecodedLossily) {
  const fs::path repo = dir.path() / "fake-checkout";
  fs::create_directories(repo / ".git");
  // CR LF endings, blank and white-space-only lines, an invalid byte and a
  // last line without a line feed.
  const FakeGitOnPath fake(dir.path() / "bin",
                           "printf 'abc1234 one (2 hours ago)\\r\\n\\r\\n   \\n"
                           "def5678 tw\\377o (3 days ago)\\r\\n\\t\\nfff0000 last (1 week ago)'\n");
  const auto text = git_recent_changes(repo.string());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, std::string(kChangesHeading) +
                       "  abc1234 one (2 hours ago)\n"
                       "  def5678 tw\xEF\xBF\xBDo (3 days ago)\n"
                       "  fff0000 last (1 week ago)\n" +
                       std::string(kChangesPointer));
}

TEST_F(GitRecentChangesTest, NothingWithoutACheckoutOrUsefulOutput) {
  const fs::path marker = dir.path() / "git-ran";
  const fs::path repo = dir.path() / "fake-checkout";
  fs::create_directories(repo / ".git");
  const fs::path plain = dir.path() / "plain" / "sub";
  fs::create_directories(plain);
  {
    const FakeGitOnPath fake(dir.path() / "bin-marker", "touch '" + marker.string() + "'\necho x\n");
    EXPECT_EQ(git_recent_changes(plain.string()), std::nullopt);
    EXPECT_FALSE(fs::exists(marker)) << "no child may start outside a checkout";
  }
  {
    // A dangling link is no checkout marker.
    const fs::path dangling = dir.path() / "dangling";
    fs::create_directories(dangling);
    fs::create_symlink(dir.path() / "nowhere", dangling / ".git");
    const FakeGitOnPath fake(dir.path() / "bin-marker2", "touch '" + marker.string() + "'\necho x\n");
    EXPECT_EQ(git_recent_changes(dangling.string()), std::nullopt);
    EXPECT_FALSE(fs::exists(marker));
  }
  {
    const FakeGitOnPath fake(dir.path() / "bin-blank", "printf '\\n  \\r\\n\\t\\n'\n");
    EXPECT_EQ(git_recent_changes(repo.string()), std::nullopt);
  }
  {
    const FakeGitOnPath fake(dir.path() / "bin-fail", "echo 'abc one (now)'\nexit 1\n");
    EXPECT_EQ(git_recent_changes(repo.string()), std::nullopt);
  }
}

TEST_F(GitRecentChangesTest, AHungGitIsKilledAndGivesNothing) {
  const fs::path repo = dir.path() / "fake-checkout";
  fs::create_directories(repo / ".git");
  const FakeGitOnPath fake(dir.path() / "bin-slow", "echo 'abc one (now)'\nexec sleep 30\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(git_recent_changes(repo.string()), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
      << "the child must be killed at its limit, not awaited";
}

}  // namespace
}  // namespace qx::tools::testing
