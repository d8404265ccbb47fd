// The git side of the version-control hooks: shell command tests, git
// queries on real repositories, the capture switch, the session hint and
// the managed post-commit block.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "mcp-server/hook_handlers/git_common.hpp"
#include "mcp-server/hook_handlers/shell_commands.hpp"
#include "mcp-server/setup/hooks/git_hooks.hpp"
#include "mcp-session/git_fixture.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using qx::testing::GitFixture;
using qx::testing::ScopedSettings;
using qx::testing::TempDir;

TEST(ShellCommands, GitActivityIsFoundPerSimpleCommand) {
  // `git` is the expected activity flag and `commit` the narrower one for commands that can create
  // commits. In the table a true `commit` always comes with a true `git`; push and branch creation
  // set the first alone.
  struct Case {
    const char* command;
    bool git;
    bool commit;
  };
  // Rows worth knowing: the word `git` may stand after other words (`echo git push`), but the
  // first one decides (`git log git commit` is no activity). Separators split even inside quotes,
  // so `echo "a; git push "` counts, while in `sh -c 'git rebase'` the quote sticks to the word
  // and nothing matches. `-C` and `-c` take the next word as their value, so `git -c user.name=x`
  // has no subcommand left.
  const Case cases[] = {
      {"git commit -m msg", true, true},
      {"git status", false, false},
      {"git push --force", true, false},
      {"git -C /repo commit", true, true},
      {"/usr/bin/git --git-dir=.git merge x", true, true},
      {"git -c user.name=x", false, false},
      {"git -c", false, false},
      {"git switch -c feature", true, false},
      {"git checkout -b feature", true, false},
      {"git switch main", false, false},
      {"git checkout main", false, false},
      {"git checkout --b x", false, false},
      {"cd repo && git rebase main", true, true},
      {"make; git push", true, false},
      {"echo git push", true, false},
      {"git log | git commit", true, true},
      {"git log git commit", false, false},
      {"GIT commit", false, false},
      {"git", false, false},
      {"git status || git push\ngit merge x", true, true},
      {"echo \"a; git push \"", true, false},
      {"sh -c 'git rebase'", false, false},
      {"git\u3000commit", true, true},
      {"", false, false},
  };
  for (const Case& c : cases) {
    // One call fills both flags. A line with several commands reports what any of them does, as in
    // `git status || git push` followed by a merge.
    const GitCommandFlags flags = split_shell_command(c.command);
    EXPECT_EQ(flags.git_activity, c.git) << c.command;
    EXPECT_EQ(flags.commit_activity, c.commit) << c.command;
  }
}

TEST(ShellCommands, DangerousFragmentsMatchAsLowerCaseSubstrings) {
  // The text is matched, not parsed: `shutdownd` counts because it contains a listed word, while a
  // second space in `rm  -rf` or the order `-fr` is enough for no match.
  const std::pair<const char*, bool> cases[] = {
      {"sudo RM -RF /tmp/x", true},       {"dd if=/dev/zero of=disk.img", true},
      {"mkfs.ext4 /dev/sdb1", true},      {"systemctl start shutdownd", true},
      {"git Reset --HARD HEAD~1", true},  {"rm -r -f dir", false},
      {"rm  -rf x", false},               {"rm -fr x", false},
      {"", false},                        {"REBOOT", true},
  };
  for (const auto& [command, dangerous] : cases) {
    EXPECT_EQ(is_dangerous_command(command), dangerous) << command;
  }
}

// Adds nothing to the fixture; it gives these tests their own suite name with make_repo, git and
// the temporary folder at hand.
class GitQueries : public GitFixture {};

TEST_F(GitQueries, HeadSummaryCountsTextAndBinaryFiles) {
  const fs::path repo = make_repo("r");
  TempDir::write(repo / "a.txt", "one\ntwo\nthree\n");
  // The length is given because a plain C string would end at the leading zero byte and leave the
  // file empty. The ten bytes include that zero, which makes git treat the file as binary.
  TempDir::write(repo / "b.bin", std::string("\0\x01\x02 binary", 10));
  git(repo, {"add", "."});
  git(repo, {"commit", "-q", "-m", "  Add files  "});

  const auto summary = read_head_commit(repo.string());
  ASSERT_TRUE(summary);
  // rev-parse adds a newline after the forty digits; substr drops it.
  EXPECT_EQ(summary->hash, git(repo, {"rev-parse", "HEAD"}).substr(0, 40));
  EXPECT_EQ(summary->subject, "Add files");
  EXPECT_EQ(summary->branch, "main");
  ASSERT_TRUE(summary->committed_at);
  EXPECT_TRUE(types::Timestamp::parse_rfc3339(*summary->committed_at)) << *summary->committed_at;
  // Both files are counted, but git reports no line numbers for a binary one, so the three
  // insertions all come from a.txt.
  EXPECT_EQ(summary->files_changed, 2u);
  EXPECT_EQ(summary->insertions, 3);
  EXPECT_EQ(summary->deletions, 0);

  // The question is asked with a trailing `/.` and the answer is still the plain, link-free root.
  EXPECT_EQ(git_toplevel_of((repo / ".").string()), fs::canonical(repo).string());
  git(repo, {"checkout", "-q", "--detach"});
  EXPECT_EQ(git_current_branch(repo.string()), std::nullopt);
  const auto detached = read_head_commit(repo.string());
  // A detached HEAD still yields a summary; just the branch is empty.
  ASSERT_TRUE(detached);
  EXPECT_EQ(detached->branch, std::nullopt);
}

TEST_F(GitQueries, OutsideARepositoryOrWithoutCommitsThereIsNoAnswer) {
  fs::create_directories(dir.path() / "plain");
  EXPECT_EQ(git_toplevel_of((dir.path() / "plain").string()), std::nullopt);
  EXPECT_EQ(read_head_commit((dir.path() / "plain").string()), std::nullopt);
  // A repository that was initialised but has no commit gives the same empty answer as a plain
  // folder, since HEAD points at nothing yet.
  const fs::path empty = dir.path() / "empty";
  fs::create_directories(empty);
  git(empty, {"init", "-q"});
  EXPECT_EQ(read_head_commit(empty.string()), std::nullopt);
}

// A git that hangs is killed at the limit, and nothing of it is left.
TEST_F(GitQueries, AGitPastItsLimitIsKilledAndReaped) {
  const fs::path bin = dir.path() / "bin";
  const fs::path pid_file = dir.path() / "pid";
  // `exec` turns the shell into the sleep, so the number written is that of the process that
  // hangs. Without it the sleep would be a child with another number, and the check below would
  // miss it. The sleep has to last longer than kGitQueryLimit.
  TempDir::write(bin / "git", "#!/bin/sh\necho $$ > '" + pid_file.string() +
                                  "'\nexec sleep 30\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  std::optional<std::string> answer;
  {
    // The inner scope ends the changed search path as soon as the query returns.
    const qx::testing::ScopedSearchPath path(
        qx::testing::ScopedSearchPath::before_current(bin.string()));
    answer = run_git(dir.path().string(), {"status"}, kGitQueryLimit);
  }
  EXPECT_EQ(answer, std::nullopt);

  const pid_t pid = std::stoi(TempDir::read(pid_file));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Signal 0 delivers nothing and just asks whether the process exists. A killed process that
  // nobody has waited for still exists, so the loop ends early only once it has been reaped; ten
  // seconds is the bound.
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(::kill(pid, 0), 0) << "git " << pid << " outlived its limit";
}

TEST_F(GitQueries, CaptureSwitchAndEventFilter) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> env;
    const char* setting;  // the checkout's git_capture member, raw JSON; null: no key
    bool commit;
    bool push;
  };
  // The rows fix the order of precedence: a recognised word in the variable, then the file's
  // `enabled`, then the default variable, then on. The variable is trimmed and compared ignoring
  // case. A list in `events` narrows what is allowed; its names ignore case but are not trimmed,
  // so " push" does not match.
  const Case cases[] = {
      {"nothing configured: on", {}, nullptr, true, true},
      {"variable off beats the file", {{"QUORVELANTRIX_GIT_CAPTURE", " Disabled "}},
       R"({"enabled":true})", false, false},
      {"an unknown word defers to the file", {{"QUORVELANTRIX_GIT_CAPTURE", "maybe"}},
       R"({"enabled":false})", false, false},
      {"variable on beats the file", {{"QUORVELANTRIX_GIT_CAPTURE", "ON"}},
       R"({"enabled":false})", true, true},
      {"a bare bool does not decide; the default does",
       {{"QUORVELANTRIX_GIT_CAPTURE_DEFAULT", "0"}}, "false", false, false},
      {"the default off", {{"QUORVELANTRIX_GIT_CAPTURE_DEFAULT", "off"}}, nullptr, false, false},
      {"events compared ignoring case", {}, R"({"events":["Commit"]})", true, false},
      {"an empty list allows nothing", {}, R"({"enabled":true,"events":[]})", false, false},
      {"events as a text allow all", {}, R"({"events":"commit"})", true, true},
      {"a longer name is no match", {}, R"({"events":["commits"," push"]})", false, false},
  };
  const fs::path repo = make_repo("capture");
  fs::create_directories(repo / "sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both folders are cleared, or a setting from the row before would still decide a row that has
    // none.
    fs::remove_all(repo / ".quorvelantrix");
    fs::remove_all(repo / "sub" / ".quorvelantrix");
    // The nearest file with the key decides; one without it is passed over.
    TempDir::write(repo / "sub" / ".quorvelantrix" / "config.json", R"({"project_id":"x"})");
    // A null setting leaves the root without a config file, which differs from a file whose
    // git_capture has an unusable value.
    if (c.setting != nullptr) {
      TempDir::write(repo / ".quorvelantrix" / "config.json",
                     std::string(R"({"git_capture":)") + c.setting + "}");
    }
    auto env = c.env;
    env["HOME"] = (dir.path() / "home").string();
    // Lives for one row, so the variables of one case do not reach the next.
    const ScopedSettings settings(env);
    // Asked from `sub`, whose own file lacks the key, so a setting at the root is found just by
    // walking up.
    EXPECT_EQ(git_capture_allows(repo / "sub", "commit"), c.commit);
    EXPECT_EQ(git_capture_allows(repo / "sub", "push"), c.push);
  }
}

TEST(GitSessionHint, FileNameIsStableAndTheContentCompact) {
  TempDir dir;
  const ScopedSettings settings({{"HOME", dir.path().string()}});
  const auto a = git_session_hints_path("/repo/app");
  ASSERT_TRUE(a);
  EXPECT_EQ(a, git_session_hints_path("/repo/app"));
  // The name depends on the path's exact text: a final slash gives another file. Writer and reader
  // must therefore spell the repository the same way.
  EXPECT_NE(a, git_session_hints_path("/repo/app/"));
  EXPECT_EQ(a->parent_path(), dir.path() / ".quorvelantrix" / "git-session-hints");
  const std::string name = a->filename().string();
  // Sixteen lower-case hex digits and the five characters of `.json` make 21, so the first
  // character outside the digits is the dot at index 16.
  ASSERT_EQ(name.size(), 21u) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u) << name;
  EXPECT_TRUE(name.ends_with(".json"));

  write_git_session_hint("/repo/app", "s-1", std::nullopt);
  const std::string text = TempDir::read(*a);
  // ordered_json keeps the order of the file, so begin() shows which key was written first. Plain
  // json sorts its keys and would put `agent` first whatever the file says.
  const auto doc = nlohmann::ordered_json::parse(text);
  ASSERT_EQ(doc.size(), 3u);
  EXPECT_EQ(doc.begin().key(), "agent");
  // A missing agent is written as null and still counts among the three members.
  EXPECT_EQ(doc["agent"], nullptr);
  EXPECT_EQ(doc["session_id"], "s-1");
  const std::string ts = doc["ts"];
  EXPECT_TRUE(ts.ends_with("+00:00")) << ts;
  EXPECT_TRUE(types::Timestamp::parse_rfc3339(ts));
  // None of the values holds a space, so one found here would have to come from the formatting.
  EXPECT_EQ(text.find(' '), std::string::npos) << text;

  EXPECT_EQ(render_git_session_hint("s", "claude_code", "2026-01-01T00:00:00+00:00"),
            R"({"agent":"claude_code","session_id":"s","ts":"2026-01-01T00:00:00+00:00"})");
}

TEST(ManagedGitHook, BlockDelimitersMustPairOnce) {
  const std::string begin(kManagedGitHookBegin);
  const std::string end(kManagedGitHookEnd);
  const std::string block = begin + "\nbody\n" + end + "\n";
  using Range = std::optional<std::pair<std::size_t, std::size_t>>;
  const std::string head = "#!/bin/sh\n";
  // The result has two layers: an error for unpaired delimiters, and inside a success an optional
  // range that is empty when there is no block.
  auto ok = parse_managed_git_hook(head + block + "tail\n");
  ASSERT_TRUE(ok);
  // The range is half-open and takes in the newline after the end line. The first line is ten
  // bytes long, so the block starts at 10, and cutting the range would leave the text before and
  // after it whole.
  EXPECT_EQ(*ok, (Range{{head.size(), head.size() + block.size()}}));
  auto crlf = parse_managed_git_hook(begin + "\r\nx\r\n" + end);
  ASSERT_TRUE(crlf);
  // The 5 is `\r\n`, `x` and `\r\n` between the delimiters. The end line counts here without a
  // newline of its own.
  EXPECT_EQ(*crlf, (Range{{0, begin.size() + 5 + end.size()}}));
  auto none = parse_managed_git_hook("#!/bin/sh\necho hi\n");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  // In order: a begin without an end, an end without a begin, two complete blocks, the pair
  // reversed, and a block with a second end.
  for (const std::string& bad :
       {begin + "\n", end + "\n", block + block, end + "\n" + begin + "\n", block + end + "\n"}) {
    auto parsed = parse_managed_git_hook(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(), kMalformedGitHookBlock);
  }
  // Indented delimiters are not delimiters.
  auto indented = parse_managed_git_hook(" " + begin + "\n" + end + " \n");
  // The begin line has a space before it and the end line one after it. Had just one of them been
  // recognised, the result would be the malformed error and not an empty range.
  ASSERT_TRUE(indented);
  EXPECT_EQ(*indented, std::nullopt);
}

TEST_F(GitQueries, PostCommitHookIsManagedOnlyWithOneBlock) {
  const fs::path repo = make_repo("hooks");
  const std::string block =
      std::string(kManagedGitHookBegin) + "\nx\n" + std::string(kManagedGitHookEnd) + "\n";
  // A missing hook file counts as not managed.
  EXPECT_FALSE(post_commit_hook_is_managed(repo));
  TempDir::write(repo / ".git" / "hooks" / "post-commit", "#!/bin/sh\n" + block);
  EXPECT_TRUE(post_commit_hook_is_managed(repo));
  // Two blocks make the parse fail, and that too is answered with false.
  TempDir::write(repo / ".git" / "hooks" / "post-commit", "#!/bin/sh\n" + block + block);
  EXPECT_FALSE(post_commit_hook_is_managed(repo));
  // A configured hooks folder, relative to the checkout, wins.
  git(repo, {"config", "core.hooksPath", "my-hooks"});
  EXPECT_FALSE(post_commit_hook_is_managed(repo));
  // The default folder still holds the doubled block, so the true answer below can only come from
  // the configured folder.
  TempDir::write(repo / "my-hooks" / "post-commit", block);
  EXPECT_TRUE(post_commit_hook_is_managed(repo));
  EXPECT_EQ(resolve_git_hooks_dir(repo), repo / "my-hooks");
  fs::create_directories(dir.path() / "plain");
  // Outside a repository there is no hooks folder to look in, and the answer is a plain false.
  EXPECT_FALSE(post_commit_hook_is_managed(dir.path() / "plain"));
}

}  // namespace
}  // namespace qx::server::hooks
