// The managed block in a checkout's git hooks: installed beside the user's
// own hook, refreshed in place, taken out again so that the user gets back
// exactly what was there, and run by git itself under /bin/sh.
#include "mcp-server/setup/hooks/git_hooks.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-session/git_fixture.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using ::qx::testing::read_file;
using ::qx::testing::write_file;

// Held as std::string so that the expected texts below can be joined with +.
const std::string kGitBegin(kManagedGitHookBegin);
const std::string kGitEnd(kManagedGitHookEnd);
constexpr std::string_view kGitHookFiles[] = {"post-commit", "pre-push", "post-checkout",
                                              "post-merge"};

// The expected block of post-commit, post-checkout and post-merge; pre-push has a different one,
// because its handler needs the hook's input. `quoted` must already be in double quotes and
// escaped, since it goes into the text as it is. With hook "post-commit" the handler's words
// become `hook git-post-commit "$@"`.
std::string git_standard_block(const std::string& quoted, const std::string& hook) {
  // The status of the user's last command is saved first, because the next command would overwrite
  // `$?`. The handler runs in the background with its input and output on /dev/null, so git
  // neither waits for it nor shows what it prints, and the closing `exit` hands the saved status
  // back to git.
  return kGitBegin + "\nquorvelantrix_previous_status=$?\n( " + quoted + " hook git-" + hook +
         " \"$@\" </dev/null >/dev/null 2>&1 & ) || true\nexit "
         "\"$quorvelantrix_previous_status\"\n" +
         kGitEnd + "\n";
}

// The permission bits with setuid, setgid and sticky, without the file type. A missing file gives
// 0, so a comparison with 0755 fails by itself and the caller needs no separate check that the
// hook exists.
unsigned git_hook_mode(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Gives each test a temporary root with a home of its own, settings that name that home, and a
// fixed program path. Git's global and system configuration are switched off in the process's
// environment, so a developer's own core.hooksPath cannot change where the hooks land.
class GitHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    // The code under test runs git on the snapshot's search path, with this
    // process's environment.
    settings_.emplace(std::map<std::string, std::string>{{"HOME", home_.string()},
                                                         {"PATH", "/usr/local/bin:/usr/bin:/bin"}});
    // The installed block names the running program. A fixed path lets the tests compare whole
    // hook files; nothing has to exist there as long as a test only compares text and lets no hook
    // run.
    set_running_executable_for_tests(fs::path("/opt/q/quorvelantrix-mcp"));
  }
  void TearDown() override {
    // A test can leave while still planning, through a failed ASSERT or because it ends in a dry
    // run. Without this the next test's installs would plan and write nothing.
    end_dry_run();
    reset_running_executable_for_tests();
    settings_.reset();
  }

  std::string git(const fs::path& cwd, const std::vector<std::string>& args) {
    return ::qx::testing::run_git(cwd, home_, args);
  }
  // The empty first commit gives the repository a HEAD, which `git worktree add` needs in order to
  // have something to check out.
  fs::path make_repo(const std::string& name) {
    const fs::path repo = root_ / name;
    fs::create_directories(repo);
    git(repo, {"init", "-q"});
    git(repo, {"commit", "-q", "--allow-empty", "-m", "init"});
    return repo;
  }
  static std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    // With an error code, a folder that does not exist gives an empty list instead of an
    // exception. The checks that a refused install wrote nothing rely on this, as the hooks folder
    // may not have been made.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path());
    // A directory iterator promises no order, and the callers compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The hooks folder without git's own samples.
  static std::vector<std::string> hook_names(const fs::path& hooks) {
    std::vector<std::string> out;
    for (const fs::path& file : files_in(hooks)) {
      // Only the last extension counts: "pre-push.sample" is dropped, while
      // "post-commit.quorvelantrix.bak" ends in ".bak" and stays. A check on these names therefore
      // also notices a backup left behind.
      if (file.extension() != ".sample") out.push_back(file.filename().string());
    }
    return out;
  }

  ::qx::testing::TempFolder folder_{"qx-git-hooks"};
  // Members are initialised in the order they are declared, so folder_ has to stand before root_,
  // and root_ before home_.
  const fs::path root_ = folder_.path();
  const fs::path home_ = root_ / "home";
  ::qx::testing::EnvironmentChange no_global_{"GIT_CONFIG_GLOBAL", "/dev/null"};
  ::qx::testing::EnvironmentChange no_system_{"GIT_CONFIG_NOSYSTEM", "1"};
  // Optional, so that SetUp can build it once the home folder exists and TearDown can end it
  // before the temporary folder goes.
  std::optional<::qx::testing::ScopedSettings> settings_;
};

TEST_F(GitHooks, AFreshCheckoutGetsFourShellHooksThatGoAgainWhole) {
  const fs::path repo = make_repo("fresh");
  const fs::path hooks = repo / ".git/hooks";
  ASSERT_TRUE(install_git_hooks(repo));
  const std::string quoted = "\"/opt/q/quorvelantrix-mcp\"";
  EXPECT_EQ(read_file(hooks / "post-commit"),
            "#!/bin/sh\n" + git_standard_block(quoted, "post-commit"));
  EXPECT_EQ(read_file(hooks / "post-merge"),
            "#!/bin/sh\n" + git_standard_block(quoted, "post-merge"));
  // Git passes the refs being pushed on the hook's standard input. The block reads them with `cat`
  // before it starts the background job and pipes them to the handler, where the other hooks get
  // /dev/null.
  EXPECT_EQ(read_file(hooks / "pre-push"),
            "#!/bin/sh\n" + kGitBegin +
                "\nquorvelantrix_previous_status=$?\nquorvelantrix_refs=\"$(cat)\"\n"
                "( printf '%s' \"$quorvelantrix_refs\" | " +
                quoted +
                " hook git-pre-push \"$@\" >/dev/null 2>&1 & ) || true\n"
                "exit \"$quorvelantrix_previous_status\"\n" +
                kGitEnd + "\n");
  // Git skips a hook that is not executable, so the mode matters as much as the text.
  for (std::string_view name : kGitHookFiles) EXPECT_EQ(git_hook_mode(hooks / name), 0755u) << name;

  // A second run finds every block current: no byte and no backup more.
  std::map<std::string, std::string> before;
  for (std::string_view name : kGitHookFiles) before[std::string(name)] = read_file(hooks / name);
  ASSERT_TRUE(install_git_hooks(repo));
  for (std::string_view name : kGitHookFiles) {
    EXPECT_EQ(read_file(hooks / name), before[std::string(name)]) << name;
  }
  // The list is sorted by files_in and would show any ".quorvelantrix.bak" beside the four hooks.
  EXPECT_EQ(hook_names(hooks),
            (std::vector<std::string>{"post-checkout", "post-commit", "post-merge", "pre-push"}));

  ASSERT_TRUE(remove_managed_git_hooks(repo));
  // With the block gone only "#!/bin/sh" is left in each file, which counts as no hook of the
  // user's, so the files are deleted rather than left as empty scripts.
  EXPECT_TRUE(hook_names(hooks).empty());
  EXPECT_TRUE(post_commit_hook_is_managed(repo) == false);
}

TEST_F(GitHooks, TheUsersHookComesBackByteForByte) {
  const fs::path repo = make_repo("user");
  const fs::path hook = repo / ".git/hooks/post-commit";
  // The missing final newline and the mode 0700 both differ from what an install leaves, so only a
  // true restore can pass the checks at the end.
  write_file(hook, "echo mine", 0700);
  ASSERT_TRUE(install_git_hooks(repo));
  const std::string installed = read_file(hook);
  EXPECT_EQ(installed,
            "echo mine\n\n" + git_standard_block("\"/opt/q/quorvelantrix-mcp\"", "post-commit"));
  EXPECT_EQ(read_file(repo / ".git/hooks/post-commit.quorvelantrix.bak"), "echo mine");
  EXPECT_EQ(git_hook_mode(hook), 0755u);
  EXPECT_TRUE(post_commit_hook_is_managed(repo));

  // A refresh after the program moved replaces the block in place.
  set_running_executable_for_tests(fs::path("/new/place/quorvelantrix-mcp"));
  ASSERT_TRUE(install_git_hooks(repo));
  EXPECT_EQ(
      read_file(hook),
      "echo mine\n\n" + git_standard_block("\"/new/place/quorvelantrix-mcp\"", "post-commit"));

  ASSERT_TRUE(remove_managed_git_hooks(repo));
  // Taking the block out alone would leave "echo mine\n\n", with the separator the install added.
  // The exact bytes and the old mode show that the backup was put back, and the list of names
  // below shows that it was used up.
  EXPECT_EQ(read_file(hook), "echo mine");
  EXPECT_EQ(git_hook_mode(hook), 0700u);
  EXPECT_EQ(hook_names(repo / ".git/hooks"), std::vector<std::string>{"post-commit"});
}

TEST_F(GitHooks, ABlockAmongTheUsersLinesIsRefreshedAndStrippedInPlace) {
  const fs::path repo = make_repo("edited");
  const fs::path hook = repo / ".git/hooks/post-merge";
  const std::string head = "#!/bin/bash\necho before\n";
  const std::string tail = "echo after\n";
  // The opening delimiter ends in "\r\n" and is still recognised. Everything between the
  // delimiters belongs to the block, so the typed line is lost in the refresh while head and tail
  // stay.
  write_file(hook, head + kGitBegin + "\r\nsomething the user typed\n" + kGitEnd + "\n" + tail,
             0755);
  ASSERT_TRUE(install_git_hooks(repo));
  EXPECT_EQ(read_file(hook),
            head + git_standard_block("\"/opt/q/quorvelantrix-mcp\"", "post-merge") + tail);

  // The user keeps editing after installation: removal only takes the
  // block, and the backup of the earlier text stays for the user.
  const fs::path commit_hook = repo / ".git/hooks/post-commit";
  write_file(commit_hook, "echo mine\n", 0755);
  ASSERT_TRUE(install_git_hooks(repo));
  // The line goes in front of the installed text, so what remains without the block no longer
  // matches the backup.
  write_file(commit_hook, "echo changed\n" + read_file(commit_hook), 0755);
  ASSERT_TRUE(remove_managed_git_hooks(repo));
  // Restoring the backup here would drop "echo changed". The block is cut out instead, and the
  // blank line put before it at installation stays, hence the two newlines at the end.
  EXPECT_EQ(read_file(commit_hook), "echo changed\necho mine\n\n");
  EXPECT_EQ(read_file(repo / ".git/hooks/post-commit.quorvelantrix.bak"), "echo mine\n");
  EXPECT_EQ(read_file(hook), head + tail);
}

TEST_F(GitHooks, MalformedDelimitersLeaveTheHookAlone) {
  const fs::path repo = make_repo("bad");
  const fs::path hook = repo / ".git/hooks/post-commit";
  // The first text opens a block and does not close it; the second opens two and closes one. In
  // neither is it clear which lines are the user's, so install and removal both refuse.
  for (const std::string& text :
       {"#!/bin/sh\n" + kGitBegin + "\nx\n",
        "#!/bin/sh\n" + kGitBegin + "\n" + kGitBegin + "\n" + kGitEnd + "\n"}) {
    write_file(hook, text, 0755);
    auto installed = install_git_hooks(repo);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), kMalformedGitHookBlock);
    auto removed = remove_managed_git_hooks(repo);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), kMalformedGitHookBlock);
    // Read after both calls, so this one check covers the refused install and the refused removal.
    EXPECT_EQ(read_file(hook), text);
  }
  // A delimiter with a trailing space is the user's line, not ours.
  const std::string spaced = "#!/bin/sh\n" + kGitBegin + " \n";
  write_file(hook, spaced, 0755);
  ASSERT_TRUE(install_git_hooks(repo));
  // The line with the space counts as ordinary text, so a fresh block is appended after it. The
  // text already ends in a newline, and one more makes the blank line between them.
  EXPECT_TRUE(read_file(hook).starts_with(spaced + "\n" + kGitBegin + "\n"));
}

TEST_F(GitHooks, OnlyShellHooksAreAppendedTo) {
  struct Case {
    std::string text;
    bool shell;
  };
  // Text without a "#!" line counts as shell, the empty text included. Otherwise the interpreter's
  // file name decides, looked for behind `env`, its -S option and assignments such as LC_ALL=C.
  // The whole name must match, so "/bin/shell" is refused, as is a line that names no interpreter.
  const Case cases[] = {
      {"", true},
      {"echo no interpreter line\n", true},
      {"#!/bin/sh\n", true},
      {"#!/bin/bash -e\r\necho\r\n", true},
      {"#! /usr/bin/env bash\n", true},
      {"#!/usr/bin/env -S LC_ALL=C zsh -f\n", true},
      {"#!/bin/dash", true},
      {"#!/usr/bin/ksh\n", true},
      {"#!/usr/bin/env python3\nprint('hi')\n", false},
      {"#!/usr/bin/node\n", false},
      {"#!/usr/bin/fish\n", false},
      {"#!/bin/shell\n", false},
      {"#!\n", false},
      {"#!/usr/bin/env\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(git_hook_is_shell_script(c.text), c.shell) << c.text;

  // The refusal names the hook, leaves it as it is and ends the run before
  // any hook is written, the one before it included.
  const fs::path repo = make_repo("python");
  const fs::path hooks = repo / ".git/hooks";
  const std::string python = "#!/usr/bin/env python3\nprint('pushing')\n";
  write_file(hooks / "pre-push", python, 0755);
  auto installed = install_git_hooks(repo);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Refusing to add the Quorvelantrix block to " +
                                   (hooks / "pre-push").string() +
                                   " because it is not a shell script");
  EXPECT_EQ(read_file(hooks / "pre-push"), python);
  EXPECT_FALSE(post_commit_hook_is_managed(repo));
  EXPECT_EQ(hook_names(hooks), std::vector<std::string>{"pre-push"});
  EXPECT_FALSE(fs::exists(hooks / "pre-push.quorvelantrix.bak"));
}

TEST_F(GitHooks, TextHelpers) {
  // The text is filled up with newlines until it ends in two, then the block follows: "x" gets
  // two, "x\n" one and "x\n\n" none. The empty text gets two as well.
  EXPECT_EQ(append_managed_git_hook_block("", "B\n"), "\n\nB\n");
  EXPECT_EQ(append_managed_git_hook_block("x", "B\n"), "x\n\nB\n");
  EXPECT_EQ(append_managed_git_hook_block("x\n", "B\n"), "x\n\nB\n");
  EXPECT_EQ(append_managed_git_hook_block("x\n\n", "B\n"), "x\n\nB\n");
  // Blank space around a single "#!" line does not count as content. In the list after this one a
  // second "#!" line does, since only the first can name an interpreter.
  for (std::string_view only : {"", " \n\n", "#!/bin/sh\n", "  #!/bin/bash  \n\n"}) {
    EXPECT_TRUE(git_hook_is_only_shebang(only)) << only;
  }
  for (std::string_view more : {"echo", "#!/bin/sh\necho\n", "#!/bin/sh\n#!/bin/sh\n"}) {
    EXPECT_FALSE(git_hook_is_only_shebang(more)) << more;
  }
  // The cut runs from the opening delimiter through the newline after the closing one, so "a\n"
  // and "c" meet without an empty line between them.
  auto stripped = strip_managed_git_hook_block("a\n" + kGitBegin + "\nb\n" + kGitEnd + "\nc");
  ASSERT_TRUE(stripped);
  EXPECT_EQ(*stripped, "a\nc");
}

// A backup that carries an older block of ours is not the user's hook: when
// nothing of the user's is left on either side, both go.
TEST_F(GitHooks, ABackupHoldingOnlyOurBlockGoesWithTheHook) {
  const fs::path repo = make_repo("stale-backup");
  const fs::path hooks = repo / ".git/hooks";
  // The path differs from the fixture's, so the install has a stale block to refresh and does not
  // find the hook current.
  const std::string old_block = git_standard_block("\"/old/quorvelantrix-mcp\"", "post-commit");
  write_file(hooks / "post-commit.quorvelantrix.bak", "#!/bin/sh\n" + old_block, 0755);
  write_file(hooks / "post-commit", "#!/bin/sh\n" + old_block, 0755);
  ASSERT_TRUE(install_git_hooks(repo));
  ASSERT_TRUE(remove_managed_git_hooks(repo));
  // Backups are among these names, so an empty list shows that both the hook and its backup went.
  EXPECT_TRUE(hook_names(hooks).empty());
}

TEST_F(GitHooks, HooksFolderFollowsWorktreesAndHooksPath) {
  const fs::path repo = make_repo("main");
  const fs::path linked = root_ / "linked";
  git(repo, {"worktree", "add", "-q", linked.string()});
  ASSERT_TRUE(install_git_hooks(linked));
  // A linked worktree shares its main checkout's hooks.
  EXPECT_TRUE(fs::exists(repo / ".git/hooks/post-commit"));
  // Git does not look for hooks in a worktree's private folder, so a hook written there would not
  // run.
  EXPECT_FALSE(fs::exists(repo / ".git/worktrees/linked/hooks"));
  // Removal through the linked worktree reaches the same shared folder, so it takes the hooks from
  // the main checkout too.
  ASSERT_TRUE(remove_managed_git_hooks(linked));
  EXPECT_FALSE(fs::exists(repo / ".git/hooks/post-commit"));

  // A relative core.hooksPath is the checkout's, whatever the current folder.
  git(repo, {"config", "core.hooksPath", "tools/hooks"});
  ASSERT_TRUE(install_git_hooks(repo));
  EXPECT_TRUE(post_commit_hook_is_managed(repo));
  EXPECT_EQ(hook_names(repo / "tools/hooks").size(), 4u);
  EXPECT_FALSE(fs::exists(repo / ".git/hooks/post-commit"));

  // A folder outside the checkout is every repository's that names it:
  // written only when the caller says so.
  git(repo, {"config", "core.hooksPath", "~/shared-hooks"});
  EXPECT_EQ(resolve_git_hooks_dir(repo), home_ / "shared-hooks");
  // The second path begins with the checkout's own path and leaves it through "..", so a plain
  // comparison of prefixes would take it for a folder inside.
  for (const std::string& shared :
       {std::string("~/shared-hooks"), (root_ / "main/../elsewhere").string()}) {
    SCOPED_TRACE(shared);
    git(repo, {"config", "core.hooksPath", shared});
    // The refusal prints the resolved folder, not the configured text, so the expected message is
    // built from the same value.
    const fs::path folder = *resolve_git_hooks_dir(repo);
    auto refused = install_git_hooks(repo);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Refusing to install git hooks into " + folder.string() +
                  ": core.hooksPath names a folder outside the repository " + repo.string() +
                  ", which other repositories may share. Run `quorvelantrix-mcp git-hooks "
                  "--allow-shared-hooks-path` to install there anyway.");
    EXPECT_TRUE(hook_names(folder).empty());
    ASSERT_TRUE(install_git_hooks(repo, {.allow_shared_hooks_path = true}));
    EXPECT_EQ(hook_names(folder).size(), 4u);
  }

  fs::create_directories(root_ / "plain");
  auto outside = install_git_hooks(root_ / "plain");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "could not resolve git hooks dir for " + (root_ / "plain").string());
  // Without a repository there is nothing to take out, so removal succeeds where install reports
  // an error.
  EXPECT_TRUE(remove_managed_git_hooks(root_ / "plain"));
}

// Whatever stands in the way of one hook, no hook is written: all four are
// read and judged first.
TEST_F(GitHooks, OneHookThatCannotTakeTheBlockStopsTheRunBeforeAnyWrite) {
  const fs::path outside = root_ / "outside-hook";
  write_file(outside, "#!/bin/sh\necho shared\n", 0755);
  // `arrange` puts the obstacle at the hook's path, and "{}" in `error_start` stands for that
  // path.
  struct Case {
    std::string name;
    std::string hook;
    std::function<void(const fs::path&)> arrange;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"a fifo", "pre-push",
       [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "Could not read {} before writing"},
      {"a folder", "post-merge", [](const fs::path& path) { fs::create_directories(path); },
       "Could not read {} before writing"},
      {"a link out of home and checkout", "post-checkout",
       [&](const fs::path& path) { fs::create_symlink(outside, path); },
       "Refusing to write through the symbolic link {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A repository for each case, so that an obstacle from an earlier one cannot cause the
    // refusal.
    const fs::path repo = make_repo("judged-" + c.hook);
    const fs::path hooks = repo / ".git/hooks";
    const fs::path path = hooks / c.hook;
    // Opening a fifo to read normally blocks until a writer comes, so an installer that opened the
    // path without looking at its type would hang here.
    c.arrange(path);
    auto refused = install_git_hooks(repo);
    ASSERT_FALSE(refused);
    // Puts the path where "{}" stands; the 2 skips the braces. Only the start of the error is
    // compared, so text after it may vary.
    const std::string start = c.error_start.substr(0, c.error_start.find("{}")) + path.string() +
                              c.error_start.substr(c.error_start.find("{}") + 2);
    EXPECT_TRUE(refused.error().starts_with(start)) << refused.error();
    // The obstacle is the only name left: no other hook was written and no backup was made.
    EXPECT_EQ(hook_names(hooks), std::vector<std::string>{c.hook});
  }
  EXPECT_EQ(read_file(outside), "#!/bin/sh\necho shared\n");
  EXPECT_FALSE(fs::exists(root_ / "outside-hook.quorvelantrix.bak"));
}

TEST_F(GitHooks, ADryRunOnlyPlansAndNamesTheManagedCopy) {
  const fs::path repo = make_repo("dry");
  const fs::path hooks = repo / ".git/hooks";
  write_file(hooks / "post-commit", "echo mine\n", 0755);
  set_dry_run_mode(true);
  ASSERT_TRUE(install_git_hooks(repo));
  const auto plan = take_dry_run_changes();
  // The user's hook, the backup a run keeps of it, and three new hooks.
  ASSERT_EQ(plan.size(), 5u);
  // The plan lists the change to the hook before the backup made for it, and the checks by index
  // depend on that order.
  EXPECT_EQ(plan[0].path, (hooks / "post-commit").string());
  EXPECT_EQ(plan[0].kind, PlannedChangeKind::Modify);
  EXPECT_EQ(plan[1].path, (hooks / "post-commit.quorvelantrix.bak").string());
  EXPECT_EQ(plan[1].kind, PlannedChangeKind::Create);
  EXPECT_EQ(hook_names(hooks), std::vector<std::string>{"post-commit"});
  EXPECT_EQ(read_file(hooks / "post-commit"), "echo mine\n");
  // Planning has to end here, or the install below would write nothing and the planned removal
  // would find no hooks to remove.
  end_dry_run();

  ASSERT_TRUE(install_git_hooks(repo));
  set_dry_run_mode(true);
  ASSERT_TRUE(remove_managed_git_hooks(repo));
  const auto removal = take_dry_run_changes();
  // post-commit's backup restore is a write and a delete; three deletions.
  EXPECT_EQ(removal.size(), 5u);
  // The four hooks and post-commit's backup are still there, because the removal was only planned.
  EXPECT_EQ(hook_names(hooks).size(), 5u);
}

TEST_F(GitHooks, ExecutablePathsAreEscapedForTheShell) {
  // The folder name holds the four characters that keep a meaning inside the shell's double
  // quotes: the quote, the dollar sign, the backtick and the backslash. The quotes alone take care
  // of the space.
  set_running_executable_for_tests(fs::path("/opt/a \"b\" $c `d` \\e/quorvelantrix-mcp"));
  const fs::path repo = make_repo("escape");
  ASSERT_TRUE(install_git_hooks(repo));
  EXPECT_NE(read_file(repo / ".git/hooks/post-commit")
                .find("( \"/opt/a \\\"b\\\" \\$c \\`d\\` \\\\e/quorvelantrix-mcp\" hook"),
            std::string::npos);
}

// Git runs the hooks it finds; the block must start our handler with the
// hook's arguments and input, in the background, and keep the user's exit
// status.
class GitHooksRun : public GitHooks {
 protected:
  // A stand-in for the program that records its arguments and input, in a
  // folder whose name needs every escape.
  fs::path make_stub() {
    const fs::path stub = root_ / "bin \"q\" $x `y`" / "quorvelantrix-mcp";
    // A record is the arguments, each followed by "|", then the input in angle brackets. It is
    // written to a ".tmp" file and renamed when complete, so a reader does not pick up half a
    // record, and `$$` gives each run a file of its own.
    write_file(stub,
               "#!/bin/sh\n"
               "out=\"$(dirname \"$0\")/calls\"\n"
               "input=\"$(cat)\"\n"
               "printf '%s|' \"$@\" >> \"$out.$$.tmp\"\n"
               "printf '<%s>\\n' \"$input\" >> \"$out.$$.tmp\"\n"
               "mv \"$out.$$.tmp\" \"$out.$$\"\n",
               0755);
    return stub;
  }
  // Every record the stub wrote, waiting for `count` of them.
  static std::vector<std::string> records(const fs::path& folder, std::size_t count) {
    std::vector<std::string> out;
    // The handler runs in the background and may finish after git has returned. Up to 600 looks,
    // 50 ms apart, allow about 30 seconds; after that whatever was found is returned, so callers
    // have to check the size.
    for (int i = 0; i < 600 && out.size() < count; ++i) {
      // Each look reads the folder afresh, so a record seen before must not be counted twice.
      out.clear();
      for (const fs::path& file : files_in(folder)) {
        if (file.filename().string().starts_with("calls.") && file.extension() != ".tmp") {
          out.push_back(read_file(file));
        }
      }
      if (out.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The file names carry process ids, which say nothing dependable about order, so the records
    // are sorted by their text.
    std::sort(out.begin(), out.end());
    return out;
  }
  // For runs whose exit status and error output the test needs. The identity is given with -c
  // because no configuration supplies one; these options must stand before the subcommand, so
  // callers add theirs afterwards.
  types::Command git_in(const fs::path& repo) {
    types::Command command("git");
    command.cwd(repo.string())
        .env("HOME", home_.string())
        .env("GIT_CONFIG_NOSYSTEM", "1")
        .env("GIT_CONFIG_GLOBAL", "/dev/null")
        .args({"-c", "user.name=t", "-c", "user.email=t@example.com"});
    return command;
  }
};

TEST_F(GitHooksRun, CommitAndPushStartTheHandlerAndKeepTheUsersStatus) {
  const fs::path stub = make_stub();
  // Must come before the install, which writes this path into the hooks.
  set_running_executable_for_tests(stub);
  // Its first commit is made before the hooks are installed, so it leaves no record.
  const fs::path repo = make_repo("run");
  const fs::path remote = root_ / "remote.git";
  git(root_, {"init", "-q", "--bare", remote.string()});
  // The user's pre-push refuses every push; ours must not change that.
  write_file(repo / ".git/hooks/pre-push", "#!/bin/sh\necho checking >&2\nfalse\n", 0755);
  ASSERT_TRUE(install_git_hooks(repo));

  auto commit = git_in(repo);
  commit.args({"commit", "-q", "--allow-empty", "-m", "second"});
  auto committed = types::run_process(commit, types::Deadline::after(std::chrono::seconds(60)));
  ASSERT_TRUE(committed && committed->success()) << (committed ? committed->err : "");
  auto first = records(stub.parent_path(), 1);
  ASSERT_EQ(first.size(), 1u);
  // Git gives post-commit no arguments and the block gives the handler /dev/null, so nothing
  // follows the hook's name and the input is empty.
  EXPECT_EQ(first[0], "hook|git-post-commit|<>\n");

  auto push = git_in(repo);
  push.args({"push", "-q", remote.string(), "main"});
  auto pushed = types::run_process(push, types::Deadline::after(std::chrono::seconds(60)));
  ASSERT_TRUE(pushed);
  // The user's `false` leaves status 1. The block saves it, starts the handler and exits with it,
  // so git gives up the push although the handler was started.
  EXPECT_FALSE(pushed->success());
  EXPECT_NE(pushed->err.find("checking"), std::string::npos);
  auto both = records(stub.parent_path(), 2);
  ASSERT_EQ(both.size(), 2u);
  // Takes the 40 digits of the commit id and leaves out the newline after them.
  const std::string head = git(repo, {"rev-parse", "HEAD"}).substr(0, 40);
  const std::string pushed_record = both[0].starts_with("hook|git-pre-push") ? both[0] : both[1];
  // The remote is given as a path, so git passes that path both as its name and as its location.
  // The input line holds the local ref and id, then the remote ref and id; the forty zeros mean
  // that the remote has no such branch yet.
  EXPECT_EQ(pushed_record, "hook|git-pre-push|" + remote.string() + "|" + remote.string() +
                               "|<refs/heads/main " + head + " refs/heads/main " +
                               std::string(40, '0') + ">\n");

  // Without the user's refusal the push goes through.
  ASSERT_TRUE(remove_managed_git_hooks(repo));
  EXPECT_EQ(read_file(repo / ".git/hooks/pre-push"), "#!/bin/sh\necho checking >&2\nfalse\n");
  // A hook with only its "#!" line ends with status 0, so the block now hands success back to git.
  write_file(repo / ".git/hooks/pre-push", "#!/bin/sh\n", 0755);
  ASSERT_TRUE(install_git_hooks(repo));
  auto again = git_in(repo);
  again.args({"push", "-q", remote.string(), "main"});
  auto pushed_again = types::run_process(again, types::Deadline::after(std::chrono::seconds(60)));
  ASSERT_TRUE(pushed_again && pushed_again->success()) << (pushed_again ? pushed_again->err : "");
  // One record from the commit, one from the refused push and one from this push.
  EXPECT_EQ(records(stub.parent_path(), 3).size(), 3u);
}

}  // namespace
}  // namespace qx::server::setup
