// The `session` tool's local work before any action runs: decoding the
// arguments and publishing the schema; a recall answered from the caller's
// response cache; and the `ground` action against the in-process fake with
// every route answering 100 ms late.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fake-service/fake_service.hpp"
#include "mcp-client/calls/session_recall.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/session/session_input.hpp"
#include "mcp-tools/domains/session/session_tool.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace {

using nlohmann::json;

// Twelve members of the kinds agents send: texts, integers, a number, a
// flag, a free value and lists given both ways, steps among them.
json twelve_member_arguments() {
  return json{
      {"action", "capture_plan"},
      {"title", "Move every request body onto the record layer"},
      {"description", "Bodies and replies are declared once and generated from the declaration."},
      {"workspace_id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"project_id", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
      {"limit", 25},
      {"confidence", 0.8},
      {"create_tasks", true},
      {"provenance", {{"source", "bench"}, {"weight", 3}}},
      {"tags", "[\"architecture\", \"records\", \"wire\"]"},
      {"goals", json::array({"one declaration per record", "no hand-written bodies"})},
      {"steps", json::array({{{"id", "plan-step-1"},
                              {"title", "Declare the records"},
                              {"order", 1},
                              {"description", "Each body gets its field list."}},
                             {{"id", "plan-step-2"},
                              {"title", "Switch the callers"},
                              {"order", 2},
                              {"description", "Every caller writes through the record."}}})},
  };
}

void BM_SessionInputFromTwelveMembers(benchmark::State& state) {
  const json arguments = twelve_member_arguments();
  for (auto _ : state) {
    auto input = qx::tools::decode_session_input(json(arguments));
    benchmark::DoNotOptimize(input);
  }
}
BENCHMARK(BM_SessionInputFromTwelveMembers);

void BM_SessionInputSchema(benchmark::State& state) {
  for (auto _ : state) {
    json schema = qx::tools::session_tool_input_schema();
    benchmark::DoNotOptimize(schema);
  }
}
BENCHMARK(BM_SessionInputSchema);

// Twenty recall results of the size the service sends.
json twenty_recall_results() {
  json results = json::array();
  for (int i = 0; i < 20; ++i) {
    results.push_back({{"id", "0f8fad5b-d9cb-469f-a165-7086772895" + std::to_string(10 + i)},
                       {"title", "Decision about the record layer, part " + std::to_string(i)},
                       {"content", std::string(400, 'x')},
                       {"score", 0.5 + i / 100.0},
                       {"created_at", "2026-01-02T03:04:05Z"}});
  }
  return json{{"results", std::move(results)}};
}

void BM_SessionRecallCacheHit(benchmark::State& state) {
  qx::types::ClientConfig config;
  config.base_url = "http://127.0.0.1:9";  // never reached: every call is a hit
  config.user_agent = "qx-bench/1";
  config.api_key = "bench-key";
  qx::client::McpClientOptions options;
  // A clock that stands still keeps the entry alive for the whole run.
  const auto frozen = qx::client::ResponseCache::Clock::now();
  options.cache_clock = [frozen] { return frozen; };
  const auto client = qx::client::new_mcp_client(std::move(config), std::move(options)).value();
  const qx::client::SessionRecallRequest request{
      .query = "how do request bodies reach the wire",
      .workspace_id = qx::types::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value(),
      .include_related = true,
      .include_decisions = true};
  qx::client::with_request_user_scope("qxuc:v2:k:bench", [&] {
    const json body = qx::client::session_recall_request_body(client, request).value.get();
    qx::client::response_cache_insert(
        client.cache(),
        qx::client::search_cache_key(qx::client::cache_kind::SESSION_RECALL, "qxuc:v2:k:bench",
                                     body),
        twenty_recall_results(), qx::client::cache_kind::SESSION_RECALL.lifetime);
    for (auto _ : state) {
      auto reply = qx::client::client_session_recall(client, request);
      if (!reply) state.SkipWithError("the recall missed the cache");
      benchmark::DoNotOptimize(reply);
    }
  });
}
BENCHMARK(BM_SessionRecallCacheHit);

// Every route 100 ms late: the fan-out is one stage, then the coordination
// inbox and the feed request follow one after the other, so the bound is
// three stages plus 30 ms. The `stages` counter says how many.
void BM_SessionGroundRoute(benchmark::State& state) {
  using namespace std::chrono_literals;
  namespace replies = qx::testing::replies;
  qx::testing::FakeService fake;
  const auto late = [](const char* body) { return replies::slow(replies::json(body), 100ms); };
  fake.route("*", "/*", late("{}"));
  fake.route("POST", "/api/v1/session/recall", late(R"({"results":[]})"));
  fake.route("GET", "/api/v1/memory/decisions", late(R"({"results":[]})"));
  fake.route("GET", "/api/v1/docs", late(R"({"items":[]})"));
  fake.route("GET", "/api/v1/lessons/warnings", late(R"({"items":[]})"));
  fake.route("GET", "/api/v1/skills", late(R"({"items":[]})"));
  fake.route("GET", "/api/v1/workspaces/:ws/content", late(R"({"items":[]})"));
  fake.route("GET", "/api/v1/coordination/inbox", late(R"({"notices":[]})"));
  fake.route("GET", "/api/v1/feeds/ground", late(R"({"items":[]})"));
  // The records the scope resolver checks the ground call's ids against.
  fake.route("GET", "/api/v1/workspaces/0f8fad5b-d9cb-469f-a165-70867728950e",
             late(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"bench"})"));
  fake.route("GET", "/api/v1/projects/7c9e6679-7425-40de-944b-e07fc1f90ae7",
             late(R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","name":"bench",)"
                  R"("workspace_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"));

  qx::types::ClientConfig config;
  config.base_url = fake.base_url();
  config.user_agent = "qx-bench/1";
  config.api_key = "bench-key";
  const auto client = qx::client::new_mcp_client(config, {}).value();
  auto sessions = std::make_shared<qx::session::SessionManager>(client, config);
  qx::types::Runtime runtime(4);
  qx::types::Runtime::set_current(&runtime);
  const auto tool = qx::tools::make_session_tool(
      {client, sessions, std::make_shared<qx::tools::NoopProductLayer>()});
  const json arguments = {{"action", "ground"},
                          {"user_message", "how do request bodies reach the wire"},
                          {"workspace_id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                          {"project_id", "7c9e6679-7425-40de-944b-e07fc1f90ae7"}};
  for (auto _ : state) {
    auto outcome = tool->call(arguments);
    if (!outcome.ok()) state.SkipWithError("the ground action failed");
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["stages"] = 3;
  qx::types::Runtime::set_current(nullptr);
}
BENCHMARK(BM_SessionGroundRoute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
