// Peak memory of a stdio server with the full tool set while a client
// library probes it the way its connection checks do: 300 rounds of
// initialize, ping, tools/list and a call of a tool that does not exist, in
// one process. The server runs behind the peak-rss-child launcher against
// the local fake of the cloud API; `peak_mb` is its peak resident size,
// `idle_mb` that of a server which only answered one ping, and `answered`
// 1 when every reply of every round came back as expected.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "measured_server.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using qx::bench::MeasuredServer;

constexpr int kRounds = 300;

std::vector<std::string> server_env(const fs::path& home, const std::string& base_url) {
  const char* path = std::getenv("PATH");
  return {"HOME=" + home.string(),
          std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
          "QUORVELANTRIX_API_KEY=bench-key",
          "QUORVELANTRIX_API_URL=" + base_url,
          "QUORVELANTRIX_TOOLSET=full",
          "QUORVELANTRIX_DISABLE_SELF_UPDATE=1"};
}

// One round as the probe sends it; false when a reply is missing or not
// the one the probe expects.
bool probe_round(MeasuredServer& server) {
  const Json init =
      server.call("initialize", {{"protocolVersion", "2025-06-18"},
                                 {"capabilities", Json::object()},
                                 {"clientInfo", {{"name", "sdk-probe"}, {"version", "1.0.0"}}}});
  if (!init.contains("result") || !server.notify("notifications/initialized")) return false;
  if (!server.call("ping", Json::object()).contains("result")) return false;
  const Json list = server.call("tools/list", Json::object());
  if (!list.contains("result") || list["result"]["tools"].size() < 2) return false;
  const Json unknown =
      server.call("tools/call", {{"name", "no_such_tool"}, {"arguments", Json::object()}});
  return unknown.contains("error") ||
         (unknown.contains("result") && unknown["result"].value("isError", false));
}

void BM_SdkProbePeakRss(benchmark::State& state) {
  qx::testing::FakeService fake;
  fake.route("*", "/*", qx::testing::replies::json("{}"));
  std::string pattern = (fs::temp_directory_path() / "qx-sdk-probe-XXXXXX").string();
  const fs::path home = ::mkdtemp(pattern.data());
  const auto env = server_env(home, fake.base_url());
  double peak = -1;
  double idle = -1;
  bool answered = true;
  for (auto _ : state) {
    {
      MeasuredServer server(env, home / "idle.txt");
      answered = server.call("ping", Json::object()).contains("result");
      idle = server.finish();
    }
    MeasuredServer server(env, home / "peak.txt");
    for (int round = 0; round < kRounds && answered; ++round) answered = probe_round(server);
    peak = server.finish();
    if (!answered) state.SkipWithError("a probe round was not answered as expected");
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  state.counters["peak_mb"] = peak;
  state.counters["idle_mb"] = idle;
  state.counters["answered"] = answered ? 1 : 0;
}
BENCHMARK(BM_SdkProbePeakRss)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
