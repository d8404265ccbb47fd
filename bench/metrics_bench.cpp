// Cost of one metric record on the paths the tools use: a held handle, and
// the name-and-labels lookup that a one-off record does, from 1 to 4
// threads on the same series.
#include <benchmark/benchmark.h>

#include <memory>

#include "mcp-types/metrics/metrics.hpp"

namespace qx::types {
namespace {

// The local static is initialised once, even when several threads arrive together, so all threads
// of the benchmarks that call this record into the same series.
std::shared_ptr<MetricsRegistry> shared_registry() {
  static auto reg = [] {
    auto r = std::make_shared<MetricsRegistry>();
    (void)r->set_buckets("bench_bucketed_us", {10, 25, 50, 100, 250, 500, 1000, 2000, 5000});
    return r;
  }();
  return reg;
}

void BM_CounterHandle(benchmark::State& state) {
  // The name and labels are looked up here, outside the timed loop, which leaves only the
  // increment to measure.
  auto c = shared_registry()->counter("bench_handle_total", {{"tool", "search"}});
  for (auto _ : state) c.increment();
}
BENCHMARK(BM_CounterHandle)->ThreadRange(1, 4);

void BM_CounterByNameAndLabels(benchmark::State& state) {
  // The benchmark body runs once in each thread, so each thread makes its own scope over the one
  // shared registry.
  ScopedMetricsRegistry scope(shared_registry());
  for (auto _ : state) {
    increment_counter("mcp_tool_execution_total",
                      {{"tool", "search"}, {"action", "code"}, {"outcome", "ok"}});
  }
}
BENCHMARK(BM_CounterByNameAndLabels)->ThreadRange(1, 4);

void BM_BucketHistogramByNameAndLabels(benchmark::State& state) {
  ScopedMetricsRegistry scope(shared_registry());
  double v = 0;
  for (auto _ : state) {
    record_histogram("bench_bucketed_us", {{"surface", "stdio"}, {"mode", "proxy"}}, v);
    // Runs 0, 37.5, 75 and so on to 4012.5, then back to 0, so values spread over the buckets and
    // stay below the last bound, 5000.
    v = v > 4000 ? 0 : v + 37.5;
  }
}
BENCHMARK(BM_BucketHistogramByNameAndLabels)->ThreadRange(1, 4);

void BM_SummaryByNameAndLabels(benchmark::State& state) {
  ScopedMetricsRegistry scope(shared_registry());
  double v = 0;
  for (auto _ : state) {
    record_histogram("mcp_tool_execution_latency_ms",
                     {{"tool", "search"}, {"action", "code"}, {"outcome", "ok"}}, v);
    v = v > 4000 ? 0.5 : v + 37.5;
  }
}
BENCHMARK(BM_SummaryByNameAndLabels)->ThreadRange(1, 4);

void BM_Render(benchmark::State& state) {
  // A registry of its own keeps the output at 200 counter and 200 histogram series, whatever the
  // other benchmarks recorded.
  MetricsRegistry reg;
  for (int i = 0; i < 200; ++i) {
    std::string tool = "tool" + std::to_string(i);
    reg.counter("mcp_tool_execution_total", {{"tool", tool}, {"outcome", "ok"}}).increment();
    reg.histogram("mcp_tool_execution_latency_ms", {{"tool", tool}}).record(i);
  }
  for (auto _ : state) benchmark::DoNotOptimize(reg.render());
}
BENCHMARK(BM_Render);

}  // namespace
}  // namespace qx::types

BENCHMARK_MAIN();
