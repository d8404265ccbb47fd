// Runs answered before start-up: which command lines and environments get a
// quick answer, and that a quick answer is exactly what the full start
// would have printed.
#include "mcp-server/quick_answer.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "executable.hpp"
#include "mcp-server/cli.hpp"
#include "mcp-server/cli_grammar.hpp"
#include "mcp-server/dispatch.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/hook_runner.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::server {
namespace {

using testing::clean_env;
using testing::EnvChanges;
using testing::Outcome;
using testing::run_executable;

// argv and envp as the loader hands them over.
struct QuickInvocation {
  // Only what follows the program name; answer() puts the name in front.
  std::vector<std::string> args;
  // Whole NAME=value entries, passed on as written, so that odd ones can be tried too.
  std::vector<std::string> env;

  // Builds the two null-terminated pointer arrays and asks quick_answer. The pointers lead into
  // this object's strings, so it has to live through the call. The count leaves out the
  // terminator: {"hook", "stop"} makes four pointers and an argc of 3.
  std::optional<QuickAnswer> answer() const {
    std::vector<const char*> argv{"quorvelantrix-mcp"};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    std::vector<const char*> envp;
    for (const auto& e : env) envp.push_back(e.c_str());
    envp.push_back(nullptr);
    return quick_answer(static_cast<int>(argv.size() - 1), argv.data(), envp.data());
  }
};

// None of these entries keeps a run off the quick path, so a refusal in a test that uses them
// comes from the arguments or from an entry the test added.
const std::vector<std::string> kQuickTestEnv = {"HOME=/home/someone", "PATH=/usr/bin:/bin",
                                                "QUORVELANTRIX_API_KEY=key",
                                                "QUORVELANTRIX_API_URL=http://127.0.0.1:9"};

// Compares whole names against the list that the quick path publishes. The two tests that gather
// names from the settings reader and from the grammar rely on it.
bool left_alone_by_quick_hooks(std::string_view name) {
  return std::find(kVariablesAQuickHookLeavesAlone.begin(), kVariablesAQuickHookLeavesAlone.end(),
                   name) != kVariablesAQuickHookLeavesAlone.end();
}

TEST(QuickAnswer, VersionIsTheParsersLine) {
  for (const char* flag : {"--version", "-V"}) {
    const auto answer = QuickInvocation{{flag}, kQuickTestEnv}.answer();
    ASSERT_TRUE(answer) << flag;
    EXPECT_EQ(answer->run, QuickRun::Version);
    EXPECT_EQ(answer->out, std::string(kProgramName) + " " + std::string(kVersion) + "\n");
  }
  // The parser stops at the flag, so what follows it changes nothing.
  EXPECT_TRUE((QuickInvocation{{"--version", "hook", "--no-such-option"}, kQuickTestEnv}.answer()));
  // A flag after a command, or another first argument, is the parser's.
  EXPECT_FALSE((QuickInvocation{{"hook", "--version"}, kQuickTestEnv}.answer()));
  // Only the first argument is looked at for the flag; here that is -v.
  EXPECT_FALSE((QuickInvocation{{"-v", "--version"}, kQuickTestEnv}.answer()));
  // With a value attached the word is no longer the flag itself.
  EXPECT_FALSE((QuickInvocation{{"--version=1"}, kQuickTestEnv}.answer()));
  EXPECT_FALSE((QuickInvocation{{"--help"}, kQuickTestEnv}.answer()));
}

TEST(QuickAnswer, VersionLeavesTheWorkerCountToTheFullStart) {
  // The variable's presence decides, not its value: a zero and an empty count are both left to the
  // full start, which may have to refuse them.
  EXPECT_FALSE((QuickInvocation{{"--version"}, {"QUORVELANTRIX_WORKER_THREADS=0"}}.answer()));
  EXPECT_FALSE((QuickInvocation{{"--version"}, {"QUORVELANTRIX_WORKER_THREADS="}}.answer()));
  // The log filter and the limits are read after the line is printed.
  EXPECT_TRUE((QuickInvocation{{"--version"}, {"SPDLOG_LEVEL=debug"}}.answer()));
  EXPECT_TRUE((QuickInvocation{{"--version"}, {"QUORVELANTRIX_MAX_REQUEST_BYTES=x"}}.answer()));
  // A name that only begins like the variable is another variable.
  EXPECT_TRUE((QuickInvocation{{"--version"}, {"QUORVELANTRIX_WORKER_THREADS_X=0"}}.answer()));
  // One letter short of the variable's name, so a comparison that stops at the shorter length
  // would wrongly match.
  EXPECT_TRUE((QuickInvocation{{"--version"}, {"QUORVELANTRIX_WORKER_THREAD=0"}}.answer()));
}

TEST(QuickAnswer, HooksThatAnswerNothingGetTheEmptyLine) {
  // Taken from the hooks' own formatter, so the quick answer is held to the line the full run
  // would write.
  const auto empty = hooks::hook_output_line(hooks::HookOutput{});
  ASSERT_TRUE(empty);
  for (const char* name :
       {"config-change", "cwd-changed", "file-changed", "worktree-create", "elicitation",
        "auto-rules", "on-web", "on-read", "on-bash", "on-task"}) {
    ASSERT_TRUE(hooks::answers_nothing(name)) << name;
    // The exact managed marker, plain words and an empty argument all keep the quick answer. Once
    // a plain word has followed the name, a dash no longer matters: "HEAD", "--x" stays quick,
    // while "--help" straight after the name does not.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"hook", name},
          std::vector<std::string>{"hook", name, std::string(kManagedHookMarker)},
          std::vector<std::string>{"hook", name, "HEAD", "--x"},
          std::vector<std::string>{"hook", name, ""}}) {
      const auto answer = QuickInvocation{args, kQuickTestEnv}.answer();
      ASSERT_TRUE(answer) << name << " with " << args.size() << " arguments";
      EXPECT_EQ(answer->run, QuickRun::EmptyHook);
      EXPECT_EQ(answer->out, *empty);
    }
  }
}

TEST(QuickAnswer, OtherHooksAndCommandLinesNeedTheWholeProgram) {
  // Hooks with work to do, and names the runner does not know.
  for (const char* name : {"stop", "session-start", "pre-tool-use", "media-aware",
                           "git-post-commit", "Config-Change", "config-change ", "", "-h"}) {
    // Names must match to the letter: "Config-Change" and "config-change " with a trailing blank
    // are unknown.
    EXPECT_FALSE(hooks::answers_nothing(name)) << name;
    EXPECT_FALSE((QuickInvocation{{"hook", name}, kQuickTestEnv}.answer())) << name;
  }
  // Options after the name are read as options: help, the global switches.
  for (const char* option :
       {"--help", "-h", "-v", "--verbose", "-q", "--", "-", "--quorvelantrix-managed-hook=v2"}) {
    // The last option looks like the managed marker but is not equal to it, so it is treated as
    // any other option.
    EXPECT_FALSE((QuickInvocation{{"hook", "config-change", option}, kQuickTestEnv}.answer()))
        << option;
  }
  // A global switch in front is enough to leave the run to the parser, even though the hook itself
  // answers nothing.
  EXPECT_FALSE((QuickInvocation{{"-v", "hook", "config-change"}, kQuickTestEnv}.answer()));
  EXPECT_FALSE((QuickInvocation{{"--account-mode", "team", "hook", "config-change"}, kQuickTestEnv}
                    .answer()));
  EXPECT_FALSE((QuickInvocation{{"hook"}, kQuickTestEnv}.answer()));
  EXPECT_FALSE((QuickInvocation{{}, kQuickTestEnv}.answer()));
  // With a count of zero nothing may be read through argv or envp, as both are null here.
  EXPECT_FALSE(quick_answer(0, nullptr, nullptr));
  const char* no_program[] = {nullptr};
  EXPECT_FALSE(quick_answer(0, no_program, nullptr));
}

TEST(QuickAnswer, HooksLeaveVariablesThatCouldSpeakToTheFullStart) {
  for (std::string_view name : kVariablesAQuickHookLeavesAlone) {
    // An empty, a plausible and a malformed value are treated alike, so the quick path need not
    // know which values lead to a warning.
    for (const char* value : {"", "1", "not a number"}) {
      std::vector<std::string> env = kQuickTestEnv;
      env.push_back(std::string(name) + "=" + value);
      EXPECT_FALSE((QuickInvocation{{"hook", "config-change"}, env}.answer()))
          << name << "=" << value;
    }
  }
  // Entries without a value do not confuse the scan.
  EXPECT_TRUE((QuickInvocation{{"hook", "config-change"}, {"ODD", "=", ""}}.answer()));
  EXPECT_TRUE((QuickInvocation{{"hook", "config-change"}, {}}.answer()));
}

// Every variable whose value the settings reader warns about must keep a
// hook off the quick path, or the quick answer would drop the warning.
TEST(QuickAnswer, EverySettingThatWarnsIsLeftToTheFullStart) {
  // A first pass answers each lookup with nothing and notes the name asked for, so the test
  // follows the reader when settings are added. The settings it returns are of no interest.
  std::set<std::string> read;
  (void)types::read_settings([&](std::string_view name) -> std::optional<std::string> {
    read.insert(std::string(name));
    return std::nullopt;
  });
  // Without a good number of names the loops that follow would pass while checking next to
  // nothing.
  ASSERT_GT(read.size(), 20u);
  std::set<std::string> warning;
  for (const std::string& name : read) {
    // Covers empty, blank, non-numeric, negative, zero, fractional, too large for 64 bits, and a
    // byte that is not valid UTF-8.
    for (const char* value : {"", " ", "x", "-1", "0", "1.5", "99999999999999999999999", "\xff"}) {
      const types::Settings s =
          types::read_settings([&](std::string_view asked) -> std::optional<std::string> {
            // Only the name under test has a value, so a warning is put down to that name.
            if (asked == name) return std::string(value);
            return std::nullopt;
          });
      if (!s.warnings.empty()) warning.insert(name);
    }
  }
  // Guards the samples: if they stopped causing warnings, the last loop would have nothing to
  // check.
  EXPECT_GE(warning.size(), 6u);
  for (const std::string& name : warning) EXPECT_TRUE(left_alone_by_quick_hooks(name)) << name;
}

// The same for the command line's environment fallbacks of a hook run: a
// value the parser refuses ends the run with status 2.
TEST(QuickAnswer, EveryFallbackOfAHookRunIsLeftToTheFullStart) {
  const cli::Grammar& g = cli::grammar();
  std::vector<std::string_view> fallbacks;
  // Global options count as well, because they are parsed on a hook run too. An empty env means
  // that the option has no fallback.
  for (const auto& o : g.globals) {
    if (!o.env.empty()) fallbacks.push_back(o.env);
  }
  const auto hook = std::find_if(g.commands.begin(), g.commands.end(),
                                 [](const cli::CommandDef& c) { return c.name == "hook"; });
  // The iterator is dereferenced next, so the test has to stop if the command is not found.
  ASSERT_NE(hook, g.commands.end());
  for (const auto& o : hook->options) {
    if (!o.env.empty()) fallbacks.push_back(o.env);
  }
  EXPECT_FALSE(fallbacks.empty());
  for (std::string_view name : fallbacks) EXPECT_TRUE(left_alone_by_quick_hooks(name)) << name;
}

// The quick runs against the full start, made to run by a variable that is
// left alone but changes nothing here.
TEST(QuickAnswerProcess, QuickAndFullRunsPrintTheSame) {
  // Standard error is compared too, since a dropped warning would show only there.
  const auto same = [](const Outcome& quick, const Outcome& full, const std::string& what) {
    EXPECT_EQ(quick.status, full.status) << what;
    EXPECT_EQ(quick.out, full.out) << what;
    EXPECT_EQ(quick.err, full.err) << what;
  };
  for (const char* flag : {"--version", "-V"}) {
    const Outcome quick = run_executable({flag}, clean_env());
    // Setting the variable at all forces the full start, and 2 is a count it accepts, so the
    // results can be equal.
    same(quick, run_executable({flag}, clean_env({{"QUORVELANTRIX_WORKER_THREADS", "2"}})), flag);
    EXPECT_EQ(quick.status, 0);
  }
  for (const char* name : {"config-change", "on-bash", "elicitation-result"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"hook", name},
          std::vector<std::string>{"hook", name, std::string(kManagedHookMarker)},
          std::vector<std::string>{"hook", name, "a", "--help"}}) {
      const Outcome quick = run_executable(args, clean_env(), "{\"session_id\":\"s\"}");
      // The level forces the full start, but "warn" must add no line to standard error, or the
      // comparison would fail.
      const Outcome full =
          run_executable(args, clean_env({{"SPDLOG_LEVEL", "warn"}}), "{\"session_id\":\"s\"}");
      same(quick, full, name);
      // Two runs that are wrong in the same way would pass the comparison, so the text is pinned
      // as well.
      EXPECT_EQ(quick.out, "{}\n") << name;
      EXPECT_EQ(quick.status, 0) << name;
    }
  }
}

TEST(QuickAnswerProcess, VariablesLeftAloneStillSpeak) {
  // A malformed limit costs only a warning: the hook still answers and the status stays 0.
  const Outcome limit = run_executable({"hook", "config-change"},
                                       clean_env({{"QUORVELANTRIX_HOOK_STDIN_QUIET_MS", "soon"}}));
  EXPECT_EQ(limit.status, 0);
  EXPECT_EQ(limit.out, "{}\n");
  EXPECT_NE(limit.err.find("QUORVELANTRIX_HOOK_STDIN_QUIET_MS is not a positive whole number"),
            std::string::npos)
      << limit.err;

  // A refused mode ends the run before the answer, with status 2 and nothing on standard output.
  const Outcome mode = run_executable({"hook", "config-change"},
                                      clean_env({{"QUORVELANTRIX_ACCOUNT_MODE", "Team"}}));
  EXPECT_EQ(mode.status, 2);
  EXPECT_EQ(mode.out, "");
  EXPECT_NE(mode.err.find("invalid value 'Team'"), std::string::npos) << mode.err;

  const Outcome debug =
      run_executable({"hook", "config-change"}, clean_env({{"SPDLOG_LEVEL", "debug"}}));
  EXPECT_EQ(debug.out, "{}\n");
  EXPECT_NE(debug.err.find("hook config-change"), std::string::npos) << debug.err;

  // A bad worker count stops both kinds of quick run with status 1 and no output, which is why
  // even --version has to give way to it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"hook", "on-read"}}) {
    const Outcome workers =
        run_executable(args, clean_env({{"QUORVELANTRIX_WORKER_THREADS", "none"}}));
    EXPECT_EQ(workers.status, 1) << args.back();
    EXPECT_EQ(workers.out, "");
    EXPECT_NE(workers.err.find("QUORVELANTRIX_WORKER_THREADS"), std::string::npos) << workers.err;
  }
}

// Standard output gone: the version line is dropped silently, a hook's
// failed answer is reported by the full run.
TEST(QuickAnswerProcess, AClosedReaderIsHandledAsByTheFullRun) {
  // Runs the executable with standard output on a pipe nobody reads, and collects its standard
  // error and status. The read end is closed before the fork, so no process holds it and a write
  // fails at once instead of landing in the pipe's buffer.
  const auto run_into_closed_pipe = [](const std::vector<std::string>& args,
                                       const EnvChanges& changes) {
    int err_pipe[2];
    int out_pipe[2];
    EXPECT_EQ(::pipe(err_pipe), 0);
    EXPECT_EQ(::pipe(out_pipe), 0);
    ::close(out_pipe[0]);
    // Built before the fork, which keeps the allocations out of the child.
    testing::ExecVectors vectors(args, changes);
    const pid_t pid = ::fork();
    // The child leaves through _exit if the exec fails, so the test program's exit handlers and
    // buffered output do not run twice; 127 marks that case.
    if (pid == 0) {
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
      ::execve(QX_EXECUTABLE, vectors.argv(), vectors.envp());
      ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    Outcome o;
    char buf[4096];
    // Standard error is drained before the wait, or a child with much to say could block on a full
    // pipe. The read reaches its end only because the parent has closed its own copy of the write
    // end.
    ssize_t n = 0;
    while ((n = ::read(err_pipe[0], buf, sizeof buf)) > 0) o.err.append(buf, n);
    ::close(err_pipe[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // Death by a signal becomes 128 plus its number: a run killed by SIGPIPE would give 128 + 13 =
    // 141, not the 0 or 1 expected here.
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return o;
  };
  const Outcome version = run_into_closed_pipe({"--version"}, clean_env());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");

  const Outcome quick = run_into_closed_pipe({"hook", "config-change"}, clean_env());
  const Outcome full =
      run_into_closed_pipe({"hook", "config-change"}, clean_env({{"SPDLOG_LEVEL", "warn"}}));
  // The status is pinned and also compared, so both paths must report the lost answer as a
  // failure.
  EXPECT_EQ(quick.status, 1);
  EXPECT_EQ(quick.status, full.status);
  EXPECT_EQ(quick.err, full.err);
  EXPECT_NE(quick.err.find("Hook error: failed to write the hook answer"), std::string::npos)
      << quick.err;
}

}  // namespace
}  // namespace qx::server
