/*
 * Checks the report of a checkout's recent commits and uncommitted edits at three levels. Real
 * repositories, built with the installed `git`, check the full answer as text and as structured
 * data. Shell scripts named `git`, reached through a replaced search path, then check command
 * lines, the time limit and which executable gets picked. Last, literal strings go straight to the
 * parsers and the text renderer. Commits come from `git log` and the statistics from `git diff`,
 * two separate children, so either half can fail while the other still appears.
 */
#include "mcp-tools/domains/project/recent_changes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/project/views_fixture.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::tools::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ---- real repositories ----

std::string recent_git(const fs::path& repo, std::vector<std::string> args) {
  // Settings passed with -c override the user's Git configuration, so commits work on a machine
  // with no identity set and the author is a fixed text that assertions can compare.
  types::Command command("git");
  command.args({"-c", "user.name=Ann Example", "-c", "user.email=ann@example.com", "-c",
                "commit.gpgsign=false", "-c", "init.defaultBranch=main"});
  // Git accepts -c before the subcommand, so the caller's arguments have to be added second.
  command.args(args).cwd(repo.string());
  auto ran = types::run_process(command, types::Deadline::after(std::chrono::seconds(20)));
  // A failure is recorded but does not stop the test; the caller then gets whatever was printed,
  // or an empty string if the process could not be run.
  EXPECT_TRUE(ran && ran->success()) << (ran ? ran->err : ran.error().message);
  return ran ? ran->out : std::string();
}

void recent_commit(const fs::path& repo,
                   const std::vector<std::pair<std::string, std::string>>& files,
                   const std::string& subject) {
  // Each file is staged by name, so other edits in the folder stay out of the commit.
  for (const auto& [name, text] : files) {
    qx::testing::write_file(repo / name, text);
    recent_git(repo, {"add", name});
  }
  recent_git(repo, {"commit", "-q", "-m", subject});
}

fs::path recent_repo(const fs::path& root) {
  fs::create_directories(root);
  // HEAD names no commit until recent_commit has run once; the test of an empty repository depends
  // on that state.
  recent_git(root, {"init", "-q"});
  return root;
}

RecentChangesRequest recent_request(std::optional<std::string> folder) {
  // The commit limit, `since` and the time limit keep their defaults; tests that need others set
  // them on the returned request.
  RecentChangesRequest request;
  request.folder = std::move(folder);
  return request;
}

TEST(ProjectRecentChanges, FromASubfolderRunsAtTheGitRoot) {
  const qx::testing::TempFolder tmp("qx-recent");
  const fs::path repo = recent_repo(tmp.path() / "repo");
  // Two files in one commit, one of them nested, show that paths are listed relative to the Git
  // root and not to the folder asked about.
  recent_commit(repo, {{"a.txt", "one\ntwo\n"}, {"src/deep/x.cpp", "int x;\n"}}, "first change");
  recent_commit(repo, {{"b.txt", "bee\n"}}, "second change");
  // Git counts a replaced line as one deletion plus one insertion, which is where the 1 and 1 in
  // diff_stat come from.
  qx::testing::write_file(repo / "a.txt", "one\nTWO\n");  // uncommitted
  fs::create_directories(repo / "src" / "deep");

  const auto outcome = recent_changes_outcome(recent_request((repo / "src" / "deep").string()));
  ASSERT_TRUE(outcome.ok()) << views_text(outcome);
  const json value = views_structured(outcome);
  EXPECT_EQ(value["git_root"], repo.string());
  EXPECT_EQ(value["commit_count"], 2);
  // rev-parse ends its output with a newline; taking 40 characters keeps just the hash.
  const std::string head = recent_git(repo, {"rev-parse", "HEAD"}).substr(0, 40);
  const json& latest = value["commits"][0];
  EXPECT_EQ(latest["hash"], head);
  EXPECT_EQ(latest["message"], "second change");
  EXPECT_EQ(latest["author"], "Ann Example");
  EXPECT_EQ(latest["files_changed"], json::array({"b.txt"}));
  EXPECT_EQ(value["commits"][1]["files_changed"], json::array({"a.txt", "src/deep/x.cpp"}));
  // The relative date depends on how long the test has been running, so its ending alone is
  // checked and the text received is reused in the expected first line.
  const std::string date = latest["date"];
  EXPECT_TRUE(date.ends_with(" ago")) << date;
  EXPECT_EQ(value["diff_stat"], (json{{"files_modified", 1},
                                      {"insertions", 1},
                                      {"deletions", 1},
                                      {"summary", "1 file changed, 1 insertion(+), 1 deletion(-)"},
                                      {"files", {"a.txt"}}}));

  const std::string text = views_text(outcome);
  const std::string first_line = "Recent 2 commits in " + repo.string() + ":\n\n  " +
                                 head.substr(0, 7) + " second change \u2014 Ann Example (" + date +
                                 ")\n    b.txt\n";
  EXPECT_TRUE(text.starts_with(first_line)) << text;
  // The older commit's heading is not compared, since its hash was never looked up; its files and
  // the closing diff line are.
  EXPECT_TRUE(
      text.ends_with("    a.txt\n    src/deep/x.cpp\n\nUncommitted changes: 1 file "
                     "changed, 1 insertion(+), 1 deletion(-)\n"))
      << text;
}

TEST(ProjectRecentChanges, ARepositoryWithoutCommits) {
  const qx::testing::TempFolder tmp("qx-recent");
  const fs::path repo = recent_repo(tmp.path() / "empty");
  qx::testing::write_file(repo / "untracked.txt", "x\n");
  // Both Git commands fail here, because HEAD resolves to no commit, yet the outcome is still an
  // answer with an empty list and zero counts.
  const auto outcome = recent_changes_outcome(recent_request(repo.string()));
  // An empty summary leaves out the "Uncommitted changes" line altogether.
  EXPECT_EQ(views_text(outcome), "No recent commits found.");
  EXPECT_EQ(views_structured(outcome), (json{{"commits", json::array()},
                                             {"commit_count", 0},
                                             {"diff_stat",
                                              {{"files_modified", 0},
                                               {"insertions", 0},
                                               {"deletions", 0},
                                               {"summary", ""},
                                               {"files", json::array()}}},
                                             {"git_root", repo.string()}}));
}

TEST(ProjectRecentChanges, FoldersThatDoNotLeadToARepository) {
  const qx::testing::TempFolder tmp("qx-recent");
  const std::string plain = (tmp.path() / "plain" / "sub").string();
  // The folder must exist, so that the refusal is about the upward search finding no repository
  // and not about a missing folder.
  fs::create_directories(plain);
  const auto missing = recent_changes_outcome(recent_request(plain));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(types::to_string(missing.error()),
            "Validation error: No git repository found at or above: " + plain);

  // Without a folder: the working directory, except in the HTTP role.
  struct CurrentDirectory {
    // Initialised before the constructor body runs, so it holds the old directory and not the new
    // one.
    fs::path before = fs::current_path();
    explicit CurrentDirectory(const fs::path& to) { fs::current_path(to); }
    // `moved` is declared after `tmp` and so destroyed first: the process leaves the temporary
    // folder before that object goes away, even when an ASSERT returns early.
    ~CurrentDirectory() { fs::current_path(before); }
  } moved(plain);
  const auto from_cwd = recent_changes_outcome(recent_request(std::nullopt));
  ASSERT_FALSE(from_cwd.ok());
  EXPECT_EQ(types::to_string(from_cwd.error()),
            "Validation error: No git repository found at or above: " + plain);

  ProjectViewsFixture f;
  types::ClientConfig gateway;
  // The process is still inside `plain` at this point, so a fallback to the working directory
  // would give the other message.
  gateway.gateway_mode = true;
  const auto refused = f.run(&run_project_recent_changes, views_input("recent_changes"),
                             ProjectScopeValues{}, gateway);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(types::to_string(refused.error()),
            "Validation error: folder_path (or path) is required for recent_changes. Call "
            "init(...) first or pass path explicitly.");
  EXPECT_EQ(f.fake.request_count(), 0u);
  // The same call outside the HTTP role reads the working directory.
  const auto local =
      f.run(&run_project_recent_changes, views_input("recent_changes"), ProjectScopeValues{});
  ASSERT_FALSE(local.ok());
  EXPECT_EQ(types::to_string(local.error()),
            "Validation error: No git repository found at or above: " + plain);
}

// ---- stub programs named `git` ----

void recent_script(const fs::path& path, const std::string& body) {
  // The file needs its execute bits to be run as a program. Writing to the same path again swaps
  // the stub's behaviour in the middle of a test.
  qx::testing::write_file(path, "#!/bin/sh\n" + body, 0755);
}

TEST(ProjectRecentChanges, CommandLinesAndTheCommitLimit) {
  const qx::testing::TempFolder tmp("qx-recent");
  const fs::path repo = tmp.path() / "repo";
  // An empty `.git` folder is enough for the root to be found, and the stub never looks inside it.
  fs::create_directories(repo / ".git");
  // The stub appends one line per call: its working directory, then each argument in its own
  // brackets. An argument containing spaces can thus be told from several arguments.
  const fs::path calls = tmp.path() / "calls.txt";
  recent_script(tmp.path() / "bin" / "git",
                "echo \"$(pwd) $(printf '[%s]' \"$@\")\" >> '" + calls.string() + "'\n");
  const qx::testing::ScopedSearchPath path((tmp.path() / "bin").string());
  struct Case {
    std::optional<std::int64_t> limit;
    std::optional<std::string> since;
    std::string log_line;
  };
  // Byte 1e opens a record and 1f separates hash, subject, author and relative date, the layout
  // that parse_recent_commits reads back. Ordinary punctuation in a subject therefore cannot split
  // a field.
  const std::string format = "[--format=\x1e%H\x1f%s\x1f%an\x1f%ar]";
  // With no limit given, 10 is used; other values are clamped to 1 through 50, so 0 and -7 become
  // -n1 and 500 becomes -n50. In the last row the quote and `$(echo x)` arrive unchanged inside
  // one argument, which shows that no shell interprets them.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "[log]" + format + "[--name-only][-n10]"},
      {0, std::nullopt, "[log]" + format + "[--name-only][-n1]"},
      {-7, std::nullopt, "[log]" + format + "[--name-only][-n1]"},
      {500, std::nullopt, "[log]" + format + "[--name-only][-n50]"},
      {50, "2 weeks ago' $(echo x)",
       "[log]" + format + "[--name-only][-n50][--since=2 weeks ago' $(echo x)]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log_line);
    // The stub appends, so lines from the previous case would otherwise be counted again.
    fs::remove(calls);
    RecentChangesRequest request = recent_request(repo.string());
    request.limit = c.limit;
    request.since = c.since;
    const auto outcome = recent_changes_outcome(request);
    // The stub prints nothing to standard output, which reads as no commits and no uncommitted
    // changes.
    EXPECT_EQ(views_text(outcome), "No recent commits found.");
    // Two children, each in the Git root; in either order, as they race.
    std::vector<std::string> commands;
    const std::string recorded = qx::testing::read_file(calls);
    for (std::string_view line : types::text_lines(recorded)) commands.emplace_back(line);
    // Both lines share the folder prefix and "[diff]" sorts before "[log]", so the sorted order no
    // longer depends on which child finished first.
    std::sort(commands.begin(), commands.end());
    const std::string at = repo.string() + " ";
    EXPECT_EQ(commands, (std::vector<std::string>{at + "[diff][--stat][HEAD]", at + c.log_line}));
  }
}

TEST(ProjectRecentChanges, AHungGitIsKilledAndCountsAsFailed) {
  const qx::testing::TempFolder tmp("qx-recent");
  const fs::path repo = tmp.path() / "repo";
  fs::create_directories(repo / ".git");
  // The log hangs; the diff answers at once.
  recent_script(tmp.path() / "bin" / "git",
                "if [ \"$1\" = log ]; then exec sleep 30; fi\n"
                "printf ' a.txt | 2 +-\\n 1 file changed, 1 insertion(+), 1 deletion(-)\\n'\n");
  const qx::testing::ScopedSearchPath path((tmp.path() / "bin").string());
  RecentChangesRequest request = recent_request(repo.string());
  request.git_limit = std::chrono::milliseconds(400);
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = recent_changes_outcome(request);
  const auto took = std::chrono::steady_clock::now() - started;
  // The killed log counts as no commits, while the diff that finished keeps its line.
  EXPECT_EQ(views_text(outcome),
            "No recent commits found.\nUncommitted changes: 1 file changed, 1 insertion(+), 1 "
            "deletion(-)\n");
  // Far below the script's 30 seconds, so the child cannot have been waited out.
  EXPECT_LT(took, std::chrono::seconds(5));

  // Both hang: each is killed at the limit, and they wait side by side.
  recent_script(tmp.path() / "bin" / "git", "exec sleep 30\n");
  // `exec` in the stub replaces the shell with the sleeper, so killing the child ends the sleep
  // itself and leaves no grandchild behind.
  request.git_limit = std::chrono::milliseconds(1500);
  const auto again = std::chrono::steady_clock::now();
  const auto both = recent_changes_outcome(request);
  const auto waited = std::chrono::steady_clock::now() - again;
  EXPECT_EQ(views_text(both), "No recent commits found.");
  EXPECT_EQ(views_structured(both)["diff_stat"]["summary"], "");
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  // One after the other, the two limits would add up to at least 3000 ms; staying under 2900 shows
  // that they overlap.
  EXPECT_LT(waited, std::chrono::milliseconds(2900));
}

TEST(ProjectRecentChanges, TheCheckoutsOwnGitNeverRuns) {
  const qx::testing::TempFolder tmp("qx-recent");
  const fs::path repo = recent_repo(tmp.path() / "repo");
  recent_commit(repo, {{"a.txt", "a\n"}}, "real commit");
  // Either planted script would create this file, so its absence shows that neither ran.
  const fs::path ran = tmp.path() / "checkout-git-ran";
  // This copy is what an empty entry or "." would find from inside the checkout; the one under
  // `bin` is what the relative entry "bin" would find.
  recent_script(repo / "git", "touch '" + ran.string() + "'\n");
  fs::create_directories(repo / "bin");
  recent_script(repo / "bin" / "git", "touch '" + ran.string() + "'\n");
  // Read before the search path is replaced, because the installed `git` must still be reachable
  // behind the relative entries.
  const std::string real = types::current_settings().path.value_or("/usr/bin:/bin");
  // An empty entry and relative ones first: a shell would take them against
  // the current folder, the checkout.
  const qx::testing::ScopedSearchPath path("::.:bin:" + real);
  const auto outcome = recent_changes_outcome(recent_request(repo.string()));
  // A real subject shows that the search went on past the skipped entries to the installed
  // program.
  EXPECT_EQ(views_structured(outcome)["commits"][0]["message"], "real commit");
  EXPECT_FALSE(fs::exists(ran));

  // No `git` anywhere on the path: both readings degrade, nothing fails.
  const qx::testing::ScopedSearchPath none((tmp.path() / "nowhere").string());
  const auto without = recent_changes_outcome(recent_request(repo.string()));
  // The repository does have a commit: a program that cannot be found gives the same text as an
  // empty log.
  EXPECT_EQ(views_text(without), "No recent commits found.");
  EXPECT_FALSE(fs::exists(ran));
}

// ---- parsers and texts ----

TEST(ProjectRecentChangesParsing, DiffStatistics) {
  struct Case {
    const char* label;
    std::string output;
    std::uint64_t files_modified, insertions, deletions;
    std::string summary;
    std::vector<std::string> files;
  };
  // Where there is output, its last line becomes the summary, trimmed but otherwise unchanged.
  // Counts are the numbers before their words, in either case. If no file count can be read, the
  // listed names are counted: a, b and c give 3. Insertions and deletions have no such fallback
  // and stay 0. The 20-digit number does not fit 64 bits, and with no names listed its row ends at
  // 0.
  const Case cases[] = {
      {"deletion only",
       " a.txt | 1 -\n 1 file changed, 1 deletion(-)\n",
       1,
       0,
       1,
       "1 file changed, 1 deletion(-)",
       {"a.txt"}},
      {"both, CRLF",
       " a | 3 ++-\r\n b | 1 +\r\n 2 files changed, 3 insertions(+), 1 deletion(-)\r\n",
       2,
       3,
       1,
       "2 files changed, 3 insertions(+), 1 deletion(-)",
       {"a", "b"}},
      {"no number before file: the listed files",
       " a | 1 +\n b | 1 +\n c | 2 +-\n Files changed, "
       "2 insertions(+)\n",
       3,
       2,
       0,
       "Files changed, 2 insertions(+)",
       {"a", "b", "c"}},
      {"a lone sign: the listed files",
       " a | 1 +\n + files changed\n",
       1,
       0,
       0,
       "+ files changed",
       {"a"}},
      {"a leading plus",
       "+4 files changed, +2 insertions(+)\n",
       4,
       2,
       0,
       "+4 files changed, +2 insertions(+)",
       {}},
      {"no summary words", " a | 1 +\nsomething else\n", 1, 0, 0, "something else", {"a"}},
      {"lines without a field skipped",
       "| x\n   |\n bin.png | Bin 0 -> 5 bytes\n 1 file changed\n",
       1,
       0,
       0,
       "1 file changed",
       {"bin.png"}},
      {"upper case words",
       "3 FILES CHANGED, 10 INSERTIONS(+), 4 DELETIONS(-)\n",
       3,
       10,
       4,
       "3 FILES CHANGED, 10 INSERTIONS(+), 4 DELETIONS(-)",
       {}},
      {"a number beyond 64 bits",
       "99999999999999999999 files changed, x insertions\n",
       0,
       0,
       0,
       "99999999999999999999 files changed, x insertions",
       {}},
      {"nothing", "", 0, 0, 0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const DiffStatSummary stat = parse_diff_stat(c.output);
    EXPECT_EQ(stat.files_modified, c.files_modified);
    EXPECT_EQ(stat.insertions, c.insertions);
    EXPECT_EQ(stat.deletions, c.deletions);
    EXPECT_EQ(stat.summary, c.summary);
    EXPECT_EQ(stat.files, c.files);
  }
}

TEST(ProjectRecentChangesParsing, LogRecords) {
  // The literals are split because a \x escape takes in every hex digit after it: written
  // together, "\x1e" and "abc123def" would form one oversized escape.
  const std::string output =
      "\x1e"
      "abc123def\x1f Fix it \x1f"
      "Ann\x1f"
      "2 hours ago\r\n\r\nsrc/a.cpp\r\n  \r\nb.txt\n"
      "\x1e"
      "\x1fno hash\x1f"
      "Bob\x1f"
      "1 day ago\n"
      "\x1e"
      "deadbeef\x1fthree fields only\x1f"
      "Cy\n"
      "\x1e"
      "abc\x1f"
      "bad \xff byte\x1f"
      "D\x1fnow\n";
  const auto commits = parse_recent_commits(output);
  // Four records go in. The one with an empty hash and the one with three fields are dropped
  // without affecting their neighbours.
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].hash, "abc123def");
  EXPECT_EQ(commits[0].subject, "Fix it");
  EXPECT_EQ(commits[0].author, "Ann");
  EXPECT_EQ(commits[0].date, "2 hours ago");
  // Carriage returns are stripped, and the empty and blank lines between names add no entries.
  EXPECT_EQ(commits[0].files, (std::vector<std::string>{"src/a.cpp", "b.txt"}));
  // The byte ff is not valid UTF-8, so it is replaced by U+FFFD, encoded as EF BF BD; the commit
  // itself is kept.
  EXPECT_EQ(commits[1].subject, "bad \xEF\xBF\xBD byte");
  EXPECT_TRUE(commits[1].files.empty());

  // A hash shorter than seven characters is shown whole.
  DiffStatSummary diff;
  // Setting the summary is enough to bring out the uncommitted line; the counts are left at their
  // defaults.
  diff.summary = "1 file changed";
  EXPECT_EQ(recent_changes_text(commits, diff, "/r"),
            "Recent 2 commits in /r:\n\n"
            "  abc123d Fix it \u2014 Ann (2 hours ago)\n    src/a.cpp\n    b.txt\n"
            "  abc bad \xEF\xBF\xBD byte \u2014 D (now)\n"
            "\nUncommitted changes: 1 file changed\n");
  // With no commits the heading and its folder disappear, and the diff line follows without a
  // blank line between.
  EXPECT_EQ(recent_changes_text({}, diff, "/r"),
            "No recent commits found.\nUncommitted changes: 1 file changed\n");
}

TEST(ProjectRecentChangesParsing, FirstPipeFieldWalksLines) {
  // "|lead" and " | c" have nothing before the first pipe and "  " is blank, so all three are
  // skipped. "b" has no pipe and counts whole; "d|e|f" gives its first field.
  const std::vector<std::string_view> lines = {"|lead", "  ", " a | 1", "b", " | c", "d|e|f"};
  // The iterator is advanced by the call itself, past skipped lines as well as the one returned,
  // so repeating the call walks the list until no field is left.
  auto next = lines.cbegin();
  std::vector<std::string> seen;
  while (auto field = first_pipe_field(next, lines.cend())) seen.push_back(*field);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(next, lines.cend());
}

}  // namespace
}  // namespace qx::tools::testing
