/*
 * Checks the pieces that local freshness is built from, first the probe and then the functions
 * that decide and phrase. The probe runs git status and a commit count through a replaceable
 * runner, sorts the status lines into categories, and asks a second callback which changed paths
 * are newer than the recorded index time. Its LocalDelta then feeds both the auto-index decision
 * and the text of the delta block. Most probe tests use real temporary repositories and so need a
 * git command; one scripts the runner to fix the exact output and arguments. The remaining tests
 * are tables over plain values.
 */
#include "mcp-tools/domains/init/local_freshness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "mcp-types/process/process.hpp"

namespace qx::tools::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::system_clock;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The one git child runner of the process.
const GitProbeRunner git_child = session::run_git_probe_command;

// A temporary git repository with one commit of a.txt, b.txt and c.txt.
class GitRepo {
 public:
  GitRepo() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "qx-delta-XXXXXX").string();
    // The temporary directory may be reached through a symbolic link; canonical gives the resolved
    // path.
    root = fs::canonical(fs::path(::mkdtemp(pattern.data())));
    // Naming the branch keeps the later checkout of main working whatever default branch the
    // machine's git is set to.
    git({"init", "-q", "-b", "main"});
    // Three files let one test modify, delete and rename a different one each.
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) write(name, std::string(name) + "\n");
    git({"add", "."});
    git({"commit", "-q", "-m", "one"});
  }
  ~GitRepo() {
    // The error_code overload does not throw on a failed removal; an exception leaving a
    // destructor would end the test process.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // A copy would share the folder, and the first of the two to be destroyed would delete it under
  // the other.
  GitRepo(const GitRepo&) = delete;
  GitRepo& operator=(const GitRepo&) = delete;

  void write(const std::string& name, const std::string& text) const {
    // Creates missing parents, which lets a test write "loose/one.txt" directly.
    fs::create_directories((root / name).parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the next git command looks at the file.
    std::ofstream(root / name, std::ios::binary) << text;
  }
  // Runs git in the repository; the test fails when it does.
  std::string git(std::vector<std::string> args, bool must_succeed = true) const {
    types::Command command("git");
    // Sets an identity and turns off signing and hooks, so commits do not depend on the user's own
    // git settings. These options belong to git itself and must come before the subcommand, which
    // is why args is appended afterwards.
    command.args({"-C", root.string(), "-c", "user.name=T", "-c", "user.email=t@example.com",
                  "-c", "commit.gpgsign=false", "-c", "core.hooksPath=/dev/null"});
    command.args(args);
    auto out = types::run_process(command, types::Deadline::after(std::chrono::seconds(30)));
    // Two separate outcomes: here the process must have run at all, while the exit status below
    // matters only with must_succeed. A conflicting merge runs properly and still exits with a
    // failure.
    EXPECT_TRUE(out.ok());
    if (!out) return {};
    if (must_succeed) {
      EXPECT_TRUE(out->success()) << out->err;
    }
    return out->out;
  }
  // Entries of `git status --porcelain` as the test sees them.
  std::size_t status_entries() const {
    // Porcelain output ends each entry with a newline, so the newlines are the entries; a wholly
    // untracked folder is a single one.
    const std::string out = git({"status", "--porcelain=v1"});
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
  }

  fs::path root;
};

// The mtime reading of the freshness readers: true without a reference,
// false for a file that cannot be read.
bool file_newer_than(const std::string& folder, const std::string& path,
                     std::optional<system_clock::time_point> reference) {
  if (!reference) return true;
  struct stat info {};
  // A deleted path lands here and reads as not newer, so the probe has to count deletions without
  // asking this function.
  if (::stat((fs::path(folder) / path).c_str(), &info) != 0) return false;
  // Adding the nanoseconds keeps two times within the same second apart.
  const auto mtime = system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec) +
                                              std::chrono::nanoseconds(info.st_mtim.tv_nsec));
  // Strictly later: a file whose mtime equals the reference does not count.
  return mtime > *reference;
}

// Joins the real git runner with real file times; the tests that need a scripted runner call
// probe_local_delta directly.
LocalDelta probe(const GitRepo& repo, std::optional<system_clock::time_point> indexed_at) {
  return probe_local_delta(repo.root.string(), indexed_at, file_newer_than, git_child);
}

// Makes a change for each of five categories in one working tree and compares the probe's counts
// with git's own list.
TEST(LocalDeltaProbe, CountsEveryKindOfChangeAsGitStatusShowsIt) {
  GitRepo repo;
  repo.write("a.txt", "changed\n");              // modified
  repo.git({"rm", "-q", "b.txt"});                // deleted
  repo.git({"mv", "c.txt", "renamed.txt"});       // renamed
  repo.write("new.txt", "new\n");
  repo.git({"add", "new.txt"});                   // added
  repo.write("loose/one.txt", "x\n");             // untracked (one entry for the folder)
  repo.write("loose2.txt", "x\n");                // untracked
  // An hour back is earlier than the repository itself, so its commit and all the files written
  // here are newer than the reference.
  const auto before_edits = system_clock::now() - hours(1);

  const LocalDelta delta = probe(repo, before_edits);
  EXPECT_EQ(delta.modified, 1u);
  EXPECT_EQ(delta.deleted, 1u);
  EXPECT_EQ(delta.renamed, 1u);
  EXPECT_EQ(delta.added, 1u);
  EXPECT_EQ(delta.untracked, 2u);
  // The counts are unsigned, so a sum of 0 means that both are 0.
  EXPECT_EQ(delta.conflicted + delta.other, 0u);
  // 1 + 1 + 1 + 1 + 2 = 6 entries: each status line is counted in exactly one category.
  EXPECT_EQ(delta.modified + delta.deleted + delta.renamed + delta.added + delta.untracked,
            repo.status_entries());
  // The repository's one commit was made after the recorded time.
  EXPECT_EQ(delta.kind, LocalDeltaKind::WithCommits);
  EXPECT_EQ(delta.commits, 1u);
  // Five paths on disk are newer than the recorded time ("loose/" is one
  // entry, a folder); the deletion counts once by itself.
  EXPECT_EQ(delta.newer_than_index, 6u);

  // A reference in the future: nothing on disk is newer except the deletion,
  // and no commit is.
  const LocalDelta later = probe(repo, system_clock::now() + hours(1));
  // WithCommits means that the commit count is known for a tree with changes; the count itself may
  // be 0.
  EXPECT_EQ(later.kind, LocalDeltaKind::WithCommits);
  EXPECT_EQ(later.commits, 0u);
  // Only b.txt is left: a deleted file has no mtime to compare, so it counts as newer for any
  // reference.
  EXPECT_EQ(later.newer_than_index, 1u);
}

// A clean tree must still be reported when commits were made after the index time, because the
// index lacks their contents.
TEST(LocalDeltaProbe, NewCommitsWithoutChangesStillShow) {
  GitRepo repo;
  const auto indexed = system_clock::now() - hours(2);
  repo.write("a.txt", "two\n");
  repo.git({"commit", "-q", "-am", "two"});
  repo.write("a.txt", "three\n");
  repo.git({"commit", "-q", "-am", "three"});

  const LocalDelta delta = probe(repo, indexed);
  EXPECT_EQ(delta.kind, LocalDeltaKind::WithCommits);
  // The fixture's first commit falls within the two hours as well: "one", "two" and "three".
  EXPECT_EQ(delta.commits, 3u);
  EXPECT_EQ(repo.status_entries(), 0u);

  // Clean and nothing committed since: no block at all.
  EXPECT_EQ(probe(repo, system_clock::now() + hours(1)).kind, LocalDeltaKind::None);
  // Without a recorded time the commits are unknown and a clean tree is none.
  EXPECT_EQ(probe(repo, std::nullopt).kind, LocalDeltaKind::None);
}

// Both branches change the same two files, so the merge leaves them unmerged, and each must be
// counted once, as a conflict.
TEST(LocalDeltaProbe, MergeConflictsAreConflictedNotModified) {
  GitRepo repo;
  // The side branch starts at the fixture's commit, which gives both sides the same base for a.txt
  // and b.txt.
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("a.txt", "side\n");
  repo.write("b.txt", "side\n");
  repo.git({"commit", "-q", "-am", "side"});
  repo.git({"checkout", "-q", "main"});
  repo.write("a.txt", "main\n");
  repo.write("b.txt", "main\n");
  repo.git({"commit", "-q", "-am", "main"});
  // A merge that stops at conflicts exits with a failure, which is the expected result here.
  repo.git({"merge", "-q", "side"}, /*must_succeed=*/false);

  const LocalDelta delta = probe(repo, std::nullopt);
  // No index time was given, so there is nothing to count commits from, and the delta rests on git
  // status alone.
  EXPECT_EQ(delta.kind, LocalDeltaKind::StatusOnly);
  EXPECT_EQ(delta.conflicted, 2u);
  EXPECT_EQ(delta.modified, 0u);
  EXPECT_EQ(delta.conflicted, repo.status_entries());
  // Without a recorded time every path counts as newer.
  EXPECT_EQ(delta.newer_than_index, 2u);
}

// Each unusable input must give exactly a default LocalDelta, not an error, so that the freshness
// step can go on without it.
TEST(LocalDeltaProbe, NoFolderNoRepositoryOrNoGitIsNone) {
  std::string pattern = (fs::temp_directory_path() / "qx-nogit-XXXXXX").string();
  const fs::path plain = fs::path(::mkdtemp(pattern.data()));
  std::ofstream(plain / "f.txt") << "x";
  // The folder exists but holds no repository, so git itself reports the failure.
  EXPECT_EQ(probe_local_delta(plain.string(), std::nullopt, file_newer_than, git_child),
            LocalDelta{});
  EXPECT_EQ(probe_local_delta(std::nullopt, std::nullopt, file_newer_than, git_child),
            LocalDelta{});
  // A path that names a regular file is treated like a missing folder.
  EXPECT_EQ(probe_local_delta((plain / "f.txt").string(), std::nullopt, file_newer_than,
                              git_child),
            LocalDelta{});
  // A git that cannot start, or one that is too slow, contributes nothing.
  const GitProbeRunner absent = [](const std::string&, const std::vector<std::string>&,
                                   std::chrono::milliseconds) -> std::optional<std::string> {
    return std::nullopt;
  };
  EXPECT_EQ(probe_local_delta(plain.string(), std::nullopt, file_newer_than, absent),
            LocalDelta{});
  // This folder is not owned by a GitRepo, so the test has to remove it itself.
  fs::remove_all(plain);
}

// Scripts the runner to fix what real git output cannot easily pin down: line endings, quoting,
// malformed lines, the exact arguments and the time limit of each probe.
TEST(LocalDeltaProbe, ReadsTheRunnersOutputLineByLine) {
  std::string pattern = (fs::temp_directory_path() / "qx-lines-XXXXXX").string();
  const fs::path folder = fs::path(::mkdtemp(pattern.data()));
  std::mutex calls_lock;  // the two probes run side by side
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> tested;
  const GitProbeRunner fake = [&](const std::string&, const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit) -> std::optional<std::string> {
    {
      // The lock is held just for the append to the shared list; the rest of the runner uses its
      // own arguments.
      const std::lock_guard hold(calls_lock);
      calls.push_back(args);
    }
    // The subcommand tells the two probes apart, and each must be given its own time limit.
    if (args[0] == "status") {
      EXPECT_EQ(limit, kStatusProbeLimit);
      // Four lines, one count each: a rename ending in a carriage return, a conflict, an untracked
      // name in quotes, and a line too short to hold a path, which falls to other.
      return std::string("R  old.txt -> new.txt\r\nUU both.txt\n?? \"sp ace.txt\"\nX\n");
    }
    EXPECT_EQ(limit, kCommitProbeLimit);
    // The space, plus sign and newline around the digit must all be accepted, giving 7.
    return std::string(" +7\n");
  };
  const ModifiedAfter record = [&](const std::string&, const std::string& path,
                                   std::optional<system_clock::time_point>) {
    // Records the path as the probe passes it on, after the rename arrow, quotes and carriage
    // return have been dealt with.
    tested.push_back(path);
    return false;
  };
  // This instant must reach git as 2026-01-01T00:00:00+00:00, the text expected in the rev-list
  // arguments below.
  const auto indexed = system_clock::time_point(std::chrono::seconds(1'767'225'600));
  const LocalDelta delta = probe_local_delta(folder.string(), indexed, record, fake);
  EXPECT_EQ(delta.renamed, 1u);
  EXPECT_EQ(delta.conflicted, 1u);
  EXPECT_EQ(delta.untracked, 1u);
  EXPECT_EQ(delta.other, 1u);
  EXPECT_EQ(delta.kind, LocalDeltaKind::WithCommits);
  EXPECT_EQ(delta.commits, 7u);
  // Paths come in the order of the output, a rename under its new name. The line "X" has no path,
  // so it is counted but not looked up.
  EXPECT_THAT(tested, ElementsAre("new.txt", "both.txt", "sp ace.txt"));
  ASSERT_EQ(calls.size(), 2u);
  // The probes run at the same time, so either may be recorded first. Sorting in descending order
  // puts "status" before "rev-list" and makes the indexes below stable.
  std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a[0] > b[0]; });
  EXPECT_THAT(calls[0], ElementsAre("status", "--porcelain=v1", "--untracked-files=normal",
                                    "--ignored=no"));
  EXPECT_THAT(calls[1], ElementsAre("rev-list", "--count",
                                    "--since=2026-01-01T00:00:00+00:00", "HEAD"));
  fs::remove_all(folder);
}

TEST(StatusLines, Classification) {
  // Where a line fits several categories, precedence decides. Conflicts come first, so DD is not a
  // deletion and AA not an addition; then a D in either column, which makes RD deleted; then
  // renames and additions, whatever the second column says, as RM and AM show. A type change (T)
  // counts as modified, and copies, ignored files and lines too short for a status are other.
  const std::vector<std::pair<std::string, StatusCategory>> cases = {
      {"?? x", StatusCategory::Untracked},   {"UU x", StatusCategory::Conflicted},
      {"AA x", StatusCategory::Conflicted},  {"DD x", StatusCategory::Conflicted},
      {"AU x", StatusCategory::Conflicted},  {"UD x", StatusCategory::Conflicted},
      {"UA x", StatusCategory::Conflicted},  {"DU x", StatusCategory::Conflicted},
      {" D x", StatusCategory::Deleted},     {"D  x", StatusCategory::Deleted},
      {"RD x", StatusCategory::Deleted},     {"R  a -> b", StatusCategory::Renamed},
      {"RM a -> b", StatusCategory::Renamed}, {"A  x", StatusCategory::Added},
      {"AM x", StatusCategory::Added},       {" M x", StatusCategory::Modified},
      {"M  x", StatusCategory::Modified},    {"T  x", StatusCategory::Modified},
      {" T x", StatusCategory::Modified},    {"C  a -> b", StatusCategory::Other},
      {"!! x", StatusCategory::Other},       {"M", StatusCategory::Other},
      {"", StatusCategory::Other},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(classify_status_line(line), expected) << "'" << line << "'";
  }
  // The path follows the last arrow, so "a -> b -> c" gives c. Outer spaces and quotes are
  // removed, and a line without a path gives an empty string.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"R  old.txt -> new.txt", "new.txt"},
      {"R  a -> b -> c", "c"},
      {"?? \"with space.txt\"", "with space.txt"},
      {" M   padded.txt  ", "padded.txt"},
      {"?? ", ""},
      {"M", ""},
  };
  for (const auto& [line, expected] : paths) EXPECT_EQ(status_line_path(line), expected) << line;
}

TEST(CommitCount, UnsignedDecimalOnly) {
  // Outer white space and one leading plus are allowed, but at least one digit must follow.
  // 18446744073709551615 is the largest 64-bit value; one more gives no count instead of wrapping
  // round to 0.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0\n", 0},
      {" 12 ", 12},
      {"+3", 3},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_commit_count(text), expected) << text;
}

// Checks when an index run is wanted and which reason is reported when several could apply.
TEST(AutoIndexDecision, WantedAndItsReason) {
  LocalDelta deleted_newer;
  deleted_newer.kind = LocalDeltaKind::StatusOnly;
  deleted_newer.deleted = 1;
  deleted_newer.newer_than_index = 1;
  // Has commits but no changed path, so new commits alone must be enough for LocalChanges.
  LocalDelta commits;
  commits.kind = LocalDeltaKind::WithCommits;
  commits.commits = 2;
  // newer_than_index stays 0, which stands for a change the index may already hold, so it must not
  // start a run.
  LocalDelta untracked_old;
  untracked_old.kind = LocalDeltaKind::StatusOnly;
  untracked_old.untracked = 1;

  struct Case {
    std::string name;
    AutoIndexInputs in;
    std::optional<AutoIndexReason> expected;
  };
  // The inputs read in order: the auto_index argument, an earlier init, a local entry, its age in
  // hours and the delta. Ages 47 and 50 enclose the stale limit; 3 and 5 enclose the lower one,
  // which applies on a first init. With auto_index false, staleness and newer local changes still
  // start a run, but aging and a missing entry do not. An entry without a time has no age and is
  // not treated as stale.
  const std::vector<Case> cases = {
      {"first init, no entry", {std::nullopt, false, false, std::nullopt, {}},
       AutoIndexReason::Missing},
      {"second init, 5h, clean", {std::nullopt, true, true, 5, {}}, std::nullopt},
      {"first init, 5h, clean", {std::nullopt, false, true, 5, {}}, AutoIndexReason::Aging},
      {"first init, 3h, clean", {std::nullopt, false, true, 3, {}}, std::nullopt},
      {"auto_index false, 50h", {false, false, true, 50, {}}, AutoIndexReason::Stale},
      {"auto_index false, 47h", {false, false, true, 47, {}}, std::nullopt},
      {"auto_index false, newer files", {false, true, true, 1, deleted_newer},
       AutoIndexReason::LocalChanges},
      {"second init, new commits", {std::nullopt, true, true, 1, commits},
       AutoIndexReason::LocalChanges},
      {"changes not newer", {std::nullopt, true, true, 1, untracked_old}, std::nullopt},
      {"auto_index true, entry without time", {true, true, true, std::nullopt, {}}, std::nullopt},
      {"auto_index false, no entry", {false, true, false, std::nullopt, {}}, std::nullopt},
      {"stale beats missing words", {true, false, false, 60, {}}, AutoIndexReason::Stale},
  };
  for (const Case& c : cases) EXPECT_EQ(auto_index_wanted(c.in), c.expected) << c.name;
}

// The block has a summary of the counts that are not zero, a fixed sentence on trusting the disk,
// and advice that depends on whether a refresh has started.
TEST(LocalDeltaBlock, SummaryAndAdvice) {
  LocalDelta two_deleted;
  // The commit count is left at 0, so the summary names no commits although the kind is
  // WithCommits.
  two_deleted.kind = LocalDeltaKind::WithCommits;
  two_deleted.deleted = 2;
  two_deleted.newer_than_index = 2;
  EXPECT_EQ(local_delta_block(two_deleted, std::nullopt, true),
            "Local delta detected: 2 deleted files. Local files are the freshest source of truth; "
            "read from disk before relying on prewarmed search or project-map context. Refresh "
            "the current exact checkout with `project(action=\"index\")`, or wait for the managed "
            "sync bridge's next background refresh; keep hosted MCP configured.");
  // A folder the registry does not hold (never indexed, or forgotten) is
  // one the bridge never refreshes: the advice names only the index call.
  EXPECT_EQ(local_delta_block(two_deleted, std::nullopt, false),
            "Local delta detected: 2 deleted files. Local files are the freshest source of truth; "
            "read from disk before relying on prewarmed search or project-map context. Refresh "
            "the current exact checkout with `project(action=\"index\")`; keep hosted MCP "
            "configured.");

  // Shows the order of the summary, the singular for a count of 1 and the plural above it. The
  // started refresh replaces the advice to index by hand.
  LocalDelta mixed;
  mixed.kind = LocalDeltaKind::WithCommits;
  mixed.modified = 1;
  mixed.other = 3;
  mixed.untracked = 2;
  mixed.commits = 1;
  EXPECT_EQ(local_delta_block(mixed, AutoIndexReason::LocalChanges, false),
            "Local delta detected: 1 modified file, 2 untracked files, 3 other local changes, 1 "
            "local commit newer than index. Local files are the freshest source of truth; read "
            "from disk before relying on prewarmed search or project-map context. Index refresh "
            "started in the background.");

  // Nothing here is newer than the index and no commits are counted, so the block ends by saying
  // that the index may already hold these contents.
  LocalDelta quiet;
  quiet.kind = LocalDeltaKind::StatusOnly;
  quiet.renamed = 1;
  const auto text = local_delta_block(quiet, AutoIndexReason::Stale, true);
  // Stops the test before the optional is dereferenced below.
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("Local delta detected: 1 renamed file. "));
  EXPECT_TRUE(text->ends_with(" The backend index may already include these local contents, "
                              "but local disk remains authoritative."));
  // A delta of kind None gives no block at all rather than one with an empty summary.
  EXPECT_EQ(local_delta_block(LocalDelta{}, std::nullopt, true), std::nullopt);
}

TEST(ProjectMapLine, ByStatus) {
  // Each view holds the status, a stale flag, the generation time and an error text. The stale
  // flag outweighs "ready", a missing time reads "unknown", and a failure without an error text
  // gives no line. Status names match exactly, so "Ready" and the unlisted "queued" give no line
  // either.
  const std::vector<std::pair<AgentMapView, std::optional<std::string>>> cases = {
      {{"ready", false, "2026-01-01T00:00:00Z", std::nullopt},
       "Project map is ready (generated 2026-01-01T00:00:00Z). Initial context and search route "
       "hints can use it."},
      {{"ready", false, std::nullopt, std::nullopt},
       "Project map is ready (generated unknown). Initial context and search route hints can "
       "use it."},
      {{"ready", true, std::nullopt, std::nullopt},
       "Project map is stale; a refresh will run in the background on the next context/search "
       "touch."},
      {{"stale", false, std::nullopt, std::nullopt},
       "Project map is stale; a refresh will run in the background on the next context/search "
       "touch."},
      {{"failed", false, std::nullopt, "boom"}, "Project map refresh failed: boom"},
      {{"failed", false, std::nullopt, std::nullopt}, std::nullopt},
      {{"building", false, std::nullopt, std::nullopt},
       "Project map refresh is currently building."},
      {{"unavailable", false, std::nullopt, std::nullopt},
       "Project map is not generated yet; background generation has started. Try again shortly."},
      {{"Ready", false, std::nullopt, std::nullopt}, std::nullopt},
      {{"queued", false, std::nullopt, std::nullopt}, std::nullopt},
  };
  for (const auto& [map, expected] : cases) EXPECT_EQ(project_map_line(map), expected) << map.status;
}

}  // namespace
}  // namespace qx::tools::testing
