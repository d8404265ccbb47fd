// A smart-context reply of about 1 MB: decoded from text and through a
// parsed value (compare json_decode_bench for the same size), then written,
// converted and copied as the reply cache and the context cache do.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-client/records/context_response.hpp"
#include "mcp-types/json/json_reader.hpp"

namespace bench {

using namespace qx;

const std::string& context_reply_text() {
  static const std::string text = [] {
    std::string out = R"({"context":")";
    for (int i = 0; i < 1500; ++i) {
      out += "Line " + std::to_string(i) +
             R"( of the pack: \"quoted\" text with \u00e9 and a tab\t to keep the reader honest.\n)";
    }
    out += R"(","summary":"s","lessons":[)";
    for (int i = 0; i < 50; ++i) {
      // A comma goes before every element but the first, as JSON allows none after the last.
      if (i != 0) out += ',';
      out += R"({"title":"Lesson )" + std::to_string(i) +
             R"(","trigger":"a test failed","prevention":"run it first","severity":"high"})";
    }
    out += R"(],"rules_notice":{"status":"current","latest":"1.2.3","files_checked":["a","b"]},)"
           R"("semantic_intent":{"intent_type":"question","risk_level":"low","confidence":0.8},)"
           R"("suggested_rules":[)";
    for (int i = 0; i < 100; ++i) {
      if (i != 0) out += ',';
      // The number 100 + i runs from 100 to 199, so it has three digits and fills the last group
      // of the id to twelve characters: i = 7 gives bb680e5f0107.
      out += R"({"id":"67e55044-10b1-426f-9247-bb680e5f0)" + std::to_string(100 + i) +
             R"(","keywords":["alpha","beta"],"instruction":"Always do the thing number )" +
             std::to_string(i) + R"(","confidence":0.5,"occurrence_count":3})";
    }
    out += R"(],"memory_nodes":[)";
    for (int i = 0; i < 1000; ++i) {
      if (i != 0) out += ',';
      // The id is a bare number here, and the score gets one digit after the point: i = 27 gives
      // 0.7.
      out += R"({"id":)" + std::to_string(i) +
             R"(,"title":"Node","content":"Some remembered content of moderate length here.",)"
             R"("tags":["x","y"],"score":0.)" +
             std::to_string(i % 10) + "}";
    }
    out += R"(],"items":[)";
    for (int i = 0; i < 2500; ++i) {
      if (i != 0) out += ',';
      // The score's fraction is 100 + i % 900, which has three digits throughout: i = 950 gives
      // 0.150, and the highest is 0.999.
      out += R"({"typ":")" + std::string(i % 2 == 0 ? "VC" : "DC") +
             R"(","value":"An item of the context with a body of a couple of hundred bytes, )"
             R"(which is the size the service sends for a typical snippet of code or a note )"
             R"(that it found relevant to the message of this turn.","score":0.)" +
             std::to_string(100 + i % 900) +
             R"(,"item_id":"00000000-0000-4000-8000-000000000001","item_type":"note"})";
    }
    // The manifest's counts are fixed text, not taken from the loops above, so changing a loop
    // leaves them as they are. The last brace closes the object opened at the start.
    out += R"(],"manifest":{"budget":4000,"used":3900,"included_count":2000,"dropped_count":12,)"
           R"("degraded_subsystems":["graph"],"sections":{"a":1}},)"
           R"("checkout_scope":{"matched":true,"status":"fresh","zone":"eu"},)"
           R"("vcs_context":{"repos":[{"full_name":"o/r"}],"open_pulls":[{"number":1}]},)"
           R"("action_required":{"do":"x"},"future_key":{"nested":[1,2,3]}})";
    return out;
  }();
  return text;
}

// Hands the raw text to the decoder. BM_ContextValue builds a whole JSON tree from the same text
// first, so the gap between the two shows what the detour costs.
void BM_ContextText(benchmark::State& state) {
  const std::string& text = context_reply_text();
  for (auto _ : state) {
    auto r = client::read_context_response(text);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["reply_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ContextText)->Unit(benchmark::kMillisecond);

void BM_ContextValue(benchmark::State& state) {
  const std::string& text = context_reply_text();
  for (auto _ : state) {
    auto parsed = types::parse_json(text);
    // The parsed tree is moved into the conversion and used up, so it has to be parsed again on
    // every pass; the time covers both steps.
    auto r = client::context_response_from_value(std::move(parsed).value());
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ContextValue)->Unit(benchmark::kMillisecond);

// Decoded once, on first use, before the calling benchmark's loop starts. Writing, converting and
// cloning then work from the same record, and const keeps one benchmark from altering it for the
// next.
const client::ContextResponse& decoded_reply() {
  static const client::ContextResponse reply =
      client::read_context_response(context_reply_text()).value();
  return reply;
}

void BM_ContextWrite(benchmark::State& state) {
  const auto& reply = decoded_reply();
  for (auto _ : state) {
    std::string text = client::write_context_response(reply);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ContextWrite)->Unit(benchmark::kMillisecond);

void BM_ContextToValue(benchmark::State& state) {
  const auto& reply = decoded_reply();
  for (auto _ : state) {
    nlohmann::json value = client::context_response_to_value(reply);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ContextToValue)->Unit(benchmark::kMillisecond);

void BM_ContextClone(benchmark::State& state) {
  const auto& reply = decoded_reply();
  for (auto _ : state) {
    // The copy lives for one pass, so the time covers freeing it as well as making it. The same
    // holds for the text and the value in the two benchmarks above.
    client::ContextResponse copy = client::clone_context_response(reply);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ContextClone)->Unit(benchmark::kMillisecond);

}  // namespace bench

BENCHMARK_MAIN();
