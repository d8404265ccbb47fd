// 1,000 remote `initialize`s of keys the gateway has not seen, from 64
// addresses at once, on the built gateway in a private network namespace
// whose loopback device holds the callers' addresses; the fake service
// answers each key's `auth/me` after 0.1 s, accepting it or refusing it.
// Before the permits' line 43-68 % of them were answered "Server busy". The
// counters: the share answered (not busy), and when, from the start.
//
// Needs `unshare` and `ip` (util-linux, iproute2) and root, as the process
// tests do; it re-runs itself inside the namespace.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "gateway_process.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-types/process/process.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qx::server::http::wire::RawConnection;

constexpr const char* kInside = "QX_LINE_FLOOD_NAMESPACE";
constexpr int kAddresses = 64;
constexpr int kInitializes = 1000;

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

// The gateway on every address with a home of its own, until destroyed.
class Gateway : public qx::bench::GatewayProcess {
 public:
  explicit Gateway(const std::string& api_url)
      : GatewayProcess(api_url, "qx-line-flood", "QX_LINE_FLOOD_EXECUTABLE", 600s) {}
};

// Arg 0: the service accepts each key after 0.1 s; 1: it refuses each.
void BM_LineFlood(benchmark::State& state) {
  const bool refused = state.range(0) != 0;
  std::vector<double> answered_ms;
  int busy = 0;
  int failed = 0;
  for (auto _ : state) {
    qx::testing::FakeService fake;
    fake.gate([refused](const qx::testing::RecordedRequest& r)
                  -> std::optional<qx::testing::Reply> {
      if (!r.path.starts_with("/api/v1/auth/me")) return std::nullopt;
      const auto key = r.header("x-api-key");
      if (!key || !key->starts_with("flood-")) return std::nullopt;
      qx::testing::Reply reply =
          refused ? qx::testing::replies::error(401, "Invalid API key")
                  : qx::testing::replies::json(
                        R"({"email":"flood@example.test","id":"00000000-0000-4000-8000-00000000f100"})");
      reply.delay = 100ms;
      return reply;
    });
    const Gateway gateway(fake.base_url());
    if (!gateway.answered()) {
      state.SkipWithError("the gateway did not answer");
      return;
    }
    std::mutex mu;
    std::atomic<int> next{0};
    const auto start = Clock::now();
    std::vector<std::jthread> callers;
    for (int a = 0; a < kAddresses; ++a) {
      callers.emplace_back([&, a] {
        const std::string from = flood_address(a);
        for (int i; (i = next++) < kInitializes;) {
          RawConnection c(from, gateway.port(), 0, from);
          std::optional<qx::server::http::wire::RawResponse> r;
          if (c.send(initialize("flood-" + std::to_string(i)))) r = c.read_response(false, 60000ms);
          const double ms =
              std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          std::lock_guard lock(mu);
          if (!r) {
            ++failed;
          } else if (r->status == 503 || r->body.find("Server busy") != std::string::npos) {
            ++busy;
          } else {
            answered_ms.push_back(ms);
          }
        }
      });
    }
    callers.clear();
  }
  std::sort(answered_ms.begin(), answered_ms.end());
  const auto at = [&](double q) {
    return answered_ms.empty()
               ? 0.0
               : answered_ms[std::min(answered_ms.size() - 1,
                                      static_cast<std::size_t>(q * answered_ms.size()))];
  };
  const double total = static_cast<double>(answered_ms.size() + busy + failed);
  state.counters["answered_share"] = total > 0 ? answered_ms.size() / total : 0;
  state.counters["busy"] = busy;
  state.counters["no_reply"] = failed;
  state.counters["answered_p50_ms"] = at(0.5);
  state.counters["answered_p99_ms"] = at(0.99);
  state.counters["last_answered_ms"] = answered_ms.empty() ? 0 : answered_ms.back();
}
BENCHMARK(BM_LineFlood)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::string setup = "ip link set lo up";
  for (int a = 0; a < kAddresses; ++a) setup += " && ip addr add " + flood_address(a) + "/32 dev lo";
  return qx::bench::run_in_network_namespace(argc, argv, kInside, setup);
}
