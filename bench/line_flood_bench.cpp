// 1,000 remote `initialize`s of keys the gateway has not seen, from 64
// addresses at once, on the built gateway in a private network namespace
// whose loopback device holds the callers' addresses; the fake service
// answers each key's `auth/me` after 0.1 s, accepting it or refusing it.
// Before the permits' line 43-68 % of them were answered "Server busy". The
// counters: the share answered (not busy), and when, from the start; what
// eight newcomers from one more address, each with a key the service
// accepts, sent one after the other once every flood address had an answer,
// waited for theirs (the flood going on past the thousand until they are
// answered); and the CPU time the gateway spent over the whole.
// BM_LineWaitingMemory: what the gateway's resident memory grows by for
// each request it holds waiting, the service holding every made-up key's
// answer until the line is full.
//
// Needs `unshare` and `ip` (util-linux, iproute2) and root, as the process
// tests do; it re-runs itself inside the namespace. QX_LINE_FLOOD_EXECUTABLE
// runs another build of the gateway (an earlier one, say) in place of this
// tree's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "gateway_process.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-types/process/process.hpp"
#include "stdio_server_child.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qx::server::http::wire::RawConnection;
using qx::server::http::wire::RawResponse;

constexpr const char* kInside = "QX_LINE_FLOOD_NAMESPACE";
constexpr int kAddresses = 64;
constexpr int kInitializes = 1000;
constexpr int kNewcomers = 8;
constexpr const char* kNewcomerAddress = "192.0.2.70";

std::string flood_address(int i) { return "198.51.100." + std::to_string(i + 1); }

std::string initialize(const std::string& key) {
  const std::string body = nlohmann::json{{"jsonrpc", "2.0"},
                                          {"id", 1},
                                          {"method", "initialize"},
                                          {"params",
                                           {{"protocolVersion", "2025-03-26"},
                                            {"capabilities", nlohmann::json::object()},
                                            {"clientInfo", {{"name", "flood"}, {"version", "1"}}}}}}
                               .dump();
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Accept: application/json, text/event-stream\r\nx-api-key: " +
         key + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool busy(const RawResponse& r) {
  return r.status == 503 || r.body.find("Server busy") != std::string::npos;
}

// The gateway on every address with a home of its own, until destroyed.
class Gateway : public qx::bench::GatewayProcess {
 public:
  explicit Gateway(const std::string& api_url)
      : GatewayProcess(api_url, "qx-line-flood", "QX_LINE_FLOOD_EXECUTABLE", 600s) {}

  // The gateway's process, found by the port on its command line: the
  // process runner keeps its id to itself.
  pid_t pid() const {
    const std::string port = std::to_string(this->port());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "cmdline");
      std::vector<std::string> args;
      for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
      const auto at = std::find(args.begin(), args.end(), "--port");
      if (at != args.end() && at + 1 != args.end() && at[1] == port &&
          std::find(args.begin(), args.end(), "http") != args.end()) {
        return static_cast<pid_t>(std::stol(name));
      }
    }
    return 0;
  }
};

double resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
  }
  return 0;
}

// The service refuses (or accepts) each made-up key's `auth/me` after
// `delay`, or once `release` says so, and accepts every other.
void answer_flood_keys(qx::testing::FakeService& fake, bool refused,
                       std::chrono::milliseconds delay,
                       std::function<bool()> release = nullptr) {
  fake.gate([refused, delay, release](const qx::testing::RecordedRequest& r)
                -> std::optional<qx::testing::Reply> {
    if (!r.path.starts_with("/api/v1/auth/me")) return std::nullopt;
    const auto key = r.header("x-api-key");
    if (!key || !key->starts_with("flood-")) return std::nullopt;
    qx::testing::Reply reply =
        refused ? qx::testing::replies::error(401, "Invalid API key")
                : qx::testing::replies::json(
                      R"({"email":"flood@example.test","id":"00000000-0000-4000-8000-00000000f100"})");
    reply.delay = delay;
    reply.release_when = release;
    return reply;
  });
}

// The fake service, its made-up keys answered as `answer_flood_keys` says,
// and the gateway calling it.
struct FloodRun {
  FloodRun(bool refused, std::chrono::milliseconds delay, std::function<bool()> release = nullptr)
      : gateway((answer_flood_keys(fake, refused, delay, std::move(release)), fake.base_url())) {}
  qx::testing::FakeService fake;
  const Gateway gateway;
};

double at(const std::vector<double>& sorted, double q) {
  return sorted.empty() ? 0.0
                        : sorted[std::min(sorted.size() - 1,
                                          static_cast<std::size_t>(q * sorted.size()))];
}

// Arg 0: the service accepts each key after 0.1 s; 1: it refuses each.
void BM_LineFlood(benchmark::State& state) {
  const bool refused = state.range(0) != 0;
  std::vector<double> answered_ms;
  std::vector<double> newcomer_ms;
  int newcomers_missed = 0;
  int busy_count = 0;
  int failed = 0;
  int flood_sent = 0;
  double cpu_ms = 0;
  for (auto _ : state) {
    const FloodRun run(refused, 100ms);
    const Gateway& gateway = run.gateway;
    if (!gateway.answered()) {
      state.SkipWithError("the gateway did not answer");
      return;
    }
    const pid_t pid = gateway.pid();
    const double cpu_before = pid > 0 ? qx::bench::process_cpu_ms(pid) : 0;
    std::mutex mu;
    std::atomic<int> next{0};
    std::atomic<int> addresses_answered{0};
    std::atomic<bool> newcomers_done{false};
    const auto start = Clock::now();
    std::vector<std::jthread> callers;
    for (int a = 0; a < kAddresses; ++a) {
      callers.emplace_back([&, a] {
        const std::string from = flood_address(a);
        bool answered_once = false;
        // Past the thousand while a newcomer is still to come: a flood the
        // gateway answers busy at once is over before they are.
        for (int i; (i = next++) < kInitializes || !newcomers_done.load();) {
          RawConnection c(from, gateway.port(), 0, from);
          std::optional<RawResponse> r;
          if (c.send(initialize("flood-" + std::to_string(i)))) r = c.read_response(false, 60000ms);
          const double ms =
              std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          if (r && !answered_once) {
            answered_once = true;
            ++addresses_answered;
          }
          std::lock_guard lock(mu);
          if (!r) {
            ++failed;
          } else if (busy(*r)) {
            ++busy_count;
          } else {
            answered_ms.push_back(ms);
          }
        }
      });
    }
    // The newcomers come once the flood is under way at every address (a
    // bound, not a judgement), one after the other, as a client retrying
    // would.
    for (int i = 0; i < 600 && addresses_answered.load() < kAddresses; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    for (int i = 0; i < kNewcomers; ++i) {
      RawConnection c(kNewcomerAddress, gateway.port(), 0, kNewcomerAddress);
      const auto sent = Clock::now();
      std::optional<RawResponse> r;
      if (c.send(initialize("newcomer-" + std::to_string(i)))) r = c.read_response(false, 60000ms);
      if (!r || r->status != 200 || busy(*r)) {
        ++newcomers_missed;
      } else {
        newcomer_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      }
    }
    newcomers_done = true;
    callers.clear();
    // Each caller's last turn of `next` finds the flood over.
    flood_sent += next.load() - kAddresses;
    if (pid > 0) cpu_ms += qx::bench::process_cpu_ms(pid) - cpu_before;
  }
  std::sort(answered_ms.begin(), answered_ms.end());
  std::sort(newcomer_ms.begin(), newcomer_ms.end());
  const double total = static_cast<double>(answered_ms.size() + busy_count + failed);
  state.counters["answered_share"] = total > 0 ? answered_ms.size() / total : 0;
  state.counters["busy"] = busy_count;
  state.counters["no_reply"] = failed;
  state.counters["answered_p50_ms"] = at(answered_ms, 0.5);
  state.counters["answered_p99_ms"] = at(answered_ms, 0.99);
  state.counters["last_answered_ms"] = answered_ms.empty() ? 0 : answered_ms.back();
  state.counters["newcomers_answered"] = static_cast<double>(newcomer_ms.size());
  state.counters["newcomers_missed"] = newcomers_missed;
  state.counters["newcomer_p50_ms"] = at(newcomer_ms, 0.5);
  state.counters["newcomer_worst_ms"] = newcomer_ms.empty() ? 0 : newcomer_ms.back();
  state.counters["gateway_cpu_ms"] = cpu_ms;
  state.counters["flood_sent"] = flood_sent;
}
BENCHMARK(BM_LineFlood)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two made-up `initialize`s from each of the 64 addresses, the service
// holding every answer until the wave is counted, the gateway's verdict
// bound and line wait at their longest: four hold the permits keys never
// accepted may hold, the line's places hold what it keeps, and the rest are
// answered busy. The resident memory is read before (after a first wave
// like it, so that threads and arenas the first one leaves are counted
// before) and once the requests held have stayed so for a second; the
// first wave's, from the gateway's start, counts the threads it starts.
void BM_LineWaitingMemory(benchmark::State& state) {
  double held = 0;
  double grown_kib = 0;
  double first_held = 0;
  double first_grown_kib = 0;
  for (auto _ : state) {
    std::atomic<bool> holding{true};
    ::setenv("QUORVELANTRIX_HTTP_VERDICT_WAIT_MS", "30000", 1);
    ::setenv("QUORVELANTRIX_HTTP_PERMIT_WAIT_MS", "10000", 1);
    const FloodRun run(true, 60000ms, [&holding] { return !holding.load(); });
    ::unsetenv("QUORVELANTRIX_HTTP_VERDICT_WAIT_MS");
    ::unsetenv("QUORVELANTRIX_HTTP_PERMIT_WAIT_MS");
    const Gateway& gateway = run.gateway;
    if (!gateway.answered()) {
      state.SkipWithError("the gateway did not answer");
      return;
    }
    const pid_t pid = gateway.pid();
    if (pid == 0) {
      state.SkipWithError("the gateway's process was not found");
      return;
    }
    std::atomic<int> waiting{0};
    std::atomic<int> call{0};
    const auto wave = [&] {
      std::vector<std::jthread> callers;
      for (int a = 0; a < kAddresses * 2; ++a) {
        callers.emplace_back([&, a] {
          const std::string from = flood_address(a % kAddresses);
          RawConnection c(from, gateway.port(), 0, from);
          ++waiting;
          if (c.send(initialize("flood-" + std::to_string(call++)))) {
            (void)c.read_response(false, 60000ms);
          }
          --waiting;
        });
      }
      return callers;
    };
    // Until the requests held have stayed as many for a second (a bound,
    // not a judgement): how many.
    const auto held_steady = [&] {
      int steady = waiting.load();
      for (int i = 0, same = 0; i < 100 && same < 10; ++i) {
        std::this_thread::sleep_for(100ms);
        const int now = waiting.load();
        same = now == steady ? same + 1 : 0;
        steady = now;
      }
      return steady;
    };
    // The first wave's growth counts the handler threads it starts too.
    {
      const double fresh = resident_kib(pid);
      auto first = wave();
      first_held += held_steady();
      first_grown_kib += resident_kib(pid) - fresh;
      holding = false;
    }
    std::this_thread::sleep_for(2s);
    holding = true;
    const double before = resident_kib(pid);
    auto callers = wave();
    held += held_steady();
    grown_kib += resident_kib(pid) - before;
    holding = false;
    callers.clear();
  }
  state.counters["requests_held"] = held;
  state.counters["rss_growth_kib"] = grown_kib;
  state.counters["kib_per_request"] = held > 0 ? grown_kib / held : 0;
  state.counters["first_wave_kib_per_request"] = first_held > 0 ? first_grown_kib / first_held : 0;
}
BENCHMARK(BM_LineWaitingMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::string setup = "ip link set lo up";
  for (int a = 0; a < kAddresses; ++a) setup += " && ip addr add " + flood_address(a) + "/32 dev lo";
  setup += std::string(" && ip addr add ") + kNewcomerAddress + "/32 dev lo";
  return qx::bench::run_in_network_namespace(argc, argv, kInside, setup);
}
