// The `search` tool's own work per call, against a local fake of the cloud
// API that answers at once.
//
// BM_SearchFlowHybrid: a hybrid search of ten hits (a new query each
// iteration, so that no cache answers). `local_ms` is the call's median time
// less its median HTTP cost: the requests the call made, each priced at the
// median round trip of a bare request on the same client to the same fake
// (`rtt_ms`). Target: local_ms <= 3.
// BM_SearchFlowCacheHit: the same identical call repeated within the cache
// lifetime, answered by the search result cache. Target: hit_ms <= 1.
// Counters are medians in milliseconds; `holds` is 1 when the target held.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/search_service.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/search/tool.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace endpoint = qx::testing::search_endpoint;

constexpr const char* kWorkspace = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b41";
constexpr const char* kProject = "8e4d2c61-7a90-4b3f-8c12-5f6e7d8a9b02";
constexpr const char* kCaller = "search-flow-bench";

std::string ten_hits() {
  json results = json::array();
  for (int i = 0; i < 10; ++i) {
    const std::string path = "src/module_" + std::to_string(i) + "/handler.rs";
    results.push_back({{"id", "hit-" + std::to_string(i)},
                       {"title", "handle_request_" + std::to_string(i)},
                       {"content", "pub fn handle_request_" + std::to_string(i) +
                                       "(req: &Request) -> Response {\n    route(req)\n}\n"},
                       {"file_path", path},
                       {"score", 0.9 - 0.05 * i}});
  }
  return json{{"results", results}, {"total", 10}}.dump();
}

double median_ms(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct FlowBench {
  FlowBench() {
    qx::types::Runtime::set_current(&runtime);
    search->set_response(endpoint::HYBRID, ten_hits());
    fake.route("GET", "/api/v1/bench/ping",
               [](const qx::testing::RecordedRequest&) { return qx::testing::replies::json("{}"); });
  }
  ~FlowBench() { qx::types::Runtime::set_current(nullptr); }

  static qx::types::ClientConfig config_for(const qx::testing::FakeService& fake) {
    qx::types::ClientConfig config;
    config.base_url = fake.base_url();
    config.user_agent = "qx-bench/1";
    config.api_key = "bench-key";
    return config;
  }

  qx::tools::ToolOutcome call(std::string query) const {
    json arguments = {{"query", std::move(query)},
                      {"mode", "hybrid"},
                      {"workspace_id", kWorkspace},
                      {"project_id", kProject}};
    return qx::client::with_request_user_scope(
        kCaller, [&] { return qx::tools::run_search_call(std::move(arguments), context); });
  }

  qx::types::Runtime runtime{4};
  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::SearchService> search = qx::testing::SearchService::install(fake);
  qx::client::McpClient client{qx::client::new_mcp_client(config_for(fake)).value()};
  std::shared_ptr<qx::session::SessionManager> sessions =
      std::make_shared<qx::session::SessionManager>(client, config_for(fake));
  qx::tools::SearchToolContext context{client, sessions, nullptr, nullptr, {}, nullptr};
};

void BM_SearchFlowHybrid(benchmark::State& state) {
  FlowBench bench;
  std::vector<double> calls;
  std::vector<double> rtts;
  std::vector<double> requests;
  std::size_t n = 0;
  for (auto _ : state) {
    const std::string query = "where are requests routed to handlers " + std::to_string(n++);
    const std::size_t before = bench.fake.request_count();
    const auto start = Clock::now();
    auto outcome = bench.call(query);
    calls.push_back(ms_since(start));
    if (!outcome.ok()) {
      state.SkipWithError("the search failed");
      return;
    }
    benchmark::DoNotOptimize(outcome);
    requests.push_back(static_cast<double>(bench.fake.request_count() - before));

    const auto ping = Clock::now();
    auto pong = bench.client.get<qx::types::JsonValue>("/bench/ping");
    rtts.push_back(ms_since(ping));
    benchmark::DoNotOptimize(pong);
    if (bench.fake.request_count() > 4096) bench.fake.clear_requests();
  }
  const double call = median_ms(calls);
  const double rtt = median_ms(rtts);
  const double per_call = median_ms(requests);
  const double local = std::max(0.0, call - per_call * rtt);
  state.counters["call_ms"] = call;
  state.counters["rtt_ms"] = rtt;
  state.counters["requests"] = per_call;
  state.counters["local_ms"] = local;
  state.counters["holds"] = local <= 3.0 ? 1 : 0;
}
BENCHMARK(BM_SearchFlowHybrid)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_SearchFlowCacheHit(benchmark::State& state) {
  FlowBench bench;
  const std::string query = "where are requests routed to handlers";
  if (!bench.call(query).ok()) {
    state.SkipWithError("the first search failed");
    return;
  }
  const std::size_t before = bench.search->search_call_count();
  std::vector<double> hits;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto outcome = bench.call(query);
    hits.push_back(ms_since(start));
    benchmark::DoNotOptimize(outcome);
  }
  if (bench.search->search_call_count() != before) {
    state.SkipWithError("a repeat reached the service: no cache hit");
    return;
  }
  const double hit = median_ms(hits);
  state.counters["hit_ms"] = hit;
  state.counters["holds"] = hit <= 1.0 ? 1 : 0;
}
// Well inside the cache's 30 s lifetime.
BENCHMARK(BM_SearchFlowCacheHit)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
