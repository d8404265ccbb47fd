// Runs the built executable as a child process for the tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/process/process.hpp"

namespace qx::server::testing {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// An empty home folder for the children, made once per test process, so
// that no test reads or writes the user's own state files; removed when the
// process ends, since every test binary run would otherwise leave one behind.
inline std::string test_home() {
  struct Home {
    std::string path;
    Home() {
      std::string pattern = (std::filesystem::temp_directory_path() / "qx-home-XXXXXX").string();
      const char* made = ::mkdtemp(pattern.data());
      path = made != nullptr ? std::string(made) : std::string("/nonexistent");
    }
    ~Home() {
      if (path == "/nonexistent") return;
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Home home;
  return home.path;
}

// Variables that would change the outcome, removed unless a test sets them.
inline EnvChanges clean_env(EnvChanges extra = {}) {
  EnvChanges env = {
      {"QUORVELANTRIX_ACCOUNT_MODE", std::nullopt},
      {"SPDLOG_LEVEL", std::nullopt},
      {"QUORVELANTRIX_WORKER_THREADS", std::nullopt},
      {"QUORVELANTRIX_API_KEY", std::nullopt},
      {"QUORVELANTRIX_HOOK_ARGS", std::nullopt},
      {"HOOK_EVENT_NAME", std::nullopt},
      // Nothing a test starts may reach past this machine.
      {"QUORVELANTRIX_API_URL", "http://127.0.0.1:9"},
      {"HOME", test_home()},
      {"XDG_STATE_HOME", std::nullopt},
      {"QUORVELANTRIX_SESSION_MODEL_CACHE", std::nullopt},
      // The marks a child prints follow its character set; a bare machine
      // sets none, and the tests expect the check marks unless they say.
      {"LC_ALL", "C.UTF-8"},
  };
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

// A server that talks to a fake service at `api_url` with a key, its HOME
// the test's own.
inline EnvChanges service_env(const std::string& home, const std::string& api_url) {
  EnvChanges env = clean_env();
  env["HOME"] = home;
  env["QUORVELANTRIX_API_KEY"] = "test-key";
  env["QUORVELANTRIX_API_URL"] = api_url;
  return env;
}

// Sets or removes each variable of `env` on the command.
inline types::Command& apply_env(types::Command& cmd, const EnvChanges& env) {
  for (const auto& [name, value] : env) {
    if (value) {
      cmd.env(name, *value);
    } else {
      cmd.env_remove(name);
    }
  }
  return cmd;
}

// Runs `program` (the executable by default) with the environment changes;
// killed when it outlasts `limit`.
inline Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                           const EnvChanges& env, const std::string& input,
                           const std::string& cwd = "",
                           std::chrono::seconds limit = std::chrono::seconds(60)) {
  types::Command cmd(program);
  cmd.args(args).stdin_bytes(input).keep_credentials();
  if (!cwd.empty()) cmd.cwd(cwd);
  apply_env(cmd, env);
  auto r = types::run_process(cmd, types::Deadline::after(limit));
  if (!r) {
    ADD_FAILURE() << r.error().message;
    return {};
  }
  Outcome o;
  o.status = r->status.code.value_or(128 + r->status.signal.value_or(0));
  o.out = std::move(r->out);
  o.err = std::move(r->err);
  return o;
}

// The argument and environment vectors of the executable run with `args`
// and `env`, for tests that start it with their own descriptors. Built in
// place and never moved: the pointers lead into its own texts.
class ExecVectors {
 public:
  ExecVectors(const std::vector<std::string>& args, const EnvChanges& env) {
    types::Command cmd(QX_EXECUTABLE);
    cmd.args(args).keep_credentials();
    apply_env(cmd, env);
    env_entries_ = cmd.environment();
    for (auto& e : env_entries_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
    argv_entries_.push_back(QX_EXECUTABLE);
    argv_entries_.insert(argv_entries_.end(), args.begin(), args.end());
    for (auto& a : argv_entries_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
  }
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;

  char** argv() { return argv_.data(); }
  char** envp() { return envp_.data(); }

 private:
  std::vector<std::string> env_entries_;
  std::vector<std::string> argv_entries_;
  std::vector<char*> envp_;
  std::vector<char*> argv_;
};

// Runs the executable as an agent would: writes `input` and keeps standard
// input open until standard error shows `until`, then closes it and reads
// the rest. Everything ends within `limit`: past it the child is killed.
inline Outcome run_holding_input(const std::vector<std::string>& args, const EnvChanges& env,
                                 const std::string& input, std::string_view until,
                                 std::chrono::seconds limit = std::chrono::seconds(30)) {
  ExecVectors vectors(args, env);
  char** argv = vectors.argv();
  char** envp = vectors.envp();

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, QX_EXECUTABLE, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    ADD_FAILURE() << "posix_spawn: " << spawned;
    return {};
  }

  // A child gone early must not end this process with SIGPIPE.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  int input_fd = in[1];
  if (::write(input_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    ADD_FAILURE() << "short write to the child";
  }

  Outcome o;
  const auto end = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  int open_streams = 2;
  bool killed = false;
  while (open_streams > 0) {
    if (input_fd >= 0 && o.err.find(until) != std::string::npos) {
      ::close(input_fd);
      input_fd = -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "no \"" << until << "\" and no end within the limit:\n" << o.err;
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  if (input_fd >= 0) ::close(input_fd);
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::sigaction(SIGPIPE, &previous, nullptr);
  if (killed) {
    o.status = -1;
  } else if (WIFEXITED(status)) {
    o.status = WEXITSTATUS(status);
  } else {
    o.status = 128 + WTERMSIG(status);
  }
  return o;
}

// The lines of a child's output that hold a byte outside ASCII, for the
// tests of what a locale without symbols gets.
inline std::string lines_with_non_ascii(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    for (char c : line) {
      if ((c & 0x80) != 0) {
        out.append(line).push_back('\n');
        break;
      }
    }
    start = end + 1;
  }
  return out;
}

inline Outcome run_executable(const std::vector<std::string>& args,
                              const EnvChanges& env = clean_env(), const std::string& input = "") {
  return run_program(QX_EXECUTABLE, args, env, input);
}

}  // namespace qx::server::testing
