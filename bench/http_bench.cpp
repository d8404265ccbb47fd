// The gateway's in-process costs: building a server (the shared one at start,
// and the one a stateless tools/list or tools/call gets for itself), the
// memory an idle caller partition keeps in the session map, and a request's
// permit, with the line empty and taken.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mcp-client/caller_key.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-server/server/build.hpp"
#include "mcp-server/transport/http/app_state.hpp"
#include "mcp-server/transport/http/message.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace {

using qx::session::SessionManager;

// The configuration of a gateway started with a key and nothing else set.
qx::types::ClientConfig http_bench_config() {
  qx::types::ClientConfig config;
  // Nothing here calls the service; the address only has to be local.
  config.base_url = "http://127.0.0.1:9";
  config.api_key = "bench-key";
  return config;
}

struct HttpBenchDeps {
  qx::types::ClientConfig config;
  std::shared_ptr<qx::client::McpClient> client;
  std::shared_ptr<SessionManager> sessions;
};

HttpBenchDeps http_bench_deps() {
  HttpBenchDeps deps;
  deps.config = http_bench_config();
  deps.client = std::make_shared<qx::client::McpClient>(
      qx::client::new_mcp_client(deps.config).value());
  deps.sessions = std::make_shared<SessionManager>(*deps.client, deps.config);
  return deps;
}

// One server over the gateway's client and session map, as `http` builds
// its shared one and as a stateless request builds its own (the gateway's
// per-request cost; the bound is 150 us for a dedicated server).
void BM_HttpBuildServer(benchmark::State& state) {
  HttpBenchDeps deps = http_bench_deps();
  std::size_t tools = 0;
  for (auto _ : state) {
    qx::server::McpServer server = qx::server::build_mcp_server(deps.config, deps.client, deps.sessions);
    tools = server.registry->count_visible_tools();
    benchmark::DoNotOptimize(server);
  }
  state.counters["tools"] = static_cast<double>(tools);
}
BENCHMARK(BM_HttpBuildServer)->Unit(benchmark::kMicrosecond);

// The server a stateless request whose headers change the tool surface gets
// for itself: the shared server's tools through the request's gates (here
// router mode on the adaptive surface).
void BM_HttpDedicatedServer(benchmark::State& state) {
  HttpBenchDeps deps = http_bench_deps();
  const qx::server::McpServer shared =
      qx::server::build_mcp_server(deps.config, deps.client, deps.sessions);
  qx::types::ClientConfig config = deps.config;
  config.router_mode = true;
  config.tool_surface_profile = qx::types::ToolSurfaceProfile::AdaptiveAgentic;
  std::size_t operations = 0;
  for (auto _ : state) {
    qx::server::McpServer server = qx::server::build_dedicated_server(shared, config);
    operations = server.registry->tool_entries(qx::tools::ToolMap::Operations).size();
    benchmark::DoNotOptimize(server);
  }
  state.counters["operations"] = static_cast<double>(operations);
}
BENCHMARK(BM_HttpDedicatedServer)->Unit(benchmark::kMicrosecond);

std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Callers that each opened a classic session and went quiet: one session
// per partition key, as the middleware derives it for an API key and a
// session id. The bound is 8 KiB a partition over 10,000.
void BM_HttpIdlePartitions(benchmark::State& state) {
  const auto partitions = static_cast<std::size_t>(state.range(0));
  double bytes_per_partition = 0;
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    HttpBenchDeps deps = http_bench_deps();
    std::string session_id = "00000000-0000-4000-8000-000000000000";
    malloc_trim(0);
    const std::size_t before = heap_in_use();
    state.ResumeTiming();
    for (std::size_t i = 0; i < partitions; ++i) {
      const std::string tail = std::to_string(i);
      session_id.replace(session_id.size() - tail.size(), tail.size(), tail);
      qx::types::RequestCredential credential{
          qx::types::CredentialKind::ApiKey,
          qx::types::http_session_partition_key("api_key", "bench-key", session_id)};
      // A request's first call on the manager creates its partition's session.
      qx::client::with_request_credential(qx::client::RequestAuth::of(credential),
                                          [&] { deps.sessions->count_context_call(); });
    }
    state.PauseTiming();
    const std::size_t after = heap_in_use();
    kept = deps.sessions->session_count();
    bytes_per_partition =
        after > before ? static_cast<double>(after - before) / static_cast<double>(partitions) : 0;
    deps = {};
    state.ResumeTiming();
  }
  state.counters["bytes_per_partition"] = bytes_per_partition;
  state.counters["sessions_kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_HttpIdlePartitions)->Arg(10'000)->Iterations(3)->Unit(benchmark::kMillisecond);

// A request's permit taken and given back, as every route that runs a tool
// or a method does, in the caller key's scope the middleware sets: Arg 0 a
// caller on this machine (one atomic step each way), Arg 1 a remote caller
// (its address and key counted under one lock), each thread its own
// caller. Enough permits that no thread is refused.
void BM_HttpPermit(benchmark::State& state) {
  static qx::server::http::ConcurrencyLimiter limiter(64);
  const bool remote = state.range(0) != 0;
  const std::string index = std::to_string(state.thread_index());
  qx::server::http::HttpRequest request;
  request.peer = remote ? qx::server::http::HttpPeer{"192.0.2." + index, 40000, false}
                        : qx::server::http::HttpPeer{"127.0.0.1", 40000, true};
  qx::client::CallerKey caller;
  caller.kind = qx::client::CallerKey::Kind::ApiKey;
  caller.text = "qxhttp:v2:api_key:bench-" + index;
  caller.side =
      remote ? qx::client::CallerKey::Side::Remote : qx::client::CallerKey::Side::ThisMachine;
  std::size_t refused = 0;
  qx::client::with_request_caller_key(caller, [&] {
    for (auto _ : state) {
      const auto permit = qx::server::http::take_request_permit(limiter, request);
      if (!permit) ++refused;
      benchmark::DoNotOptimize(permit);
    }
  });
  state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_HttpPermit)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->Unit(benchmark::kNanosecond);

// The same while a request of a key not yet accepted holds the line's
// place, the part of keys never accepted being full: what the line costs a
// permit of this machine's caller (Arg 0) or of a remote caller the service
// accepted (Arg 1) while someone waits. Each give back offers the waiter a
// permit it may not take.
void BM_HttpPermitLineTaken(benchmark::State& state) {
  using qx::server::http::ConcurrencyLimiter;
  using qx::server::http::PermitCaller;
  ConcurrencyLimiter limiter(64, {}, qx::server::http::PermitLine{.wait = std::chrono::hours(1)});
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back("198.51.100." + std::to_string(i + 1));
  std::vector<ConcurrencyLimiter::Permit> flood;
  for (const std::string& text : texts) {
    auto permit = limiter.try_acquire(PermitCaller{.remote = true, .address = text, .key = text});
    if (permit) flood.push_back(std::move(permit));
  }
  std::jthread waiter([&] {
    (void)limiter.acquire(PermitCaller{.remote = true, .address = "192.0.2.99", .key = "waiting"});
  });
  while (!limiter.someone_waiting()) std::this_thread::yield();
  const bool remote = state.range(0) != 0;
  limiter.key_accepted("accepted");
  const PermitCaller caller =
      remote ? PermitCaller{.remote = true, .address = "192.0.2.1", .key = "accepted"}
             : PermitCaller{};
  std::size_t refused = 0;
  for (auto _ : state) {
    const auto permit = limiter.try_acquire(caller);
    if (!permit) ++refused;
    benchmark::DoNotOptimize(permit);
  }
  state.counters["refused"] = static_cast<double>(refused);
  state.counters["waiting"] = limiter.someone_waiting() ? 1 : 0;
  state.counters["flood"] = static_cast<double>(flood.size());
  flood.clear();
}
BENCHMARK(BM_HttpPermitLineTaken)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
