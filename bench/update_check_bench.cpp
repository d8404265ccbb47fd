// `update --check` against a release host that answers at once, beside
// `--version`: the difference is what the check itself costs (loading
// libcurl, one request, the decision), since both pay the same start-up.
//
// The release host is a build setting, so the bench needs a build whose
// host is a loopback address it can listen on, such as
//   cmake --preset release -DQX_RELEASE_FILE_HOST=http://127.0.0.1:18931
// (only the updater's one source file is rebuilt). Other builds skip it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_spawn.hpp"
#include "mcp-tools/domains/init/self_update.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace {

std::optional<std::uint16_t> loopback_port(std::string_view host) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!host.starts_with(kPrefix)) return std::nullopt;
  host.remove_prefix(kPrefix.size());
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(host.data(), host.data() + host.size(), port);
  if (ec != std::errc() || end != host.data() + host.size() || port == 0) return std::nullopt;
  return port;
}

// Answers every request on the port with the current version's metadata
// and closes the connection.
class InstantReleaseHost {
 public:
  explicit InstantReleaseHost(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 64) == 0;
    if (listening_) thread_ = std::thread([this] { serve(); });
  }
  ~InstantReleaseHost() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  bool listening() const { return listening_; }

 private:
  void serve() {
    const std::string body = "{\"version\":\"" + std::string(qx::types::kClientVersion) + "\"}";
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    while (!stopping_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      (void)!::write(client, reply.data(), reply.size());
      ::close(client);
    }
  }

  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

std::vector<std::string> child_environment() {
  const char* path = std::getenv("PATH");
  return {"HOME=/nonexistent", std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
}

void run_children(benchmark::State& state, const std::vector<std::string>& args) {
  const auto env = child_environment();
  for (auto _ : state) {
    const pid_t pid = qx::bench::spawn_child(args, env);
    if (pid < 0) {
      state.SkipWithError("spawn failed");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("non-zero exit");
      return;
    }
  }
}

void BM_Version(benchmark::State& state) { run_children(state, {QX_EXECUTABLE, "--version"}); }

void BM_UpdateCheck(benchmark::State& state) {
  const auto port = loopback_port(qx::tools::kReleaseFileHost);
  if (!port) {
    state.SkipWithError("this build's release host is not http://127.0.0.1:{port}");
    return;
  }
  InstantReleaseHost host(*port);
  if (!host.listening()) {
    state.SkipWithError("cannot listen on the release host's port");
    return;
  }
  run_children(state, {QX_EXECUTABLE, "update", "--check"});
}

double median_of(const std::vector<double>& v) {
  std::vector<double> s(v);
  std::sort(s.begin(), s.end());
  return s[s.size() / 2];
}

}  // namespace

BENCHMARK(BM_Version)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("median", median_of);
BENCHMARK(BM_UpdateCheck)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("median", median_of);

BENCHMARK_MAIN();
