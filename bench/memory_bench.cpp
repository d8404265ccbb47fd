// The memory tool's local work, one block per part; each block is
// self-contained (its own namespace) and goes above BENCHMARK_MAIN.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <string>

#include "mcp-tools/domains/memory/input.hpp"
#include "mcp-tools/domains/memory/listing.hpp"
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

// ---- tasks: rendering a large listing ----

// 2,600 task-shaped items under the service's envelope: title, id, kind
// (priority) and status on every line.
json task_listing_reply(std::size_t count) {
  json items = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zx", i);
    items.push_back({{"id", id},
                     {"title", "Task " + std::to_string(i) + ": tidy the release checklist"},
                     {"description", "Walk the checklist and close what is done."},
                     {"priority", i % 3 == 0 ? "high" : "medium"},
                     {"status", i % 2 == 0 ? "pending" : "in_progress"},
                     {"created_at", "2026-01-02T03:04:05Z"}});
  }
  return json{{"data", {{"items", std::move(items)}, {"total", count}}}};
}

void BM_TaskListingRender2600(benchmark::State& state) {
  const json reply = task_listing_reply(2600);
  for (auto _ : state) {
    std::string text = qx::tools::render_item_listing("tasks", reply);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_TaskListingRender2600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
