// The memory tool's local work, one block per part; each block is
// self-contained (its own namespace) and goes above BENCHMARK_MAIN.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-tools/domains/memory/doc_match.hpp"
#include "mcp-tools/domains/memory/input.hpp"
#include "mcp-tools/domains/memory/search.hpp"
#include "mcp-tools/domains/memory/listing.hpp"
#include "mcp-tools/domains/memory/tool.hpp"
#include "mcp-tools/local_result_cache.hpp"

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

// ---- docs: ranking a listing of documents against a query ----

namespace docs_block {

// 200 documents with 2 KB bodies, titles of a few words, some sharing the
// query's terms, as one listing page of a busy workspace reads.
std::vector<json> two_hundred_docs() {
  const char* words[] = {"deploy", "runbook", "billing", "schema", "release", "plan",
                         "incident", "review", "api", "guide", "auth", "handoff"};
  std::vector<json> docs;
  for (int i = 0; i < 200; ++i) {
    std::string title = std::string(words[i % 12]) + " " + words[(i * 7 + 3) % 12] + " notes " +
                        std::to_string(i);
    docs.push_back(json{{"id", "0f8fad5b-d9cb-469f-a165-" + std::to_string(100000000000 + i)},
                        {"title", title},
                        {"doc_type", "runbook"},
                        {"content", std::string(2048, 'x')},
                        {"updated_at", "2026-12-01T10:00:00Z"}});
  }
  return docs;
}

// The copy is part of the cost: the document search ranks a copy of its
// candidates.
void BM_ScoreTwoHundredDocs(benchmark::State& state) {
  const std::vector<json> docs = two_hundred_docs();
  for (auto _ : state) {
    auto ranked = qx::tools::score_doc_matches(docs, "the deploy runbook for \"release plan\"", 25);
    benchmark::DoNotOptimize(ranked);
  }
}
BENCHMARK(BM_ScoreTwoHundredDocs)->Unit(benchmark::kMicrosecond);

}  // namespace docs_block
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

// ---- search: an identical memory search answered from the local cache ----

namespace memory_search_block {

using nlohmann::json;

constexpr const char* kWorkspace = "0f8fad5b-d9cb-469f-a165-70867728950e";

// What a ten-match answer stores: the rendered list and its structured
// object (about 3 KB of text and 9 KB of JSON).
qx::tools::CachedReply ten_match_reply(const json& input) {
  std::vector<json> matches;
  for (int i = 0; i < 10; ++i) {
    matches.push_back(
        json{{"entity_type", i % 3 == 0 ? "doc" : "memory"},
             {"id", "7c9e6679-7425-40de-944b-e07fc1f9" + std::to_string(1000 + i)},
             {"title", "Decision about the request records, part " + std::to_string(i)},
             {"preview", std::string(150, 'p') + "..."},
             {"score", 300 - i},
             {"match_source", "memory_search"},
             {"node_type", "decision"}});
  }
  const std::string text =
      qx::tools::render_memory_search_matches(input["query"].get<std::string>(), matches);
  json structured = {{"query", input["query"]},
                     {"results", matches},
                     {"doc_matches", json::array()},
                     {"resolved_doc", nullptr},
                     {"raw_memory_search", {{"results", matches}}},
                     {"memory_results", matches},
                     {"degraded", false},
                     {"degraded_sources", json::array()},
                     {"memory_degraded_reason", nullptr}};
  return qx::tools::CachedReply{text, qx::types::JsonValue(std::move(structured))};
}

void BM_MemorySearchCacheHit(benchmark::State& state) {
  qx::types::ClientConfig config;
  config.base_url = "http://127.0.0.1:9";  // never asked: every call hits
  config.api_key = "bench-key";
  const auto client = qx::client::new_mcp_client(config).value();
  qx::tools::LocalResultCache cache(64);
  qx::tools::MemorySearchServices services;
  services.cache = &cache;
  services.structured = true;
  const json input = {{"query", "why do request bodies come from records"},
                      {"workspace_id", kWorkspace},
                      {"limit", 10}};
  const std::string scope = "qxuc:v2:k:bench";
  const auto key = qx::tools::memory_search_cache_key(
      scope, qx::types::Uuid::parse(kWorkspace).value(), std::nullopt,
      input["query"].get<std::string>(), std::nullopt, 10);
  qx::tools::local_result_cache_put(cache, scope, *key, ten_match_reply(input), 8);

  qx::client::with_request_user_scope(scope, [&] {
    for (auto _ : state) {
      auto result = qx::tools::memory_search_poll(client, input, services);
      if (!result.ok() || !result.value().structured_content) {
        state.SkipWithError("the search was not answered from the cache");
        break;
      }
      benchmark::DoNotOptimize(result);
    }
  });
}
BENCHMARK(BM_MemorySearchCacheHit);

}  // namespace memory_search_block

BENCHMARK_MAIN();
