#include <gtest/gtest.h>

#include <deque>

#include "mcp-tools/domains/search/checkout/git_cache.hpp"
#include "mcp-tools/search/checkout/checkout_fixture.hpp"
#include "mcp-tools/search/local_search/local_tree.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools::testing {
namespace {

using session::GitProbeJob;
using session::GitProbeTable;
using Clock = GitQueryCache::Clock;

// A cache over its own table whose clock and refreshes the test drives.
class DrivenGitCache {
 public:
  DrivenGitCache()
      : cache_(table_, [this] { return now_; },
               [this](GitProbeJob job, GitProbeTable&) {
                 jobs_.push_back(std::move(job));
                 return true;
               }) {}

  std::optional<std::string> query(const GitQuery& which) { return cache_.query(root_, which); }
  void set_root(std::string root) { root_ = std::move(root); }
  // Ends the oldest refresh with `output`, stored at the current instant.
  void finish(std::optional<std::string> output) {
    ASSERT_FALSE(jobs_.empty());
    table_.store(jobs_.front().key(), session::GitProbeEntry{std::move(output), now_, false});
    jobs_.pop_front();
    ++finished_;
  }
  void advance(std::chrono::milliseconds by) { now_ += by; }
  std::size_t started() const { return started_total(); }

 private:
  std::size_t started_total() const { return jobs_.size() + finished_; }
  GitProbeTable table_;
  Clock::time_point now_ = Clock::now();
  std::deque<GitProbeJob> jobs_;
  std::size_t finished_ = 0;
  std::string root_ = "/nonexistent/checkout";
  GitQueryCache cache_;
};

TEST(SearchGitCache, FirstQueryStartsOneRefreshAndLaterQueriesSeeItsOutput) {
  DrivenGitCache cache;
  EXPECT_EQ(cache.query(git_status_query()), std::nullopt);
  EXPECT_EQ(cache.started(), 1u);
  EXPECT_EQ(cache.query(git_status_query()), std::nullopt);
  EXPECT_EQ(cache.started(), 1u) << "a running refresh must not be doubled";
  cache.finish(" M a.rs");
  cache.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(cache.query(git_status_query()), " M a.rs");
}

// A root named through a link: the answer is stored and found under the
// link's target, which is resolved again once a fresh answer would be old.
TEST(SearchGitCache, ALinkedRootIsKeyedByItsTargetUntilFreshnessRunsOut) {
  qx::testing::LocalTree dir;
  const std::filesystem::path a = dir.base() / "a", b = dir.base() / "b", link = dir.base() / "link";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  std::filesystem::create_directory_symlink(a, link);
  DrivenGitCache cache;
  cache.set_root(link.string() + "/");
  EXPECT_EQ(cache.query(git_status_query()), std::nullopt);
  cache.finish(" M a.rs");
  EXPECT_EQ(cache.query(git_status_query()), " M a.rs");
  EXPECT_EQ(cache.started(), 1u);

  std::filesystem::remove(link);
  std::filesystem::create_directory_symlink(b, link);
  cache.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(cache.query(git_status_query()), " M a.rs") << "within the window the old target holds";
  cache.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(cache.query(git_status_query()), std::nullopt) << "b has no answer yet";
  EXPECT_EQ(cache.started(), 2u);
}

struct StaleCase {
  const char* name;
  const GitQuery& (*query)();
  std::chrono::milliseconds age;
  bool serves_old;
  bool refreshes;
};

TEST(SearchGitCache, AgeDecidesBetweenFreshStaleAndNothing) {
  using std::chrono::milliseconds;
  const StaleCase cases[] = {
      {"fresh at exactly 2 s", git_remote_query, milliseconds(2000), true, false},
      {"remote at 5 s is not served stale", git_remote_query, milliseconds(5000), false, true},
      {"branch at 5 s is served stale", git_branch_query, milliseconds(5000), true, true},
      {"head at exactly 30 s is still served", git_head_query, milliseconds(30000), true, true},
      {"head at 31 s is too old", git_head_query, milliseconds(31000), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DrivenGitCache cache;
    (void)cache.query(c.query());
    cache.finish("old");
    cache.advance(c.age);
    const auto got = cache.query(c.query());
    EXPECT_EQ(got, c.serves_old ? std::optional<std::string>("old") : std::nullopt);
    EXPECT_EQ(cache.started(), c.refreshes ? 2u : 1u);
  }
}

TEST(SearchGitCache, RealGitStatusArrivesThroughTheDetachedRefresh) {
  const fs::path repo = fs::temp_directory_path() / ("qx-git-cache-" + std::to_string(::getpid()));
  fs::remove_all(repo);
  init_repo(repo);
  write_text(repo / "new.txt", "x");

  GitProbeTable table;
  GitQueryCache cache(table, Clock::now, [](GitProbeJob job, GitProbeTable& into) {
    std::thread([job = std::move(job), &into] { session::run_git_probe(job, into); }).detach();
    return true;
  });
  EXPECT_EQ(cache.query(repo.string(), git_status_query()), std::nullopt);
  std::optional<std::string> out;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!out && Clock::now() < deadline) {
    if (auto entry = table.lookup({git_cache_root_key(repo.string()), "status"});
        entry && !entry->refreshing) {
      out = cache.query(repo.string(), git_status_query());
      break;
    }
    std::this_thread::yield();
  }
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, std::string("?? new.txt\0", 11));
  fs::remove_all(repo);
}

TEST(SearchGitCache, AGitSlowerThanTheLimitIsKilledAndAnswersNothing) {
  const fs::path bin = fs::temp_directory_path() / ("qx-slow-git-" + std::to_string(::getpid()));
  fs::create_directories(bin);
  write_text(bin / "git", "#!/bin/sh\nsleep 5\necho late\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  GitProbeTable table;
  Clock::duration took{};
  {
    const qx::testing::ScopedSearchPath path(
        qx::testing::ScopedSearchPath::before_current(bin.string()));
    const auto started = Clock::now();
    session::run_git_probe({bin.string(), "status", git_status_query().args}, table);
    took = Clock::now() - started;
  }

  const auto entry = table.lookup({bin.string(), "status"});
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->output, std::nullopt);
  EXPECT_FALSE(entry->refreshing);
  EXPECT_LT(took, std::chrono::seconds(4)) << "the child must be killed, not awaited";
  fs::remove_all(bin);
}

TEST(SearchGitCache, PathCompareFormAndRemoteSegments) {
  EXPECT_EQ(normalize_path_for_compare("  C:\\Repo\\Src\\ "), "c:/repo/src");
  EXPECT_EQ(normalize_path_for_compare("///"), "/");
  EXPECT_EQ(normalize_path_for_compare("   "), "");

  using Segments = std::optional<std::vector<std::string>>;
  EXPECT_EQ(sanitized_remote_path_segments("team/My Repo!.git"),
            Segments(std::vector<std::string>{"team", "MyRepo.git"}));
  EXPECT_EQ(sanitized_remote_path_segments("/a// /b"), Segments(std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sanitized_remote_path_segments("a/../b"), std::nullopt);
  EXPECT_EQ(sanitized_remote_path_segments("a/%%/b"), std::nullopt);
}

TEST(SearchGitCache, CandidatesKeepTheFirstNameAndTheFirstKnownWorkspace) {
  const fs::path folder = fs::temp_directory_path();
  const std::string canonical = fs::canonical(folder).string();
  CheckoutCandidates candidates;
  add_checkout_candidate(candidates, folder.string(), uuid(1), "first", std::nullopt);
  add_checkout_candidate(candidates, folder.string(), uuid(1), "second", uuid(7));
  add_checkout_candidate(candidates, folder.string(), uuid(1), "third", uuid(8));
  ASSERT_EQ(candidates.size(), 1u);
  const auto& kept = candidates.begin()->second;
  EXPECT_EQ(kept.folder, canonical);
  EXPECT_EQ(kept.project_name, "first");
  EXPECT_EQ(kept.workspace_id, uuid(7));

  add_checkout_candidate(candidates, folder.string(), std::nullopt, "x", uuid(7));
  add_checkout_candidate(candidates, "/", uuid(2), "root", uuid(7));
  add_checkout_candidate(candidates, (folder / "missing-qx-folder").string(), uuid(3), "gone",
                         uuid(7));
  EXPECT_EQ(candidates.size(), 1u);
}

TEST(SearchGitCache, DirtyEntriesBeforeTheCutoffAreLeftOut) {
  const types::Timestamp cutoff{1'000'000, 0};
  const std::vector<std::pair<std::string, std::optional<types::Timestamp>>> entries = {
      {"/w/app/src/old.rs", types::Timestamp{999'999, 999'999'999}},
      {"/w/app/src/at.rs", cutoff},
      {"/w/app/src/untimed.rs", std::nullopt},
      {"/w/application/x.rs", types::Timestamp{1'000'001, 0}},
  };
  const auto changes = changed_files_since(entries, "/w/app", cutoff);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].relative_path, "src/at.rs");
  EXPECT_EQ(changes[1].relative_path, "src/untimed.rs");
  EXPECT_EQ(changes[1].modified_at, std::nullopt);
  EXPECT_EQ(changes[2].relative_path, "/w/application/x.rs") << "not below the root by components";
  EXPECT_FALSE(changes[0].exists);
}

}  // namespace
}  // namespace qx::tools::testing
