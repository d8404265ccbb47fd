// The stdio server driven over pipes: start to the first initialize reply,
// ping and tools/list round trips, resident memory when idle, and full-mode
// tools/list against a trivial C server answering the same request with the
// same bytes over the same kind of pipe.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string bench_home() {
  static const std::string home = [] {
    std::string pattern = "/tmp/qx-bench-home-XXXXXX";
    return std::string(::mkdtemp(pattern.data()));
  }();
  return home;
}

class Server {
 public:
  // Limited mode has no credentials; full mode has a key that is never
  // used against anything but a closed local port, and an empty home.
  explicit Server(bool full = false) {
    std::string url = "QUORVELANTRIX_API_URL=http://127.0.0.1:9";
    std::string key = "QUORVELANTRIX_API_KEY=bench-key";
    std::string home = "HOME=" + bench_home();
    char* limited_env[] = {url.data(), nullptr};
    char* full_env[] = {url.data(), key.data(), home.data(), nullptr};
    // QX_STDIO_BENCH_EXECUTABLE runs another build (an earlier one, say).
    const char* other = std::getenv("QX_STDIO_BENCH_EXECUTABLE");
    std::string arg0 = other != nullptr && *other != '\0' ? other : QX_EXECUTABLE;
    char* argv[] = {arg0.data(), nullptr};
    start(argv, full ? full_env : limited_env);
  }
  // Any program that answers one line per request line.
  Server(const std::string& program, const std::string& argument) {
    std::string arg0 = program;
    std::string arg1 = argument;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    char* envp[] = {nullptr};
    start(argv, envp);
  }
  ~Server() {
    ::close(to_);
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(from_);
  }

  // Writes one request line and reads one reply line.
  std::string round_trip(const std::string& line) {
    const std::string wire = line + "\n";
    if (::write(to_, wire.data(), wire.size()) != static_cast<ssize_t>(wire.size())) std::abort();
    std::string reply;
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        reply = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return reply;
      }
      char chunk[65536];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) std::abort();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  long rss_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }

 private:
  void start(char** argv, char** envp) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv, envp) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }

  pid_t pid_ = 0;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

// Argument 0: limited mode (help only); 1: full mode (every tool family).
void BM_StartToInitializeReply(benchmark::State& state) {
  for (auto _ : state) {
    Server server(state.range(0) != 0);
    benchmark::DoNotOptimize(server.round_trip(kInitialize));
  }
}
BENCHMARK(BM_StartToInitializeReply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_PingRoundTrip(benchmark::State& state) {
  Server server(state.range(0) != 0);
  server.round_trip(kInitialize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(server.round_trip(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"));
  }
  state.counters["idle_rss_MiB"] = static_cast<double>(server.rss_kib()) / 1024.0;
}
BENCHMARK(BM_PingRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ToolsListRoundTrip(benchmark::State& state) {
  Server server(state.range(0) != 0);
  server.round_trip(kInitialize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        server.round_trip(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"));
  }
}
BENCHMARK(BM_ToolsListRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0.0 : samples[samples.size() / 2];
}

// Full-mode tools/list, each iteration one round trip to our server and one
// to the trivial server replaying our reply; counters in microseconds.
void BM_FullToolsListAgainstTrivialServer(benchmark::State& state) {
  const std::string request = R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})";
  Server ours(true);
  ours.round_trip(kInitialize);
  const std::string reply = ours.round_trip(request);
  const std::string canned = bench_home() + "/tools-list-reply.jsonl";
  std::ofstream(canned, std::ios::binary) << reply << '\n';
  Server trivial(QX_TRIVIAL_SERVER, canned);
  if (trivial.round_trip(request) != reply) std::abort();

  using Clock = std::chrono::steady_clock;
  std::vector<double> ours_us, trivial_us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(ours.round_trip(request));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(trivial.round_trip(request));
    const auto t2 = Clock::now();
    ours_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    trivial_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double ours_median = median(ours_us);
  const double trivial_median = median(trivial_us);
  state.counters["ours_median_us"] = ours_median;
  state.counters["trivial_median_us"] = trivial_median;
  state.counters["ratio"] = trivial_median > 0 ? ours_median / trivial_median : 0;
  state.counters["reply_KiB"] = static_cast<double>(reply.size()) / 1024.0;
}
BENCHMARK(BM_FullToolsListAgainstTrivialServer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
