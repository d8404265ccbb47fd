/*
 * Runs real programs through `run_process` and `spawn_detached` and checks what comes back:
 * status, captured streams, error kinds, and how a run ends. Most cases build a `Command` from a
 * small shell script, pass it through `run_ok`, and compare the `ProcessOutput`; cases that expect
 * an error or need a stop token call the runner directly. Effects that outlive a call, such as an
 * orphaned grandchild or a detached child's file, are polled with `eventually`, since nothing
 * signals their completion. Several tests change state the whole process shares (environment,
 * `SIGCHLD` handling) or the thread's signal mask, and undo it before they end so that later tests
 * start clean.
 */
#include "mcp-types/process/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/settings_scope.hpp"

namespace qx::types {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    // `mkdtemp` replaces the six X characters in place, so the pattern has to be a writable string
    // and not a literal.
    std::string pattern = (fs::temp_directory_path() / "qx-process-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Arguments added after the script become `$0`, `$1` and so on inside it, so a caller that wants
// `$1` must first pass a filler for `$0`.
Command shell(std::string script) { return Command("/bin/sh").args({"-c"}).arg(std::move(script)); }

// A run that cannot start is recorded as a failure but does not end the test: the caller gets a
// default `ProcessOutput` and goes on to its own checks. The long default deadline keeps a hung
// child from blocking the suite forever.
ProcessOutput run_ok(const Command& c, Deadline d = Deadline::after(60s)) {
  auto r = run_process(c, d);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : ProcessOutput{};
}

// A process that is gone or a zombie no longer runs.
bool still_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // The program name sits in parentheses and may itself hold blanks or parentheses, so the last
  // `)` is the one to look for. In `42 (a) b) Z 1` the state letter is two characters after it:
  // `Z`, a zombie.
  auto close = text.rfind(')');
  return close == std::string::npos || text.substr(close + 2, 1) != "Z";
}

bool eventually(auto condition, std::chrono::milliseconds limit = 5s) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the limit, so a condition that came true during the final sleep still
  // counts.
  return condition();
}

TEST(Process, ExitStatusSignalsAndStreamsAreReported) {
  struct Case {
    const char* script;
    std::optional<int> code;
    std::optional<int> signal;
    const char* status_text;
    const char* out;
    const char* err;
  };
  // Exactly one of `code` and `signal` is filled in each row: a child killed by a signal has no
  // exit code. That is also why `c.code == 0` is false for the signal rows, as an empty optional
  // never equals 0.
  const std::vector<Case> cases = {
      {"exit 0", 0, {}, "exit status: 0", "", ""},
      {"printf out; printf err >&2; exit 3", 3, {}, "exit status: 3", "out", "err"},
      {"echo partial; kill -TERM $$", {}, 15, "signal: 15 (SIGTERM)", "partial\n", ""},
      {"kill -KILL $$", {}, 9, "signal: 9 (SIGKILL)", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = run_ok(shell(c.script));
    EXPECT_EQ(r.status.code, c.code);
    EXPECT_EQ(r.status.signal, c.signal);
    EXPECT_EQ(r.status.text(), c.status_text);
    EXPECT_EQ(r.success(), c.code == 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(r.timed_out || r.stopped);
  }
}

TEST(Process, AMissingProgramIsToldApartFromOtherFailures) {
  TempDir dir;
  fs::path not_executable = dir.path() / "script.sh";
  // The temporary stream closes at the end of this statement, so the script is fully written
  // before its mode is set. Mode 0644 has no execute bit, which is what makes the start fail with
  // a permission error.
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  ::chmod(not_executable.c_str(), 0644);

  struct Case {
    Command command;
    ProcessErrorKind kind;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {Command("qx-no-such-program-4711").arg("secret-argument"), ProcessErrorKind::NotFound,
       "cannot start qx-no-such-program-4711: program not found"},
      {Command("/nonexistent/folder/tool"), ProcessErrorKind::NotFound, "program not found"},
      {Command(not_executable.string()), ProcessErrorKind::PermissionDenied, "Permission denied"},
      // A missing working folder is not a missing program.
      {Command("/bin/true").cwd((dir.path() / "gone").string()), ProcessErrorKind::Failed,
       "working directory"},
      {Command("/bin/true").cwd(not_executable.string()), ProcessErrorKind::Failed,
       "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.program());
    auto r = run_process(c.command);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_THAT(r.error().message, HasSubstr(c.message_part));
    // An error may name the program but not its arguments, which can carry secrets. The first row
    // passes such an argument; the others hold trivially.
    EXPECT_THAT(r.error().message, Not(HasSubstr("secret-argument")));
    // A detached start has to sort the same failures into the same kinds.
    auto d = spawn_detached(c.command);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().kind, c.kind);
  }
}

TEST(Process, MegabytesOnBothStreamsAreCapturedWithoutStalling) {
  // 8 << 20 is 8388608, the count given to `head`. That is far more than a pipe holds, and both
  // writers run at once: a runner that read one stream to its end before the other would leave a
  // writer blocked, and `wait` would not return.
  constexpr std::size_t kBytes = 8 << 20;
  auto r = run_ok(shell(
      "head -c 8388608 /dev/zero | tr '\\0' o & head -c 8388608 /dev/zero | tr '\\0' e >&2; wait"));
  EXPECT_TRUE(r.success());
  ASSERT_EQ(r.out.size(), kBytes);
  ASSERT_EQ(r.err.size(), kBytes);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), 'o'), static_cast<long>(kBytes));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), 'e'), static_cast<long>(kBytes));
}

TEST(Process, AnOutputLimitKeepsTheFirstBytesOfEachStreamAndLetsTheChildFinish) {
  // The limit counts per stream: 1000 of the 8388608 bytes on stdout are kept, while stderr's 8
  // bytes fit whole. `done` is printed only after `wait`, so seeing it shows the excess was still
  // drained and the child was not cut off.
  auto r = run_ok(
      shell("head -c 8388608 /dev/zero | tr '\\0' o & printf abc >&2; wait; echo done >&2")
          .output_limit(1000));
  EXPECT_TRUE(r.success());
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.out, std::string(1000, 'o'));
  EXPECT_EQ(r.err, "abcdone\n");

  // Output of exactly the limit, 5 bytes of 5, is complete and must not be marked truncated.
  auto small = run_ok(shell("printf 12345").output_limit(5));
  EXPECT_EQ(small.out, "12345");
  EXPECT_FALSE(small.truncated);
}

TEST(Process, InputIsTheNullDeviceUnlessBytesAreGiven) {
  EXPECT_EQ(run_ok(shell("readlink /proc/self/fd/0")).out, "/dev/null\n");

  // cat writes back while it is still being fed: both sides must move.
  std::string input;
  // Numbered lines make each part of the input distinct, so a lost, repeated or reordered chunk
  // changes the result.
  for (int i = 0; input.size() < (4u << 20); ++i) input += "line " + std::to_string(i) + "\n";
  auto echoed = run_ok(Command("cat").stdin_bytes(input));
  EXPECT_TRUE(echoed.success());
  // Compared with `==` inside `EXPECT_TRUE` so that a mismatch prints a size and not megabytes of
  // text.
  EXPECT_TRUE(echoed.out == input) << "got " << echoed.out.size() << " bytes";

  auto empty = run_ok(Command("cat").stdin_bytes(""));
  EXPECT_TRUE(empty.success());
  EXPECT_EQ(empty.out, "");
}

TEST(Process, AChildThatIgnoresItsInputDoesNotHurtUs) {
  // Writing to a child that has exited raises SIGPIPE, which would end this
  // test process unless the runner keeps it away.
  auto r = run_ok(Command("/bin/true").stdin_bytes(std::string(8 << 20, 'x')));
  EXPECT_TRUE(r.success());
  sigset_t pending;
  sigpending(&pending);
  // Had the runner merely blocked `SIGPIPE` and left it pending, it could strike later, once
  // unblocked.
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(Process, OutputStreamsCanBeDiscarded) {
  auto r = run_ok(shell("echo to-out; echo to-err >&2").stdout_mode(OutputMode::Null));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "to-err\n");
  auto both = run_ok(shell("echo to-out; echo to-err >&2")
                         .stdout_mode(OutputMode::Null)
                         .stderr_mode(OutputMode::Null));
  EXPECT_TRUE(both.success());
  EXPECT_EQ(both.out + both.err, "");
}

TEST(Process, TheDeadlineKillsTheChildAndWhatItStarted) {
  auto started = Clock::now();
  // `echo $!` reports the pid of the background `sleep`, and `wait` keeps the shell alive until
  // the deadline. The 10 s bound below lies well under the 30 s sleep, so passing it means the
  // kill ended the run.
  auto r = run_ok(shell("sleep 30 & echo $!; wait"), Deadline::after(300ms));
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.stopped);
  EXPECT_FALSE(r.success());
  EXPECT_EQ(r.status.signal, SIGKILL);
  ASSERT_FALSE(r.out.empty());
  pid_t grandchild = std::stoi(r.out);
  // The grandchild is not ours to wait for, so its end is read from `/proc`; a zombie counts as
  // ended, since reaping it is up to its new parent.
  EXPECT_TRUE(eventually([&] { return !still_running(grandchild); }));
}

TEST(Process, AStopRequestEndsTheRun) {
  std::stop_source source;
  // Declared after `source`, so the thread is joined before the object it refers to is destroyed.
  std::jthread requester([&] {
    std::this_thread::sleep_for(100ms);
    source.request_stop();
  });
  auto started = Clock::now();
  auto r = run_process(Command("sleep").arg("30"), Deadline::never(), source.get_token());
  ASSERT_TRUE(r.ok());
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_TRUE(r->stopped);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->status.signal, SIGKILL);

  // A stop requested before the start is still reported as a result with `stopped` set, not as an
  // error.
  std::stop_source already;
  already.request_stop();
  auto early = run_process(Command("sleep").arg("30"), Deadline::never(), already.get_token());
  ASSERT_TRUE(early.ok());
  EXPECT_TRUE(early->stopped);
}

TEST(Process, TheRunEndsWhenTheChildExitsEvenIfADescendantHoldsThePipes) {
  auto started = Clock::now();
  // The background `sleep` inherits the write ends of both pipes, so end-of-file would not come
  // for 30 s. The run has to end on the shell's exit, yet still deliver what was written before
  // it.
  auto r = run_ok(shell("sleep 30 & echo $!; echo done >&2"));
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.err, "done\n");
  ASSERT_FALSE(r.out.empty());
  ::kill(std::stoi(r.out), SIGKILL);
}

TEST(Process, TheChildStartsWithNoBlockedSignals) {
  sigset_t term, previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // A blocked signal stays blocked across fork and exec. If the child inherited this mask, its
  // `SIGTERM` would stay pending and the script would reach `exit 0`.
  pthread_sigmask(SIG_BLOCK, &term, &previous);
  auto r = run_ok(shell("kill -TERM $$; exit 0"));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(r.status.signal, SIGTERM);
}

TEST(Process, AStatusReapedElsewhereIsUnknownNotSuccess) {
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  // With `SIGCHLD` ignored the kernel reaps children itself, so a wait for one finds no status to
  // collect.
  sigaction(SIGCHLD, &ignore, &previous);
  auto r = run_process(shell("exit 0"), Deadline::after(20s));
  // Put back before the assertions, because a failing `ASSERT` returns from the test at once.
  sigaction(SIGCHLD, &previous, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->timed_out);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->status.text(), "unknown status");
}

// Splits the output of `env` into a set, so the order of variables does not matter. A value
// holding a newline would show up as several entries.
std::set<std::string> env_seen_by(const Command& c) {
  auto r = run_ok(c);
  std::set<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

TEST(Process, CredentialsStayOutOfTheChildsEnvironmentUnlessKept) {
  for (auto name : credential_variables()) ::setenv(std::string(name).c_str(), "s3cret", 1);
  ::setenv("QX_PROCESS_TEST_KEEP", "kept", 1);
  ::setenv("QX_PROCESS_TEST_DROP", "dropped", 1);
  ::setenv("QX_PROCESS_TEST_OVERRIDE", "old", 1);

  auto seen = env_seen_by(Command("/usr/bin/env")
                         .env_remove("QX_PROCESS_TEST_DROP")
                         .env("QX_PROCESS_TEST_OVERRIDE", "new")
                         .env("QX_PROCESS_TEST_ADDED", "a=b"));
  EXPECT_TRUE(seen.count("QX_PROCESS_TEST_KEEP=kept"));
  EXPECT_TRUE(seen.count("QX_PROCESS_TEST_OVERRIDE=new"));
  EXPECT_TRUE(seen.count("QX_PROCESS_TEST_ADDED=a=b"));
  EXPECT_FALSE(seen.count("QX_PROCESS_TEST_OVERRIDE=old"));
  EXPECT_FALSE(seen.count("QX_PROCESS_TEST_DROP=dropped"));
  // Searching for the value, not the names, also catches a credential passed on under another
  // name.
  for (const auto& line : seen) EXPECT_THAT(line, Not(HasSubstr("s3cret")));

  auto kept = env_seen_by(Command("/usr/bin/env").keep_credentials());
  EXPECT_TRUE(kept.count("QUORVELANTRIX_API_KEY=s3cret"));
  EXPECT_TRUE(kept.count("QUORVELANTRIX_JWT=s3cret"));

  // A credential the caller sets on purpose is passed.
  auto explicit_key = env_seen_by(Command("/usr/bin/env").env("QUORVELANTRIX_API_KEY", "given"));
  EXPECT_TRUE(explicit_key.count("QUORVELANTRIX_API_KEY=given"));

  auto clean = env_seen_by(Command("/usr/bin/env").env_clear().env("ONLY", "1"));
  // Comparing the whole set shows that nothing besides the one variable gets through.
  EXPECT_EQ(clean, std::set<std::string>{"ONLY=1"});

  for (auto name : credential_variables()) ::unsetenv(std::string(name).c_str());
  for (auto name : {"QX_PROCESS_TEST_KEEP", "QX_PROCESS_TEST_DROP", "QX_PROCESS_TEST_OVERRIDE"}) {
    ::unsetenv(name);
  }
}

// The time zone the server pins as it starts is its own: a child is given
// the environment it was given before, without that TZ, and a TZ its
// command sets, or one the user set, as given.
TEST(Process, APinnedTimeZoneStaysOutOfTheChildsEnvironment) {
  if (const char* set = ::getenv("TZ")) GTEST_SKIP() << "TZ is set for this run: " << set;
  pin_time_zone();
  EXPECT_STREQ(::getenv("TZ"), ":/etc/localtime");
  for (const auto& line : env_seen_by(Command("/usr/bin/env"))) {
    EXPECT_FALSE(line.starts_with("TZ=")) << line;
  }
  // The same value as the pinned one, but set by the command: it has to be passed, so the value
  // alone cannot decide what is left out.
  EXPECT_TRUE(env_seen_by(Command("/usr/bin/env").env("TZ", ":/etc/localtime"))
                  .count("TZ=:/etc/localtime"));
  ::setenv("TZ", "Europe/Paris", 1);
  // Pinning again with a zone already set must not hide that zone from the child.
  pin_time_zone();
  EXPECT_TRUE(env_seen_by(Command("/usr/bin/env")).count("TZ=Europe/Paris"));
  ::unsetenv("TZ");
}

TEST(Process, GitRunsInTheGivenWorkingDirectory) {
  TempDir dir;
  // `pwd` may print the path with symbolic links resolved, so the expected path is resolved too.
  std::string here = fs::canonical(dir.path()).string();
  EXPECT_EQ(run_ok(Command("pwd").cwd(here)).out, here + "\n");

  // Uses `run_process` directly because a missing `git` should skip the test, which `run_ok` would
  // record as a failure.
  auto init = run_process(Command("git").args({"init", "-q"}).cwd(here));
  if (!init.ok() && init.error().kind == ProcessErrorKind::NotFound) GTEST_SKIP() << "no git";
  ASSERT_TRUE(init.ok());
  EXPECT_TRUE(init->success()) << init->err;
  auto inside = run_ok(Command("git").args({"rev-parse", "--is-inside-work-tree"}).cwd(here));
  EXPECT_EQ(inside.out, "true\n");
  // No commit yet: the quiet lookup of HEAD fails with status 1.
  auto head = run_ok(Command("git").args({"rev-parse", "--verify", "-q", "HEAD"}).cwd(here));
  EXPECT_FALSE(head.success());
  EXPECT_EQ(head.status.code, 1);
}

// posix_spawnp would take the empty entries as the folder the child moves
// to, where a file of the same name waits; the runner takes PATH's own.
TEST(Process, ABareNameNeverRunsFromTheChildsWorkingFolder) {
  TempDir dir;
  const fs::path work = dir.path() / "work";
  const fs::path bin = dir.path() / "bin";
  const fs::path record = dir.path() / "record";
  // Both folders get a tool of the same name, each appending its own word to the file given as
  // `$1`, so the record tells which one ran.
  for (const auto& [folder, who] : {std::pair{work, "work"}, std::pair{bin, "path"}}) {
    fs::create_directories(folder);
    std::ofstream(folder / "qx-probe-tool") << "#!/bin/sh\necho " << who << " >> \"$1\"\n";
    fs::permissions(folder / "qx-probe-tool", fs::perms::owner_all);
  }
  const Command probe =
      Command("qx-probe-tool").arg(record.string()).cwd(work.string());
  {
    // An empty entry in a search path conventionally means the current folder; here they stand
    // both before and after `bin`.
    const qx::testing::ScopedSearchPath path(":" + bin.string() + "::");
    auto ran = run_ok(probe);
    EXPECT_TRUE(ran.success()) << ran.err;
    ASSERT_TRUE(spawn_detached(probe).ok());
    // Each run appends `path` and a newline, 5 bytes, so 10 bytes means both have written. The
    // word `work` is just as long, so only the content check below tells the two tools apart.
    ASSERT_TRUE(eventually([&] { return fs::exists(record) && fs::file_size(record) == 10; }));
    std::ifstream in(record);
    std::stringstream seen;
    seen << in.rdbuf();
    EXPECT_EQ(seen.str(), "path\npath\n");
  }
  {
    // Found only in the working folder: not found at all.
    const qx::testing::ScopedSearchPath path(":.:" + (dir.path() / "none").string());
    auto r = run_process(probe);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ProcessErrorKind::NotFound);
    EXPECT_EQ(r.error().message, "cannot start qx-probe-tool: program not found");
    auto d = spawn_detached(probe);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().kind, ProcessErrorKind::NotFound);
  }
}

TEST(Process, ADetachedChildRunsInItsOwnSessionAndIsReaped) {
  TempDir dir;
  fs::path marker = dir.path() / "marker";
  // `sh` fills `$0` and the marker path becomes `$1`. The short sleep keeps the child alive while
  // its session is looked up.
  auto pid = spawn_detached(
      shell("echo ignored; sleep 0.3; echo $$ > \"$1\"").arg("sh").arg(marker.string()));
  ASSERT_TRUE(pid.ok()) << pid.error().message;
  // A process whose session id equals its own pid leads that session.
  EXPECT_EQ(::getsid(*pid), *pid);
  // The shell creates the file before `echo` writes to it, so existence alone is not enough.
  ASSERT_TRUE(eventually([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
  std::ifstream in(marker);
  int written = 0;
  in >> written;
  EXPECT_EQ(written, *pid);
  // A zombie keeps its `/proc` entry, so the entry's disappearance shows that the child was reaped
  // and did not merely exit.
  EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(*pid)); }));
}

}  // namespace
}  // namespace qx::types
