// `context` turns over stdio against the in-process fake answering at once
// (a 30 KB smart-context reply): the local share of a turn, its round trip
// less the time the fake spent in its handlers, on the full route (a new
// message each time) and on the warm repeat (the same message again), with
// ping as the floor. Iteration times are the local shares; the counters
// hold their medians in milliseconds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "stdio_server_child.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using qx::testing::FakeService;
using qx::testing::RecordedRequest;
namespace replies = qx::testing::replies;

// Both ids travel in the arguments of each context call, so the turns differ in nothing but their
// message.
constexpr const char* kBenchWorkspace = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b41";
constexpr const char* kBenchProject = "8e4d2c61-7a90-4b3f-8c12-5f6e7d8a9b02";

using TurnServer = qx::bench::StdioServer;

// A reply of about 30 KB: context text, items and lessons.
std::string smart_reply() {
  Json items = Json::array();
  for (int i = 0; i < 60; ++i) {
    // Sixty items of about 350 bytes make some 21 KB, which with the 8000 characters of context
    // below comes to about 30 KB. Scores fall from 1.0 to 0.41.
    items.push_back({{"typ", i % 3 == 0 ? "L" : "D"},
                     {"value", "Decision " + std::to_string(i) + ": " + std::string(300, 'x')},
                     {"score", 1.0 - i / 100.0}});
  }
  Json reply = {{"context", std::string(8000, 'c')},
                {"summary", "Bench summary"},
                {"items", items},
                {"lessons", Json::array({{{"title", "Keep the parser streaming"}}})}};
  return reply.dump();
}

// Time spent inside the fake's handlers, which the local share leaves out.
struct FakeClock {
  // Holds raw steady_clock ticks, which run_turns reads back as nanoseconds; that holds where the
  // clock ticks in nanoseconds, as in libstdc++ and libc++. It only grows, so one turn's part is
  // the difference of two loads.
  std::atomic<std::int64_t> handler_ns{0};
};

// Each benchmark declares its Bench before its server, so the server is destroyed first, while the
// home and the fake still exist.
struct Bench {
  Bench() {
    std::string pattern = (fs::temp_directory_path() / "qx-context-bench-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    const std::string body = smart_reply();
    // Wraps a reply in a handler that clocks only the copying of it; what the fake spends outside
    // the handler stays in the local share. The handler holds its own shared_ptr, because the
    // clock member is destroyed before the fake.
    auto timed = [clock = clock](qx::testing::Reply reply) {
      return [clock, reply](const RecordedRequest&) {
        const auto start = Clock::now();
        qx::testing::Reply out = reply;
        clock->handler_ns += (Clock::now() - start).count();
        return out;
      };
    };
    fake.route("*", "/*", timed(replies::error(404, "not found")));
    fake.route("POST", "/api/v1/context/smart", timed(replies::json(body)));
    fake.route("POST", "/api/v1/context/hook", timed(replies::json(R"({"context":"calm"})")));
  }
  ~Bench() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  std::vector<std::string> env() const {
    return qx::bench::quiet_server_env(home, fake.base_url(), false);
  }

  fs::path home;
  FakeService fake;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

Json context_params(const std::string& message) {
  return Json{{"name", "context"},
              {"arguments",
               {{"user_message", message},
                {"workspace_id", kBenchWorkspace},
                {"project_id", kBenchProject},
                {"session_tokens", 1000}}}};
}

// Sorts a copy, so the caller's values keep their order. The 51 or 31 values of these benchmarks
// have a true middle, at index 25 or 15; an even count would give the upper of the two middle
// values.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times one call of turn per iteration. If a round trip takes 5 ms and the handler clock moves by
// 0.2 ms meanwhile, the iteration counts as 4.8 ms. Callers make one call beforehand, so that the
// first turn's extra cost stays out of the figures.
template <class Turn>
void run_turns(benchmark::State& state, Bench& bench, TurnServer& server, Turn turn) {
  std::vector<double> local_ms;
  for (auto _ : state) {
    const std::int64_t fake_before = bench.clock->handler_ns.load();
    const auto start = Clock::now();
    const Json reply = turn(server);
    const auto elapsed = Clock::now() - start;
    const auto fake_ns = std::chrono::nanoseconds(bench.clock->handler_ns.load() - fake_before);
    if (!reply.contains("result")) state.SkipWithError("no result");
    const double local = std::chrono::duration<double>(elapsed - fake_ns).count();
    // Manual time is given in seconds, while the values for the median are kept in milliseconds.
    state.SetIterationTime(local);
    local_ms.push_back(local * 1e3);
  }
  state.counters["local_median_ms"] = median(local_ms);
}

void BM_Ping(benchmark::State& state) {
  Bench bench;
  TurnServer server(bench.env());
  server.call("ping", Json::object());
  run_turns(state, bench, server, [](TurnServer& s) { return s.call("ping", Json::object()); });
}
BENCHMARK(BM_Ping)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(51);

void BM_FullRoute(benchmark::State& state) {
  Bench bench;
  TurnServer server(bench.env());
  server.call("tools/call", context_params("warm up the process"));
  int n = 0;
  run_turns(state, bench, server, [&n](TurnServer& s) {
    // n goes up with each turn, so no message comes twice and none equals the warm-up's.
    return s.call("tools/call", context_params("refactor parser stage " + std::to_string(n++)));
  });
}
BENCHMARK(BM_FullRoute)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(31);

void BM_WarmRepeat(benchmark::State& state) {
  Bench bench;
  TurnServer server(bench.env());
  const Json params = context_params("refactor the streaming parser");
  // Sends the very params the loop repeats, so the first measured turn is already a repeat.
  server.call("tools/call", params);
  run_turns(state, bench, server, [&params](TurnServer& s) { return s.call("tools/call", params); });
}
BENCHMARK(BM_WarmRepeat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(31);

}  // namespace

BENCHMARK_MAIN();
