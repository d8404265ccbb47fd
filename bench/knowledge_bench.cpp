// The knowledge replies' local work, against parsing the bytes they came
// in: a 1 MB capsule rendered as its detail block and its bootstrap prompt,
// and the same capsule with every item text grown a hundredfold, which the
// prompt's per-section limits must absorb without reading those texts
// through.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-client/calls/capsule_records.hpp"
#include "mcp-tools/domains/capsule/text_bootstrap.hpp"
#include "mcp-tools/domains/capsule/text_capsule.hpp"
#include "mcp-types/json_reader.hpp"

namespace bench {

using namespace qx;

// ---- capsule texts ----

// Section ids across the three limit classes and the reference sections;
// items enough that about 1 MB of text comes out at growth 1.
std::string capsule_reply_text(std::size_t growth) {
  static const char* const kSections[] = {"docs",          "plans", "tasks",     "lessons",
                                          "memory_events", "notes", "decisions", "todos",
                                          "file_catalog",  "graph"};
  std::string base_text;
  for (int i = 0; i < 6; ++i) {
    base_text +=
        "A remembered item with \\\"quoted\\\" words, caf\\u00e9 and a tab\\t, long "
        "enough to need cutting. ";
  }
  std::string item_text;
  item_text.reserve(base_text.size() * growth);
  for (std::size_t i = 0; i < growth; ++i) item_text += base_text;

  nlohmann::json sections = nlohmann::json::array();
  std::string out = R"({"schema_version":"1","capsule_id":"cap_bench","name":"Bench capsule",)"
                    R"("purpose":"handoff","mode":"snapshot","scope":{"type":"project"},)"
                    R"("expires_at":"2030-01-01T00:00:00Z","policy":{"redaction_level":"strict"},)"
                    R"("redaction_summary":{"counts":{"email":3}},)"
                    R"("links":{"share_url":"https://example.invalid/c/tok"},)"
                    R"("bootstrap":{"llm_overview":{"summary":"What the project is about.",)"
                    R"("recommended_first_actions":["Read the docs","Run the tests"],)"
                    R"("section_summaries":{"docs":"Design notes"}}},"sections":[)";
  for (std::size_t s = 0; s < std::size(kSections); ++s) {
    if (s != 0) out += ',';
    out += R"({"id":")";
    out += kSections[s];
    out += R"(","title":"Section )" + std::to_string(s) +
           R"(","summary":"A section of the capsule.","item_count":400,"inline_tokens":9000,)"
           R"("chunk_ids":["c1","c2"],"data":{"items":[)";
    for (int i = 0; i < 180; ++i) {
      if (i != 0) out += ',';
      out += R"({"title":"Item )" + std::to_string(i) + R"(  of   the section","content":")";
      out += item_text;
      out += R"(","tags":["a","b"]})";
    }
    out += "]}}";
  }
  out += "]}";
  return out;
}

const std::string& capsule_text_at(std::size_t growth) {
  static const std::string base = capsule_reply_text(1);
  static const std::string grown = capsule_reply_text(100);
  return growth == 1 ? base : grown;
}

const client::SablecrateResponse& capsule_at(std::size_t growth) {
  static const client::SablecrateResponse base =
      client::sablecrate_response_from_text(capsule_text_at(1)).value();
  static const client::SablecrateResponse grown =
      client::sablecrate_response_from_text(capsule_text_at(100)).value();
  return growth == 1 ? base : grown;
}

void BM_CapsuleParse(benchmark::State& state) {
  const std::string& text = capsule_text_at(1);
  for (auto _ : state) {
    auto parsed = types::parse_json(text);
    if (!parsed) state.SkipWithError("the capsule does not parse");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["reply_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_CapsuleParse)->Unit(benchmark::kMicrosecond);

void capsule_render(benchmark::State& state, std::size_t growth) {
  const client::SablecrateResponse& capsule = capsule_at(growth);
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    std::string detail = tools::render_capsule_detail(capsule);
    std::string prompt = tools::render_bootstrap_prompt(capsule);
    out_bytes = detail.size() + prompt.size();
    benchmark::DoNotOptimize(detail);
    benchmark::DoNotOptimize(prompt);
  }
  state.counters["reply_bytes"] = static_cast<double>(capsule_text_at(growth).size());
  state.counters["text_bytes"] = static_cast<double>(out_bytes);
}

void BM_CapsuleRender(benchmark::State& state) { capsule_render(state, 1); }
BENCHMARK(BM_CapsuleRender)->Unit(benchmark::kMicrosecond);

void BM_CapsuleRenderGrown(benchmark::State& state) { capsule_render(state, 100); }
BENCHMARK(BM_CapsuleRenderGrown)->Unit(benchmark::kMicrosecond);

}  // namespace bench

BENCHMARK_MAIN();
