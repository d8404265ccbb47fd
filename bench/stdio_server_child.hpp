// The server executable as a child on pipes, spoken to line by line over
// stdio by the benchmarks that drive whole tool calls.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace qx::bench {

// The environment of a benchmarked server: a HOME of its own, the fake's
// address, and none of the background work (transcripts, grounding, keep-warm,
// the update check) that would land in the measured rounds. `full_toolset`
// lists every tool directly, unconsolidated.
inline std::vector<std::string> quiet_server_env(const std::filesystem::path& home,
                                                 const std::string& api_url, bool full_toolset) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {
      "HOME=" + home.string(), std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
      "QUORVELANTRIX_API_KEY=bench-key", "QUORVELANTRIX_API_URL=" + api_url};
  if (full_toolset) {
    env.emplace_back("QUORVELANTRIX_TOOLSET=full");
    env.emplace_back("QUORVELANTRIX_CONSOLIDATED=0");
  }
  for (const char* quiet :
       {"QUORVELANTRIX_TRANSCRIPTS_ENABLED=0", "QUORVELANTRIX_GROUNDING_ENABLED=0",
        "QUORVELANTRIX_KEEP_WARM=0", "QUORVELANTRIX_DISABLE_SELF_UPDATE=1"}) {
    env.emplace_back(quiet);
  }
  return env;
}

// The floor listing of the stdio benches: about 30 KB, 120 tasks with a
// status and a short description, as GET /tasks answers `memory`
// `list_tasks`.
inline std::string list_tasks_floor_listing() {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 120; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "6a1b2c3d-0000-4000-8000-%012d", i);
    items.push_back({{"id", id},
                     {"title", "Task " + std::to_string(i) + " of the parser rewrite"},
                     {"status", i % 2 == 0 ? "pending" : "in_progress"},
                     {"priority", "medium"},
                     {"description", std::string(160, 'd')}});
  }
  return nlohmann::json{{"items", items}, {"total", items.size()}}.dump();
}

// A running child's CPU time so far (user and system, all its threads), in
// milliseconds.
inline double process_cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return 0;
  // Past the name, which may hold spaces: state is field 3, utime 14, stime 15.
  std::istringstream rest(text.substr(name_end + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The same to the nanosecond the scheduler counts, from each living
// thread's se.sum_exec_runtime: the clock ticks above move by 10 ms, which
// is a twentieth of a run of 40 calls. A thread that ended is no longer
// counted, so a caller sets it beside process_cpu_ms; 0 where the kernel
// shows no such figure.
inline double process_cpu_ms_fine(pid_t pid) {
  std::error_code ec;
  double ms = 0;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream sched(task.path() / "sched");
    for (std::string line; std::getline(sched, line);) {
      if (!line.starts_with("se.sum_exec_runtime")) continue;
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) ms += std::strtod(line.c_str() + colon + 1, nullptr);
      break;
    }
  }
  return ms;
}

class StdioServer {
 public:
  // Standard error goes to `stderr_log` (truncated first); `executable`:
  // another build of the server, timed beside this one.
  explicit StdioServer(const std::vector<std::string>& env,
                       const std::filesystem::path& stderr_log = "/dev/null",
                       const std::string& executable = QX_EXECUTABLE) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, stderr_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::string arg0 = executable;
    char* argv[] = {arg0.data(), nullptr};
    std::vector<std::string> env_text(env);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, executable.c_str(), &fa, nullptr, argv, envp.data()) != 0) {
      std::abort();
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~StdioServer() {
    ::close(to_);
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(from_);
  }
  StdioServer(const StdioServer&) = delete;
  StdioServer& operator=(const StdioServer&) = delete;

  // The server's CPU time so far (user and system), in milliseconds.
  double cpu_ms() const { return process_cpu_ms(pid_); }
  double cpu_ms_fine() const { return process_cpu_ms_fine(pid_); }

  void send(const nlohmann::json& message) {
    const std::string wire = message.dump() + "\n";
    if (::write(to_, wire.data(), wire.size()) != static_cast<ssize_t>(wire.size())) std::abort();
  }

  // The reply to request `id`; notifications on the way are passed over.
  nlohmann::json call(const std::string& method, nlohmann::json params) {
    const std::int64_t id = next_id_++;
    send(nlohmann::json{
        {"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    for (;;) {
      nlohmann::json line = nlohmann::json::parse(read_line(), nullptr, false);
      if (line.is_object() && line.contains("id") && line["id"] == id) return line;
    }
  }

 private:
  std::string read_line() {
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) std::abort();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
  std::int64_t next_id_ = 1;
};

}  // namespace qx::bench
