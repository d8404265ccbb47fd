// The `session` tool's local work before any action runs: decoding the
// arguments and publishing the schema.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/session/session_input.hpp"
#include "mcp-tools/domains/session/session_tool.hpp"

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

}  // namespace

BENCHMARK_MAIN();
