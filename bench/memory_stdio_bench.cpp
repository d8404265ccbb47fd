// The `memory` tools over stdio against the in-process fake: the local share
// of `list_tasks` with a 30 KB listing (its round trip less the time the fake
// spent in its handlers), a repeated `memory_search` answered from the local
// cache, and the wall time of a search whose memory and document sides each
// take 300 ms at the fake, against that of the document side alone; and the
// local share of a fresh `session_recall` with 20 results, and the round
// trip of a note written. Ping is the floor. Iteration times are the
// measured shares; the counters hold their medians in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/memory_store.hpp"
#include "stdio_server_child.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using qx::testing::FakeService;
using qx::testing::RecordedRequest;
namespace replies = qx::testing::replies;

constexpr const char* kBenchWorkspace = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b41";

using MemoryServer = qx::bench::StdioServer;

std::string search_reply() {
  Json results = Json::array();
  for (int i = 0; i < 10; ++i) {
    results.push_back({{"id", "7b1b2c3d-0000-4000-8000-00000000000" + std::to_string(i)},
                       {"title", "Parser note " + std::to_string(i)},
                       {"content", std::string(400, 'n')},
                       {"node_type", "fact"},
                       {"score", 0.9 - i / 100.0}});
  }
  return Json{{"results", results}, {"total", results.size()}}.dump();
}

std::string doc_listing() {
  Json items = Json::array();
  for (int i = 0; i < 20; ++i) {
    items.push_back({{"id", "8c1b2c3d-0000-4000-8000-0000000000" + std::to_string(10 + i)},
                     {"title", "Design doc " + std::to_string(i)},
                     {"doc_type", "spec"},
                     {"content", std::string(600, 'c')}});
  }
  return Json{{"items", items}, {"total", items.size()}}.dump();
}

std::string recall_reply() {
  Json results = Json::array();
  for (int i = 0; i < 20; ++i) {
    results.push_back({{"id", "9d1b2c3d-0000-4000-8000-0000000000" + std::to_string(10 + i)},
                       {"title", "Recalled event " + std::to_string(i)},
                       {"content", std::string(300, 'r')},
                       {"event_type", "decision"},
                       {"score", 0.95 - i / 100.0}});
  }
  return Json{{"results", results}, {"total", results.size()}}.dump();
}

struct FakeClock {
  std::atomic<std::int64_t> handler_ns{0};
};

struct Bench {
  explicit Bench(std::chrono::milliseconds search_delay = {}) {
    std::string pattern = (fs::temp_directory_path() / "qx-memory-bench-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    auto timed = [clock = clock](qx::testing::Reply reply) {
      return [clock, reply](const RecordedRequest&) {
        const auto start = Clock::now();
        qx::testing::Reply out = reply;
        clock->handler_ns += (Clock::now() - start).count();
        return out;
      };
    };
    fake.route("*", "/*", timed(replies::error(404, "not found")));
    fake.route("GET", "/api/v1/tasks", timed(replies::json(qx::bench::list_tasks_floor_listing())));
    fake.route("POST", "/api/v1/session/recall", timed(replies::json(recall_reply())));
    qx::testing::Reply search = replies::json(search_reply());
    search.delay = search_delay;
    fake.route("POST", "/api/v1/memory/search", search);
    qx::testing::Reply docs = replies::json(doc_listing());
    docs.delay = search_delay;
    fake.route("GET", "/api/v1/docs", docs);
  }
  ~Bench() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  std::vector<std::string> env() const {
    return qx::bench::quiet_server_env(home, fake.base_url(), true);
  }

  fs::path home;
  FakeService fake;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

Json tool(std::string name, Json arguments) {
  return Json{{"name", std::move(name)}, {"arguments", std::move(arguments)}};
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class Turn>
void run_calls(benchmark::State& state, Bench& bench, MemoryServer& server, Turn turn,
               bool less_fake = true) {
  std::vector<double> ms;
  for (auto _ : state) {
    const std::int64_t fake_before = bench.clock->handler_ns.load();
    const auto start = Clock::now();
    const Json reply = turn(server);
    auto elapsed = Clock::now() - start;
    if (less_fake) elapsed -= std::chrono::nanoseconds(bench.clock->handler_ns.load() - fake_before);
    if (!reply.contains("result") || reply["result"].value("isError", false)) {
      state.SkipWithError(reply.dump().c_str());
      break;
    }
    const double seconds = std::chrono::duration<double>(elapsed).count();
    state.SetIterationTime(seconds);
    ms.push_back(seconds * 1e3);
  }
  state.counters["median_ms"] = median(ms);
}

void BM_Ping(benchmark::State& state) {
  Bench bench;
  MemoryServer server(bench.env());
  server.call("ping", Json::object());
  run_calls(state, bench, server, [](MemoryServer& s) { return s.call("ping", Json::object()); });
}
BENCHMARK(BM_Ping)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(51);

void BM_ToolsListFull(benchmark::State& state) {
  Bench bench;
  MemoryServer server(bench.env());
  server.call("tools/list", Json::object());
  run_calls(state, bench, server,
            [](MemoryServer& s) { return s.call("tools/list", Json::object()); });
}
BENCHMARK(BM_ToolsListFull)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(51);

// A different limit each time keeps the warm cache and the listing apart.
void BM_ListTasksLocalShare(benchmark::State& state) {
  Bench bench;
  MemoryServer server(bench.env());
  int n = 0;
  auto call = [&n](MemoryServer& s) {
    return s.call("tools/call", tool("memory", {{"action", "list_tasks"},
                                                {"workspace_id", kBenchWorkspace},
                                                {"limit", 200 + n++}}));
  };
  call(server);
  run_calls(state, bench, server, call);
}
BENCHMARK(BM_ListTasksLocalShare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(31);

void BM_MemorySearchCachedRepeat(benchmark::State& state) {
  Bench bench;
  MemoryServer server(bench.env());
  const Json params = tool("memory_search", {{"query", "parser"}, {"workspace_id", kBenchWorkspace}});
  server.call("tools/call", params);
  run_calls(state, bench, server, [&params](MemoryServer& s) {
    Json reply = s.call("tools/call", params);
    const std::string text = reply["result"]["content"][0].value("text", "");
    if (!text.starts_with("[MEMORY_CACHED]")) reply["result"]["isError"] = true;
    return reply;
  });
}
BENCHMARK(BM_MemorySearchCachedRepeat)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(31);

// Both sides at 300 ms: the wall time of a fresh search, to compare with the
// documents side alone (a doc listing at 300 ms).
void BM_MemorySearchBothSidesSlow(benchmark::State& state) {
  Bench bench(std::chrono::milliseconds(300));
  MemoryServer server(bench.env());
  int n = 0;
  run_calls(
      state, bench, server,
      [&n](MemoryServer& s) {
        return s.call("tools/call", tool("memory_search", {{"query", "parser " + std::to_string(n++)},
                                                           {"workspace_id", kBenchWorkspace}}));
      },
      false);
}
BENCHMARK(BM_MemorySearchBothSidesSlow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(11);

void BM_DocsSideAloneSlow(benchmark::State& state) {
  Bench bench(std::chrono::milliseconds(300));
  MemoryServer server(bench.env());
  int n = 0;
  run_calls(
      state, bench, server,
      [&n](MemoryServer& s) {
        return s.call("tools/call", tool("memory", {{"action", "list_docs"},
                                                    {"query", "design " + std::to_string(n++)},
                                                    {"workspace_id", kBenchWorkspace}}));
      },
      false);
}
BENCHMARK(BM_DocsSideAloneSlow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

// A new query each time, so neither the client's cache nor the reply cache
// answers; decisions left out, the other sides answered 404 at once.
void BM_SessionRecallLocalShare(benchmark::State& state) {
  Bench bench;
  MemoryServer server(bench.env());
  int n = 0;
  auto call = [&n](MemoryServer& s) {
    return s.call("tools/call", tool("session_recall", {{"query", "parser " + std::to_string(n++)},
                                                        {"workspace_id", kBenchWorkspace},
                                                        {"include_decisions", false}}));
  };
  call(server);
  run_calls(state, bench, server, call);
}
BENCHMARK(BM_SessionRecallLocalShare)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(31);

// A note of about 1 KB written through the memory store: the round trip,
// the fake's share in it, of a request whose body every send scans for keys.
void BM_CreateNoteRoundTrip(benchmark::State& state) {
  Bench bench;
  const auto store = qx::testing::MemoryStore::install(bench.fake);
  MemoryServer server(bench.env());
  std::string content;
  while (content.size() < 1000) {
    content += "The parser drops the cut first line of a transcript's window; keep it so. ";
  }
  int n = 0;
  auto call = [&](MemoryServer& s) {
    return s.call("tools/call", tool("memory", {{"action", "create_node"},
                                                {"workspace_id", kBenchWorkspace},
                                                {"node_type", "note"},
                                                {"title", "Parser note " + std::to_string(n++)},
                                                {"content", content}}));
  };
  call(server);
  run_calls(state, bench, server, call, false);
}
BENCHMARK(BM_CreateNoteRoundTrip)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(51);

}  // namespace

BENCHMARK_MAIN();
