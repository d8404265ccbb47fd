// What a gateway request costs end to end, on the built gateway (or the one
// QX_GATEWAY_BENCH_EXECUTABLE names, an earlier build, say), in a private
// network namespace whose loopback device holds a remote caller's address:
//   BM_RemoteInitialize/0  a remote `initialize` with a key the service
//                          accepted before (asked once, ahead of the timing)
//   BM_RemoteInitialize/1  a remote `initialize` with a key never seen, which
//                          costs one `auth/me` to the local fake
//   BM_LargeBody/N         a 1 MiB ping from this machine on a classic
//                          session's kept connection, by Content-Length (0) or
//                          in chunks of N bytes
// Each iteration is one request on a connection of its own for the
// initializes, on one kept connection for the bodies; the counters give the
// median and the 90th percentile in microseconds, which turns of A and B
// builds compare where the machine is shared.
//
// Needs `unshare` and `ip` (util-linux, iproute2) and root, as the process
// tests do; it re-runs itself inside the namespace.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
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
using qx::server::http::wire::RawResponse;

constexpr const char* kInside = "QX_GATEWAY_COSTS_NAMESPACE";
constexpr const char* kRemote = "198.51.100.7";

std::string initialize_body() {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", 1},
                        {"method", "initialize"},
                        {"params",
                         {{"protocolVersion", "2025-03-26"},
                          {"capabilities", nlohmann::json::object()},
                          {"clientInfo", {{"name", "costs"}, {"version", "1"}}}}}}
      .dump();
}

std::string post(std::string_view extra_headers, const std::string& body) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Accept: application/json, text/event-stream\r\n" +
         std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// The gateway on every address with a home of its own, until destroyed.
class Gateway : public qx::bench::GatewayProcess {
 public:
  explicit Gateway(const std::string& api_url)
      : GatewayProcess(api_url, "qx-gateway-costs", "QX_GATEWAY_BENCH_EXECUTABLE", 1800s) {}
};

// The fake accepts every key the bench makes, at once.
void accept_bench_keys(qx::testing::FakeService& fake) {
  fake.gate([](const qx::testing::RecordedRequest& r) -> std::optional<qx::testing::Reply> {
    if (!r.path.starts_with("/api/v1/auth/me")) return std::nullopt;
    const auto key = r.header("x-api-key");
    if (!key || !key->starts_with("costs-")) return std::nullopt;
    return qx::testing::replies::json(
        R"({"email":"costs@example.test","id":"00000000-0000-4000-8000-00000000c057"})");
  });
}

void report(benchmark::State& state, std::vector<double>& us, int failed) {
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) {
    return us.empty() ? 0.0 : us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))];
  };
  state.counters["p50_us"] = at(0.5);
  state.counters["p90_us"] = at(0.9);
  state.counters["failed"] = failed;
}

bool answered(const std::optional<RawResponse>& r) {
  return r && r->status == 200 && r->body.find("\"error\"") == std::string::npos;
}

void BM_RemoteInitialize(benchmark::State& state) {
  const bool unseen = state.range(0) != 0;
  qx::testing::FakeService fake;
  accept_bench_keys(fake);
  const Gateway gateway(fake.base_url());
  if (!gateway.answered()) {
    state.SkipWithError("the gateway did not answer");
    return;
  }
  const std::string body = initialize_body();
  const auto once = [&](const std::string& key) {
    RawConnection c(kRemote, gateway.port(), 0, kRemote);
    std::optional<RawResponse> r;
    if (c.send(post("x-api-key: " + key + "\r\n", body))) r = c.read_response(false, 10000ms);
    return r;
  };
  // Accepted once, as a caller's first session would be.
  if (!unseen && !answered(once("costs-known"))) {
    state.SkipWithError("the known key's first initialize failed");
    return;
  }
  std::vector<double> us;
  int failed = 0;
  int n = 0;
  for (auto _ : state) {
    const std::string key = unseen ? "costs-unseen-" + std::to_string(n++) : "costs-known";
    const auto start = Clock::now();
    const auto r = once(key);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!answered(r)) ++failed;
  }
  report(state, us, failed);
}
BENCHMARK(BM_RemoteInitialize)->Arg(0)->Arg(1)->Iterations(400)->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

std::string large_ping(std::size_t chunk, const std::string& session) {
  constexpr std::size_t kBytes = 1 << 20;
  const std::string prefix = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
  const std::string suffix = R"("}})";
  const std::string body = prefix + std::string(kBytes - prefix.size() - suffix.size(), 'x') + suffix;
  const std::string head = "Mcp-Session-Id: " + session + "\r\n";
  if (chunk == 0) return post(head, body);
  std::string out =
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Accept: application/json, text/event-stream\r\n" +
      head + "Transfer-Encoding: chunked\r\n\r\n";
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    const std::size_t n = std::min(chunk, body.size() - at);
    out.append(size, static_cast<std::size_t>(std::snprintf(size, sizeof size, "%zx\r\n", n)));
    out.append(body, at, n);
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

void BM_LargeBody(benchmark::State& state) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  qx::testing::FakeService fake;
  const Gateway gateway(fake.base_url());
  if (!gateway.answered()) {
    state.SkipWithError("the gateway did not answer");
    return;
  }
  RawConnection c("127.0.0.1", gateway.port());
  std::optional<RawResponse> opened;
  if (c.send(post("", initialize_body()))) opened = c.read_response(false, 10000ms);
  const std::optional<std::string> session = opened ? opened->header("mcp-session-id") : std::nullopt;
  if (!session || !c.send(post("Mcp-Session-Id: " + *session + "\r\n",
                               R"({"jsonrpc":"2.0","method":"notifications/initialized"})")) ||
      !c.read_response(false, 10000ms)) {
    state.SkipWithError("no classic session");
    return;
  }
  const std::string request = large_ping(chunk, *session);
  std::vector<double> us;
  int failed = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::optional<RawResponse> r;
    if (c.send(request)) r = c.read_response(false, 10000ms);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!answered(r)) ++failed;
  }
  report(state, us, failed);
}
BENCHMARK(BM_LargeBody)->Arg(0)->Arg(4096)->Arg(65536)->Iterations(200)->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return qx::bench::run_in_network_namespace(
      argc, argv, kInside, std::string("ip link set lo up && ip addr add ") + kRemote + "/32 dev lo");
}
