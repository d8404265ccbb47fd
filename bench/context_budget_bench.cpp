// The context reply's budgets: whole-wire compaction of a pack that already
// fits and of a 200 KB pack cut to the default budget, measured for the HTTP
// JSON-RPC transport (which carries the structured content) and for stdio;
// the estimate by a real render beside the length-only measurer; and the
// exact-arm fitting of a 30 KB reply with the o200k_base count.
//
// "renders" is the number of fit tests one compaction takes.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/context/context_budget.hpp"
#include "mcp-tools/domains/context/context_wire_budget.hpp"
#include "mcp-tools/domains/context/context_wire_fit.hpp"
#include "mcp-tools/wire_tokens.hpp"

namespace {

using nlohmann::json;
using namespace qx::tools;

// A pack of tagged sections of every rank, each a header and entry lines,
// with a reminder block now and then, up to about `bytes`.
std::string pack_text(std::size_t bytes) {
  static const char* tags[] = {"[CTX]",      "[MEMORY]", "[SEARCH]", "[LESSONS_WARNING]",
                               "[DECISIONS]", "[TEAM]",   "[VCS]",    "[GROUNDING]",
                               "[FLASH]",    "plain notes"};
  std::string out;
  for (int section = 0; out.size() < bytes; ++section) {
    if (section % 7 == 3) out += "<system-reminder>\n";
    out += std::string(tags[section % 10]) + " section " + std::to_string(section) + "\n";
    for (int line = 0; line < 12; ++line) {
      out += "  - entry " + std::to_string(line) +
             ": the handler retries \"twice\" before falling back to the cache at "
             "src/module_" +
             std::to_string(section) + ".cpp \u2014 see decision #" + std::to_string(line * 7) +
             "\n";
    }
    if (section % 7 == 3) out += "</system-reminder>\n";
  }
  return out;
}

json pack_structured(std::size_t bytes) {
  json s = {{"summary", "Context for the current task."},
            {"context", std::string(400, 'c')},
            {"manifest", {{"sections", 12}, {"source", "smart"}}},
            {"lessons", json::array()},
            {"items", json::array()},
            {"why_this_context", "recent edits and open decisions"}};
  for (int i = 0; s.dump().size() < bytes; ++i) {
    s["items"].push_back({{"typ", i % 3 == 0 ? "VC" : "MEM"},
                          {"value", "item " + std::to_string(i) + " " + std::string(120, 'v')},
                          {"score", 0.5 + (i % 50) / 100.0}});
    if (i % 5 == 0) {
      s["lessons"].push_back({{"title", "lesson " + std::to_string(i)},
                              {"prevention", std::string(80, 'p')}});
    }
  }
  return s;
}

WireContext http_context() {
  return wire_context_for_http_jsonrpc(std::make_shared<const json>(42), "Loading context",
                                       std::nullopt);
}

WireContext stdio_context() {
  return wire_context_for_stdio(std::make_shared<const json>(42), "Loading context", "C");
}

void compact(benchmark::State& state, const WireContext& context, std::size_t text_bytes,
             std::size_t structured_bytes, std::uint64_t requested) {
  const std::string text = pack_text(text_bytes);
  const json structured = pack_structured(structured_bytes);
  std::uint64_t renders = 0;
  std::string_view outcome;
  for (auto _ : state) {
    auto run = run_context_wire_budget(text, structured, requested, context);
    renders = run.measurements;
    outcome = run.outcome;
    benchmark::DoNotOptimize(run.reply);
  }
  state.counters["renders"] = static_cast<double>(renders);
  state.counters["in_bytes"] = static_cast<double>(text.size() + structured.dump().size());
  state.SetLabel(std::string(outcome));
}

void BM_Compact8KBInBudgetHttp(benchmark::State& state) {
  compact(state, http_context(), 6 * 1024, 2 * 1024, 4000);
}
void BM_Compact8KBInBudgetStdio(benchmark::State& state) {
  compact(state, stdio_context(), 6 * 1024, 2 * 1024, 4000);
}
void BM_Compact200KBInto2000Http(benchmark::State& state) {
  compact(state, http_context(), 150 * 1024, 50 * 1024, 2000);
}
void BM_Compact200KBInto2000Stdio(benchmark::State& state) {
  compact(state, stdio_context(), 150 * 1024, 50 * 1024, 2000);
}

// One fit test of a 200 KB reply: a whole render against the measurer.
void BM_Estimate200KBByRender(benchmark::State& state) {
  const std::string text = pack_text(150 * 1024);
  const json structured = pack_structured(50 * 1024);
  WireScope scope(http_context());
  for (auto _ : state) {
    benchmark::DoNotOptimize(estimate_context_wire_tokens(text, &structured));
  }
}
void BM_Estimate200KBByMeasurer(benchmark::State& state) {
  const std::string text = pack_text(150 * 1024);
  const json structured = pack_structured(50 * 1024);
  ContextWireMeasurer measurer(http_context());
  for (auto _ : state) benchmark::DoNotOptimize(measurer.tokens(text, &structured));
}

// The exact arm: compaction, then shrink rounds by the o200k_base count.
void BM_FitExact30KB(benchmark::State& state) {
  warm_wire_tokenizer();
  const WireContext context = http_context();
  const auto plan = decide_wire_tokenizer_with({10000, WireTokenizerMode::kEnforce}, "o200k_base",
                                               "caller-scope", context);
  const std::string text = pack_text(22 * 1024);
  const json structured = pack_structured(8 * 1024);
  const auto budget = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        fit_context_reply_to_wire_budget(text, structured, budget, false, context, plan));
  }
}

constexpr int kRepetitions = 15;

BENCHMARK(BM_Compact8KBInBudgetHttp)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_Compact8KBInBudgetStdio)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_Compact200KBInto2000Http)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_Compact200KBInto2000Stdio)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_Estimate200KBByRender)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Estimate200KBByMeasurer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FitExact30KB)->Arg(2000)->Arg(600)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
