// The search reply's budgets on a 200 KB reply (150 KB of prose, about 50 KB
// of structured rows) over stdio: the byte layers alone (structured ladder,
// prose fitting, the final size), and the exact layer for a caller in the
// canary: a dense reply that one or two reduction passes bring under the
// o200k_base target, and the worst case that spends all eight passes. Plus
// the capped measurement of the structured object on its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/search/budget/structured_budget.hpp"
#include "mcp-tools/domains/search/budget/wire_budget.hpp"
#include "mcp-tools/wire_tokens.hpp"

namespace {

using nlohmann::json;
using namespace qx::tools;

std::shared_ptr<const json> bench_id() { return std::make_shared<const json>(42); }

// Result lines with paths, numbers and quoted code, the mix a search reply
// carries; `dense` uses short numbered words that cost more tokens per byte.
std::string reply_prose(std::size_t bytes, bool dense) {
  std::string out = "Found 200 results for `retry backoff` (hybrid).\n";
  for (int i = 0; out.size() < bytes; ++i) {
    if (dense) {
      out += " r" + std::to_string(i * 7919 % 100003) + ":" + std::to_string(i % 97);
      continue;
    }
    out += std::to_string(i) + ". src/client/retry_" + std::to_string(i % 40) +
           ".cpp:" + std::to_string(10 + i % 300) + " [cpp] score 0." + std::to_string(i % 97) +
           "\n   if (attempt > \"max\") { return backoff(attempt * 2); }\n";
  }
  return out;
}

json reply_structured(std::size_t bytes) {
  json s = {{"query", "retry backoff"}, {"mode", "hybrid"}, {"results", json::array()},
            {"index_trust", {{"project_id", "p"}, {"committed_generation", 7}}}};
  for (int i = 0; s.dump().size() < bytes; ++i) {
    s["results"].push_back({{"id", "chunk-" + std::to_string(i)},
                            {"file_path", "src/client/retry_" + std::to_string(i) + ".cpp"},
                            {"start_line", i},
                            {"score", 0.5},
                            {"content", std::string(900, 'c')},
                            {"metadata", {{"symbol", "retry"}, {"extra", std::string(200, 'e')}}}});
  }
  s["total"] = s["results"].size();
  return s;
}

qx::types::ToolResult big_reply(bool dense) {
  return tool_result_from_text_and_json(reply_prose(150000, dense), reply_structured(50000));
}

// About 11.6 KB of punctuation (some 0.67 tokens a byte) and then blanks
// that cost next to nothing: each pass cuts only blanks, so the count stays
// just above the content target and the fitter runs all eight passes before
// its final check (heads from 11.4 to 11.8 KB all do).
qx::types::ToolResult slow_converging_reply() {
  static constexpr std::string_view kMarks = "!#$%&()*+,-./:;<=>?@[]^_`{|}~";
  std::string prose = "Found 200 results for `retry backoff` (hybrid).\n";
  std::uint32_t seed = 1;
  while (prose.size() < 11600) {
    seed = seed * 1103515245u + 12345u;
    prose += kMarks[(seed >> 16) % kMarks.size()];
  }
  prose.resize(150000, ' ');
  return tool_result_from_text_and_json(std::move(prose), reply_structured(50000));
}

void BM_SearchByteLayers(benchmark::State& state) {
  const qx::types::ToolResult reply = big_reply(false);
  WireScope scope(wire_context_for_stdio(bench_id(), "Search Codebase", std::nullopt));
  for (auto _ : state) {
    auto out = prefit_search_result_to_bytes(reply, search_max_wire_bytes());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SearchByteLayers)->Unit(benchmark::kMillisecond)->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The exact layer on `reply` under a 10,000-token enforced budget.
void run_exact_layer(benchmark::State& state, const qx::types::ToolResult& reply) {
  warm_wire_tokenizer();
  const WireContext context = wire_context_for_stdio(bench_id(), "Search Codebase", std::nullopt);
  const SearchWirePolicy policy =
      decide_wire_tokenizer_with({10000, WireTokenizerMode::kEnforce}, "o200k_base", "bench", context);
  for (auto _ : state) {
    auto out = fit_search_result_to_wire_budget(reply, {context, policy},
                                                std::chrono::steady_clock::now());
    benchmark::DoNotOptimize(out);
  }
}

void BM_SearchExactLayer(benchmark::State& state) { run_exact_layer(state, big_reply(true)); }
BENCHMARK(BM_SearchExactLayer)->Unit(benchmark::kMillisecond)->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_SearchExactLayerEightPasses(benchmark::State& state) {
  run_exact_layer(state, slow_converging_reply());
}
BENCHMARK(BM_SearchExactLayerEightPasses)->Unit(benchmark::kMillisecond)->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_StructuredCappedMeasure(benchmark::State& state) {
  const json s = reply_structured(200000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(measure_json_bytes_capped(s, 24000));
  }
}
BENCHMARK(BM_StructuredCappedMeasure)->Unit(benchmark::kMicrosecond);

void BM_StructuredLadder(benchmark::State& state) {
  const json s = reply_structured(200000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fit_structured_content_to_budget(s, 16000));
  }
}
BENCHMARK(BM_StructuredLadder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
