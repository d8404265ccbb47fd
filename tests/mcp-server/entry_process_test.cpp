// The executable run as a process: what reaches standard output and standard
// error, and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built executable with `args`; `env` entries override the
// inherited environment (an empty optional removes the variable).
Outcome run(const std::vector<std::string>& args,
            const std::map<std::string, std::optional<std::string>>& env = {},
            const std::string& input = "") {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    if (env.count(key) == 0) env_text.push_back(entry);
  }
  for (const auto& [k, v] : env) {
    if (v) env_text.push_back(k + "=" + *v);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{QX_EXECUTABLE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!input.empty()) {
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  ::close(in[1]);

  Outcome o;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  int open_count = 2;
  while (open_count > 0) {
    ::poll(fds, 2, 10000);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return o;
}

const std::map<std::string, std::optional<std::string>> kClean = {
    {"QUORVELANTRIX_ACCOUNT_MODE", std::nullopt},
    {"SPDLOG_LEVEL", std::nullopt},
    {"QUORVELANTRIX_WORKER_THREADS", std::nullopt},
    {"QUORVELANTRIX_API_KEY", std::nullopt},
};

auto with(std::map<std::string, std::optional<std::string>> extra) {
  auto env = kClean;
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

TEST(Executable, HelpAndVersionGoToStandardOutput) {
  Outcome v = run({"--version"}, kClean);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "quorvelantrix-mcp 1.0.5\n");
  EXPECT_EQ(v.err, "");

  Outcome h = run({"--help"}, kClean);
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("Usage: quorvelantrix-mcp [OPTIONS] [COMMAND]"), std::string::npos);
  EXPECT_EQ(h.err, "");

  for (const char* sub :
       {"setup", "doctor", "about", "http", "verify-key", "hook", "git-hooks", "update-hooks",
        "update-rules", "update-configs", "migrate-remote", "uninstall", "install", "configure",
        "ingest", "index", "connect", "watch", "update", "detect-editors", "exclude",
        "generate-configs"}) {
    Outcome s = run({sub, "--help"}, kClean);
    EXPECT_EQ(s.status, 0) << sub;
    EXPECT_NE(s.out.find(std::string("Usage: quorvelantrix-mcp ") + sub), std::string::npos) << sub;
  }
}

TEST(Executable, RefusedCommandLinesEndWithStatusTwoAndWriteNothingToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    const char* message;
  };
  const Case cases[] = {
      {{"--account-mode", "shared"}, kClean, "invalid value 'shared'"},
      {{"about"}, with({{"QUORVELANTRIX_ACCOUNT_MODE", "Team"}}), "invalid value 'Team'"},
      {{"doctor", "--json", "--support"}, kClean, "cannot be used with"},
      {{"http", "--port", "65536"}, kClean, "--port <PORT>"},
      {{"hook"}, kClean, "<NAME>"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args, c.env);
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
}

TEST(Executable, WorkerCountVariableIsCheckedBeforeAnyCommand) {
  Outcome bad = run({"--version"}, with({{"QUORVELANTRIX_WORKER_THREADS", "0"}}));
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("QUORVELANTRIX_WORKER_THREADS"), std::string::npos);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(run({"--version"}, with({{"QUORVELANTRIX_WORKER_THREADS", "2"}})).status, 0);
}

TEST(Executable, CommandFailuresUseTheirPrefixAndStatus) {
  // Bodies that are not built yet fail under their own prefix.
  Outcome setup = run({"setup", "--yes"}, kClean);
  EXPECT_EQ(setup.status, 1);
  EXPECT_TRUE(setup.err.starts_with("Setup failed: ")) << setup.err;
  EXPECT_EQ(setup.out, "");

  Outcome doctor = run({"doctor"}, kClean);
  EXPECT_EQ(doctor.status, 2);
  EXPECT_TRUE(doctor.err.starts_with("Doctor failed: ")) << doctor.err;

  // Rows that hand their error back to the entry print one "Error: " block.
  Outcome gen = run({"generate-configs"}, kClean);
  EXPECT_EQ(gen.status, 1);
  EXPECT_TRUE(gen.err.starts_with("Error: ")) << gen.err;
  EXPECT_EQ(gen.out, "");
}

TEST(Executable, LoggingFilter) {
  auto debug_line = [](const Outcome& o) { return o.err.find("running command") != std::string::npos; };
  EXPECT_FALSE(debug_line(run({"update"}, kClean)));
  EXPECT_TRUE(debug_line(run({"--verbose", "update"}, kClean)));
  EXPECT_TRUE(debug_line(run({"--verbose", "--quiet", "update"}, kClean)));
  EXPECT_FALSE(debug_line(run({"--quiet", "update"}, kClean)));
  // A valid filter variable wins over the flags; an invalid one is ignored.
  EXPECT_TRUE(debug_line(run({"update"}, with({{"SPDLOG_LEVEL", "debug"}}))));
  EXPECT_FALSE(debug_line(run({"--verbose", "update"}, with({{"SPDLOG_LEVEL", "error"}}))));
  EXPECT_TRUE(debug_line(run({"--verbose", "update"}, with({{"SPDLOG_LEVEL", "noisy"}}))));
  // Logs never reach standard output.
  EXPECT_EQ(run({"--verbose", "update"}, kClean).out, "");
}

TEST(Executable, ClosedStandardOutputDoesNotKillTheProcess) {
  // With SIGPIPE ignored a write to a closed pipe is an error, not a signal.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[1], 1);
    ::execl(QX_EXECUTABLE, QX_EXECUTABLE, "--help", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(p[1]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus));
}

}  // namespace
