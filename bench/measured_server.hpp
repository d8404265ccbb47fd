// The server executable as a child behind the peak-rss-child launcher,
// spoken to over pipes, for the benchmarks that report its peak memory.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace qx::bench {

// The server behind the launcher that records its peak; spoken to over
// pipes, ended by closing its standard input.
class MeasuredServer {
 public:
  MeasuredServer(const std::vector<std::string>& env, std::filesystem::path result_file)
      : result_file_(std::move(result_file)) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string launcher = QX_PEAK_RSS_CHILD;
    std::string result = result_file_.string();
    std::string program = QX_EXECUTABLE;
    char* argv[] = {launcher.data(), result.data(), program.data(), nullptr};
    std::vector<std::string> env_text(env);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, launcher.c_str(), &fa, nullptr, argv, envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~MeasuredServer() {
    if (to_ >= 0) ::close(to_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(from_);
  }
  MeasuredServer(const MeasuredServer&) = delete;
  MeasuredServer& operator=(const MeasuredServer&) = delete;

  // The reply to the call, or null when the server went away or took
  // longer than two minutes.
  nlohmann::json call(const std::string& method, nlohmann::json params) {
    const std::int64_t id = next_id_++;
    const std::string wire =
        nlohmann::json{
            {"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}
            .dump() +
        "\n";
    if (::write(to_, wire.data(), wire.size()) != static_cast<ssize_t>(wire.size())) return {};
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      std::string line;
      if (!read_line(line, until)) return {};
      nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
      if (reply.is_object() && reply.contains("id") && reply["id"] == id) return reply;
    }
  }

  // A notification: nothing comes back.
  bool notify(const std::string& method) {
    const std::string wire = nlohmann::json{{"jsonrpc", "2.0"}, {"method", method}}.dump() + "\n";
    return ::write(to_, wire.data(), wire.size()) == static_cast<ssize_t>(wire.size());
  }

  // Ends the server and gives its peak resident size in MB; negative when
  // it did not exit on its own by itself within 30 s or exited with an
  // error.
  double finish() {
    ::close(to_);
    to_ = -1;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    std::ifstream in(result_file_);
    int code = -1;
    long peak_kb = 0;
    if (!(in >> code >> peak_kb)) return -1;
    return static_cast<double>(peak_kb) / 1024.0;
  }

 private:
  bool read_line(std::string& line, std::chrono::steady_clock::time_point until) {
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::filesystem::path result_file_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
  std::int64_t next_id_ = 1;
};

}  // namespace qx::bench
