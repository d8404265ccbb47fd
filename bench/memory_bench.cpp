// The memory tool's local work, one block per part; each block is
// self-contained (its own namespace) and goes above BENCHMARK_MAIN.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/memory/input.hpp"
#include "mcp-tools/domains/memory/tool.hpp"

namespace {

using nlohmann::json;

// ---- input: decoding the arguments and publishing the schema ----

// Twelve members of the kinds agents send: texts, an integer, a number,
// a flag, a free value and lists given both ways.
json twelve_member_arguments() {
  return json{
      {"action", "create_decision"},
      {"title", "Use the record layer for every request body"},
      {"content", "Bodies and replies are declared once and generated from the declaration."},
      {"rationale", "One place to read what goes on the wire."},
      {"workspace_id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"project_id", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
      {"limit", 25},
      {"confidence", 0.8},
      {"is_personal", false},
      {"metadata", {{"source", "bench"}, {"weight", 3}}},
      {"tags", "[\"architecture\", \"records\", \"wire\"]"},
      {"alternatives", json::array({"hand-written bodies", {{"option", "codegen"}}})},
  };
}

void BM_MemoryInputFromTwelveMembers(benchmark::State& state) {
  const json arguments = twelve_member_arguments();
  for (auto _ : state) {
    auto input = qx::tools::memory_input_from_value(json(arguments));
    benchmark::DoNotOptimize(input);
  }
}
BENCHMARK(BM_MemoryInputFromTwelveMembers);

void BM_MemoryInputSchema(benchmark::State& state) {
  for (auto _ : state) {
    json schema = qx::tools::memory_tool_input_schema();
    benchmark::DoNotOptimize(schema);
  }
}
BENCHMARK(BM_MemoryInputSchema);

}  // namespace

BENCHMARK_MAIN();
