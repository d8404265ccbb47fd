// The local share of one-request answer and Q&A calls, in process: a small
// stored answer (what a receipt brings back), a 30 KB completed answer and
// a page of five prior questions decoded from the reply as the client reads
// it, then rendered as the tool's text and its structured content and made
// into the tool result.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "fake-service/tool_domain_routes.hpp"
#include "mcp-tools/domains/answer/records.hpp"
#include "mcp-tools/domains/answer/render.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/qa/records.hpp"
#include "mcp-tools/domains/qa/text.hpp"

namespace {

using namespace qx;

// Built on the first call and kept for the life of the process, so callers can hold the reference.
// Both benchmarks on this text pass it as an argument, before the timing loop starts, which keeps
// the cost of building it out of the results.
const std::string& small_answer() {
  static const std::string text =
      testing::fake_completed_answer(testing::kFakeAnswerRequestId, "Stored answer", 3, 3);
  return text;
}

const std::string& answer_30kb() {
  static const std::string text = testing::fake_completed_answer(
      testing::kFakeAnswerRequestId, std::string(3000, 'a'), 58, 58);
  return text;
}

client::HttpResponse reply_of(const std::string& text) {
  client::HttpResponse response;
  response.status = 200;
  response.headers.push_back({"content-type", "application/json"});
  response.body = text;
  return response;
}

// As the client reads a reply (the copy of the reply is made outside the
// timing).
void decode(benchmark::State& state, const std::string& text) {
  const client::HttpResponse response = reply_of(text);
  for (auto _ : state) {
    // The decoder is handed the response by move, so every pass needs its own copy; reusing one
    // would decode a response already given up. The copy and the decoded reply are destroyed at
    // the end of the pass, after timing has resumed, so freeing them counts in the result.
    state.PauseTiming();
    client::HttpResponse copy = response;
    state.ResumeTiming();
    auto reply = client::decode_answer_response<tools::AnswerResponseV1>(std::move(copy));
    if (!reply) {
      state.SkipWithError("the answer does not decode");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  state.counters["reply_bytes"] = static_cast<double>(text.size());
}

// Parses once, outside the loop, so the time covers rendering, building the structured content and
// joining the two, but no decoding. Every pass reads the same record.
void result(benchmark::State& state, const std::string& text) {
  auto reply = types::json::from_text_as_parsed<tools::AnswerResponseV1>(text);
  if (!reply) {
    state.SkipWithError("the answer does not decode");
    return;
  }
  for (auto _ : state) {
    auto out = tools::tool_result_from_text_and_json(tools::render_answer_text(*reply),
                                                     tools::build_answer_structured_content(*reply));
    benchmark::DoNotOptimize(out);
  }
}

void BM_AnswerSmallDecode(benchmark::State& state) { decode(state, small_answer()); }
BENCHMARK(BM_AnswerSmallDecode)->Unit(benchmark::kMicrosecond);
void BM_AnswerSmallResult(benchmark::State& state) { result(state, small_answer()); }
BENCHMARK(BM_AnswerSmallResult)->Unit(benchmark::kMicrosecond);
void BM_Answer30KbDecode(benchmark::State& state) { decode(state, answer_30kb()); }
BENCHMARK(BM_Answer30KbDecode)->Unit(benchmark::kMicrosecond);
void BM_Answer30KbResult(benchmark::State& state) { result(state, answer_30kb()); }
BENCHMARK(BM_Answer30KbResult)->Unit(benchmark::kMicrosecond);

// Five hits, each a question with one answer of about 600 bytes.
const std::string& qa_search_page() {
  static const std::string text = [] {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 5; ++i) {
      const std::string n = std::to_string(i);
      // Pads the number to the twelve digits of a UUID's last group: for i = 3, eleven zeros go
      // before it and the id ends in 000000000003. The answer below repeats this id to point back
      // at its question.
      const std::string question_id = "1a2b3c4d-5e6f-4a7b-8c9d-" + std::string(12 - n.size(), '0') + n;
      // nlohmann::json reads a brace list of pairs with string keys as an object and other lists
      // as arrays. The additional braces around the answer therefore make "answers" an array of
      // one object; without them it would be a plain object. The answer text is a 41-byte sentence
      // plus 560 filler letters, 601 bytes together.
      items.push_back(
          {{"question",
            {{"id", question_id},
             {"workspace_id", "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b41"},
             {"session_id", "sess-" + n},
             {"question_text", "Why does the parser keep its own arena? (" + n + ")"},
             {"created_at", "2026-01-01T09:30:00.005Z"}}},
           {"answers",
            {{{"id", "8d2e3f4a-5b6c-4d7e-9f80-a1b2c3d4e5f6"},
              {"question_id", question_id},
              {"workspace_id", "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b41"},
              {"answer_text", "Because allocation dominated parse time: " + std::string(560, 'a')},
              {"model_name", "fake-qa"},
              {"confidence", 0.87},
              {"feedback_score", 1},
              {"created_at", "2026-01-01T09:30:01Z"}}}}});
    }
    return nlohmann::json{{"items", items}, {"total", 5}, {"page", 1}, {"per_page", 20}}.dump();
  }();
  return text;
}

// Has its own loop because decode() is tied to the answer decoder and its record type; the pausing
// and copying follow the same rule.
void BM_QaSearchDecode(benchmark::State& state) {
  const client::HttpResponse response = reply_of(qa_search_page());
  for (auto _ : state) {
    state.PauseTiming();
    client::HttpResponse copy = response;
    state.ResumeTiming();
    auto page = client::decode_record_text_first<tools::QaSearchResult>(std::move(copy));
    if (!page) {
      state.SkipWithError("the page does not decode");
      break;
    }
    benchmark::DoNotOptimize(page);
  }
  state.counters["reply_bytes"] = static_cast<double>(qa_search_page().size());
}
BENCHMARK(BM_QaSearchDecode)->Unit(benchmark::kMicrosecond);

void BM_QaSearchResult(benchmark::State& state) {
  auto page = types::json::from_text<tools::QaSearchResult>(qa_search_page());
  if (!page) {
    state.SkipWithError("the page does not decode");
    return;
  }
  for (auto _ : state) {
    // A fresh value on every pass, since it is moved into the tool result below. Turning the
    // record into JSON is therefore part of the time.
    nlohmann::json value;
    types::json::to_value(*page, value);
    auto out = tools::tool_result_from_text_and_json(tools::render_qa_search_text(*page), std::move(value));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_QaSearchResult)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
