// What one request to the service costs the caller: the request core's
// headers and configuration, the libcurl transfer on a kept connection, and
// the reply decoded into a JSON value. The fake answers on its own thread,
// so the CPU column is the calling thread's share alone (kernel time of its
// socket calls included); the real-time column adds the fake's turn.
#include <benchmark/benchmark.h>

#include <string>

#include "fake-service/fake_service.hpp"
#include "mcp-client/client.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace {

namespace replies = qx::testing::replies;

// A search reply of about 2 KB: the size of a typical single-request tool's.
std::string hits_reply() {
  std::string out = R"({"data":{"items":[)";
  for (int i = 0; i < 8; ++i) {
    if (i > 0) out += ',';
    out += R"({"id":"q-)" + std::to_string(i) +
           R"(","question":"Why does the parser keep its own arena?","answer":")" +
           std::string(160, 'a') + R"(","score":0.)" + std::to_string(90 - i) + "}";
  }
  return out + R"(],"total":8}})";
}

struct Fixture {
  qx::testing::FakeService fake;
  qx::client::McpClient client;

  static qx::client::McpClient make(const qx::testing::FakeService& fake) {
    qx::types::ClientConfig config;
    config.base_url = fake.base_url();
    config.user_agent = "quorvelantrix-mcp-bench/1";
    config.api_key = "bench-key-0123456789";
    config.default_workspace_id = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b41";
    config.omit_runtime_metadata = true;
    auto client = qx::client::new_mcp_client(config);
    if (!client) std::abort();
    return std::move(client).value();
  }

  Fixture() : client(make(fake)) {
    fake.route("GET", "/api/v1/qa/search", replies::json(hits_reply()));
    fake.route("POST", "/api/v1/qa/feedback", replies::json(R"({"data":{"ok":true}})"));
  }
};

void BM_RequestGetJson(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto reply = f.client.request<qx::types::JsonValue>("GET", "/qa/search?q=arena&limit=8");
    if (!reply) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_RequestGetJson)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_RequestPostJson(benchmark::State& state) {
  Fixture f;
  const auto body = qx::client::OutgoingBody::with_text(R"({"id":"q-1","helpful":true})");
  for (auto _ : state) {
    auto reply = f.client.request<qx::types::JsonValue>("POST", "/qa/feedback", &body);
    if (!reply) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_RequestPostJson)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
