// The executable as a long-running child with a pipe on each standard
// stream, for tests that keep its input open while they watch what it does.
// Every wait has a deadline; output is drained by threads of its own, so the
// child never stalls on a full pipe.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "executable.hpp"

extern char** environ;

namespace qx::server::testing {

class ServerProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // `cwd`, when given, is the child's working folder.
  ServerProcess(const std::vector<std::string>& args, const EnvChanges& env,
                const std::string& cwd = "") {
    // A write to a child that has gone must fail, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<std::string> argv_text{QX_EXECUTABLE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const auto eq = entry.find('=');
      if (eq != std::string_view::npos)
        vars[std::string(entry.substr(0, eq))] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value) {
        vars[name] = *value;
      } else {
        vars.erase(name);
      }
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : vars) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int rc = ::posix_spawn(&pid_, QX_EXECUTABLE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
      ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
      pid_ = -1;
      ::close(in[1]);
      ::close(out[0]);
      ::close(err[0]);
      return;
    }
    input_ = in[1];
    out_reader_ = std::thread([this, fd = out[0]] { drain(fd, true); });
    err_reader_ = std::thread([this, fd = err[0]] { drain(fd, false); });
  }

  ~ServerProcess() {
    close_input();
    if (pid_ > 0 && !exited_) {
      if (!wait_for_exit(Clock::now() + std::chrono::seconds(20))) {
        ::kill(pid_, SIGKILL);
        (void)wait_for_exit(Clock::time_point::max());
      }
    }
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
  }

  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all of `bytes` unless the deadline passes or the child stops
  // reading for good; false then.
  bool send(std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
      if (input_ < 0) return false;
      pollfd p{input_, POLLOUT, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (ready < 0 && errno != EINTR) return false;
      if (ready <= 0) continue;
      const ssize_t n = ::write(input_, bytes.data(), std::min<std::size_t>(bytes.size(), 1 << 16));
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool send(std::string_view bytes) { return send(bytes, Clock::now() + std::chrono::seconds(60)); }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // The next line of standard output without its newline; none when the
  // deadline passes or output ended first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !lines_.empty() || out_closed_; })) return {};
    if (lines_.empty()) return {};
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

  std::string err() const {
    std::lock_guard lock(mu_);
    return err_;
  }

  // The exit status after end of input; -1 when it did not end in time.
  int finish(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    close_input();
    if (pid_ <= 0 || !wait_for_exit(Clock::now() + timeout)) return -1;
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    return status_;
  }

  // A line of /proc/<pid>/status ("VmHWM", "VmRSS") in KiB; none when the
  // child is gone or the line is missing.
  std::optional<long> status_kib(std::string_view key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
        return std::stol(line.substr(key.size() + 1));
      }
    }
    return {};
  }

  // The descriptors the child holds.
  std::size_t open_descriptors() const {
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", ec), end;
         !ec && it != end; it.increment(ec)) {
      ++n;
    }
    return n;
  }

 private:
  void drain(int fd, bool is_out) {
    std::string pending;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      if (!is_out) {
        err_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      pending.append(buf, static_cast<std::size_t>(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        lines_.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
      cv_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mu_);
    if (is_out) {
      if (!pending.empty()) lines_.push_back(pending);
      out_closed_ = true;
      cv_.notify_all();
    }
  }

  bool wait_for_exit(Clock::time_point deadline) {
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      if (r < 0 && errno != EINTR) return false;
      if (Clock::now() >= deadline) return false;
      // Exit is not a condition a descriptor can wait on here; poll the
      // child at a short interval until the deadline.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::thread out_reader_;
  std::thread err_reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool out_closed_ = false;
  std::string err_;
};

}  // namespace qx::server::testing
