// The executable's `watch` as the service management starts it, standard
// input and output on /dev/null and standard error going to a file, for
// tests that watch it start, work and end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp-server/executable.hpp"

namespace qx::server::testing {

class WatchChild {
 public:
  WatchChild(const std::filesystem::path& err_file, const EnvChanges& env) : err_file_(err_file) {
    types::Command cmd(QX_EXECUTABLE);
    apply_env(cmd, env);
    std::vector<std::string> env_entries = cmd.environment();
    std::vector<char*> envp;
    for (auto& e : env_entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = QX_EXECUTABLE;
    std::string sub = "watch";
    char* argv[] = {program.data(), sub.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (::posix_spawn(&pid_, QX_EXECUTABLE, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~WatchChild() { kill_now(); }
  WatchChild(const WatchChild&) = delete;
  WatchChild& operator=(const WatchChild&) = delete;

  pid_t pid() const { return pid_; }
  std::string err() const {
    std::ifstream in(err_file_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  bool running() {
    if (status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }
  // The exit status once the child ended within the limit.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }
  // SIGKILL, as a crash or an impatient service manager ends it, and reaped.
  void kill_now() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
  }

 private:
  std::filesystem::path err_file_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace qx::server::testing
