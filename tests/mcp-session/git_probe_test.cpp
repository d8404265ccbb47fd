/*
 * Runs real git queries as probe jobs and checks what each leaves in a table keyed by folder and
 * probe name. A key is first marked with begin_refresh; run_git_probe then runs the command in the
 * calling thread and stores an entry that replaces the old one and clears the mark.
 * start_git_probe does the same in the background on the process-wide table, so its result has to
 * be polled for. A failed, killed or unstartable git is stored as an entry without output.
 */
#include "mcp-session/git_probe.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "git_fixture.hpp"
#include "mcp-types/process/process.hpp"
#include "support/settings_scope.hpp"

namespace qx::session {
namespace {

using namespace std::chrono_literals;

// Each test gets its own temporary folder and repository, so keys built from the repository path
// don't meet those of other tests, even in the process-wide table.
class GitProbeTest : public testing::GitFixture {
 protected:
  void SetUp() override { repo = make_repo("repo"); }

  // The probe name goes into the key but does not choose the command; args alone decide what git
  // runs.
  GitProbeJob job(std::string probe, std::vector<std::string> args) const {
    return GitProbeJob{repo.string(), std::move(probe), std::move(args)};
  }

  std::filesystem::path repo;
};

// Puts a pipe holding bytes where this process's standard input was, as the
// stdio server's protocol stream would be, and restores it afterwards.
class StandardInputWithBytes {
 public:
  // The write end is closed once the bytes are in, so a reader gets them and then end of file
  // instead of waiting. Nothing reads during the write, so the bytes must fit into the pipe's
  // buffer.
  explicit StandardInputWithBytes(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    // The original input has to be duplicated before dup2 replaces it, or there would be nothing
    // left to restore.
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
  }
  ~StandardInputWithBytes() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  StandardInputWithBytes(const StandardInputWithBytes&) = delete;
  StandardInputWithBytes& operator=(const StandardInputWithBytes&) = delete;

 private:
  int saved_ = -1;
};

TEST_F(GitProbeTest, StoresOutputOnlyForAZeroExit) {
  const std::string head = git(repo, {"rev-parse", "HEAD"});
  ASSERT_FALSE(head.empty());
  git(repo, {"config", "remote.origin.url", "https://example.com/team/app.git"});

  struct Case {
    std::string label;
    std::string root;
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  // Output is kept as git prints it, including the final newline. A nonzero exit and a root that
  // can't be entered both end as no output, so callers can't tell them apart from the entry.
  const std::vector<Case> cases = {
      {"prints and exits 0", repo.string(), {"rev-parse", "HEAD"}, head},
      {"config value",
       repo.string(),
       {"config", "--get", "remote.origin.url"},
       "https://example.com/team/app.git\n"},
      {"exits 1", repo.string(), {"config", "--get", "no.such.key"}, std::nullopt},
      {"exits 128 outside a repository", dir.path().string(), {"rev-parse", "HEAD"}, std::nullopt},
      {"root that does not exist",
       (dir.path() / "gone").string(),
       {"rev-parse", "HEAD"},
       std::nullopt},
      {"root that is a file",
       (repo / ".git" / "HEAD").string(),
       {"rev-parse", "HEAD"},
       std::nullopt},
  };
  GitProbeTable table;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const GitProbeJob probe{c.root, c.label, c.args};
    ASSERT_TRUE(table.begin_refresh(probe.key()));
    // Taken after the key is marked, so the finishing time checked below has to come from the run
    // and not from the start of the refresh.
    const auto before = ProbeClock::now();
    run_git_probe(probe, table);
    const auto entry = table.lookup(probe.key());
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->output, c.expected);
    EXPECT_FALSE(entry->refreshing);
    EXPECT_GE(entry->finished_at, before);
  }
}

TEST_F(GitProbeTest, AHungGitIsKilledAtTheLimit) {
  GitProbeTable table;
  // A shell alias stands in for a git stuck on a lock or a slow file system.
  const auto probe = job("hang", {"-c", "alias.hang=!sleep 30", "hang"});
  ASSERT_TRUE(table.begin_refresh(probe.key()));
  const auto started = ProbeClock::now();
  run_git_probe(probe, table);
  const auto took = ProbeClock::now() - started;

  const auto entry = table.lookup(probe.key());
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->output, std::nullopt);
  EXPECT_FALSE(entry->refreshing);
  // The lower bound shows that git was left running up to the limit and did not simply fail early,
  // which would also give no output.
  EXPECT_GE(took, kGitProbeTimeLimit);
  // Not the 30 s of the sleep: the child was killed, not waited for.
  EXPECT_LT(took, 10s);
}

TEST_F(GitProbeTest, GitNeverReadsOurStandardInput) {
  // What git makes of empty input, asked with input given explicitly.
  types::Command empty("git");
  // The hash depends on the bytes read, so any byte of the protocol stream reaching git would
  // change the result.
  empty.cwd(repo.string()).args({"hash-object", "--stdin"}).stdin_bytes("");
  const auto expected = types::run_process(empty);
  ASSERT_TRUE(expected && expected->success());

  // Set up after the expected hash is known and kept until the end of the test, so the probe below
  // runs while the pipe is standard input.
  const StandardInputWithBytes protocol_stream(R"({"jsonrpc":"2.0","id":1})"
                                               "\n");
  EXPECT_EQ(run_git_probe_command(repo.string(), {"hash-object", "--stdin"}), expected->out);
}

TEST_F(GitProbeTest, EnvironmentTurnsOptionalLocksOff) {
  const testing::EnvironmentChange inherited("QX_PROBE_MARK", "inherited");
  const testing::EnvironmentChange user_setting("GIT_OPTIONAL_LOCKS", "1");
  // The alias prints both variables as the child sees them. The probe's 0 replaces the inherited
  // 1, while the unrelated mark still arrives, so the environment is extended rather than rebuilt.
  EXPECT_EQ(
      run_git_probe_command(
          repo.string(),
          {"-c", R"(alias.env=!printf '%s/%s' "$GIT_OPTIONAL_LOCKS" "$QX_PROBE_MARK")", "env"}),
      "0/inherited");
}

TEST_F(GitProbeTest, MissingGitProgramStoresNone) {
  GitProbeTable table;
  const auto probe = job("head", {"rev-parse", "HEAD"});
  // Starts from an old answer with the refresh mark set, to show that a git that can't be started
  // replaces both and doesn't leave the key marked as busy.
  table.store(probe.key(), GitProbeEntry{"stale\n", ProbeClock::now(), true});
  {
    // The inner block limits the changed search path to the probe itself.
    const testing::ScopedSearchPath no_git((dir.path() / "no-bin").string());
    run_git_probe(probe, table);
  }
  const auto entry = table.lookup(probe.key());
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->output, std::nullopt);
  EXPECT_FALSE(entry->refreshing);
}

TEST_F(GitProbeTest, ALaterJobReplacesTheEntryOfItsKey) {
  GitProbeTable table;
  const std::string head = git(repo, {"rev-parse", "HEAD"});
  // The tree's hash differs from the commit's, so the two jobs sharing a key can be told apart by
  // their output.
  const std::string tree = git(repo, {"rev-parse", "HEAD^{tree}"});
  // None of these keys was marked beforehand: running a job stores its entry either way.
  run_git_probe(job("same", {"rev-parse", "HEAD"}), table);
  run_git_probe(job("same", {"rev-parse", "HEAD^{tree}"}), table);
  run_git_probe(job("other", {"rev-parse", "HEAD"}), table);

  EXPECT_EQ(table.lookup({repo.string(), "same"})->output, tree);
  EXPECT_EQ(table.lookup({repo.string(), "other"})->output, head);
  // The same question about another checkout is another key.
  EXPECT_EQ(table.lookup({dir.path().string(), "same"}), std::nullopt);
}

TEST(GitProbeTable, OneRefreshPerKeyAtATime) {
  GitProbeTable table;
  // Times are passed in explicitly, so the steps lie whole seconds apart without any sleeping.
  const GitProbeKey key{"/work/app", "status"};
  const auto first = ProbeClock::now();

  ASSERT_TRUE(table.begin_refresh(key, first));
  auto entry = table.lookup(key);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->output, std::nullopt);
  // Before the first answer, the entry carries the start of the refresh as its time and has no
  // output.
  EXPECT_EQ(entry->finished_at, first);
  EXPECT_TRUE(entry->refreshing);
  // A second later the mark still stands, so the key is refused; the store below, with its last
  // field false, releases it.
  EXPECT_FALSE(table.begin_refresh(key, first + 1s));

  table.store(key, GitProbeEntry{"M a.txt\n", first + 2s, false});
  // A new refresh keeps the answer callers are served meanwhile.
  ASSERT_TRUE(table.begin_refresh(key, first + 3s));
  entry = table.lookup(key);
  EXPECT_EQ(entry->output, "M a.txt\n");
  // The time stays that of the stored answer, first plus 2 s, and does not move to the new refresh
  // at first plus 3 s.
  EXPECT_EQ(entry->finished_at, first + 2s);
  EXPECT_TRUE(entry->refreshing);
}

TEST_F(GitProbeTest, StartedJobRunsDetachedAndClearsItsMark) {
  const std::string head = git(repo, {"rev-parse", "HEAD"});
  const auto probe = job("started-head", {"rev-parse", "HEAD"});
  ASSERT_TRUE(start_git_probe(probe));

  auto& table = GitProbeTable::process();
  std::optional<GitProbeEntry> entry;
  // The job runs on its own and can't be joined, so the wait needs an upper bound; without one a
  // lost job would hang the test.
  const auto deadline = ProbeClock::now() + 20s;
  while (ProbeClock::now() < deadline) {
    entry = table.lookup(probe.key());
    // An entry alone is not enough, since a marked key has one before git finishes; the cleared
    // mark is the sign that the result is in.
    if (entry && !entry->refreshing) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(entry.has_value());
  EXPECT_FALSE(entry->refreshing);
  EXPECT_EQ(entry->output, head);
}

TEST_F(GitProbeTest, NoSecondJobWhileOneRuns) {
  const auto probe = job("busy", {"rev-parse", "HEAD"});
  auto& table = GitProbeTable::process();
  // The mark is set by hand, so the refusal doesn't depend on how quickly a real job would finish.
  // It stays set in the process-wide table, under a key that belongs to this test's repository.
  ASSERT_TRUE(table.begin_refresh(probe.key()));
  EXPECT_FALSE(start_git_probe(probe));
  EXPECT_EQ(table.lookup(probe.key())->output, std::nullopt);
}

}  // namespace
}  // namespace qx::session
