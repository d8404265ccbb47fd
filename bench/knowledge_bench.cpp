// The knowledge replies' local work, against parsing the bytes they came
// in: a 1 MB capsule rendered as its detail block and its bootstrap prompt,
// and the same capsule with every item text grown a hundredfold, which the
// prompt's per-section limits must absorb without reading those texts
// through; and a completed answer at the request ceilings (about 150 KB)
// decoded from its parsed value and rendered as text and structured
// content, against parsing its bytes; the graph tools' texts of
// 10,000-element replies against parsing those; the 100 candidates of an
// entity lookup scored, ranked and decided, against parsing the list they
// came in; and a page of 100 prior questions whose answers run to 20 KB each
// rendered as the search text, whose previews must stop reading each answer
// once their budget is spent.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-client/calls/capsule_records.hpp"
#include "mcp-tools/domains/answer/render.hpp"
#include "mcp-tools/domains/capsule/text_bootstrap.hpp"
#include "mcp-tools/domains/capsule/text_capsule.hpp"
#include "mcp-tools/domains/entity/lookup.hpp"
#include "mcp-tools/domains/graph/graph_dependencies.hpp"
#include "mcp-tools/domains/graph/graph_related.hpp"
#include "mcp-tools/domains/qa/text.hpp"
#include "mcp-types/json/json_reader.hpp"

namespace bench {

using namespace qx;

// ---- capsule texts ----

// Section ids across the three limit classes and the reference sections;
// items enough that about 1 MB of text comes out at growth 1.
std::string capsule_reply_text(std::size_t growth) {
  // The loop over this list takes its bound from the array, so another id needs no other edit, but
  // each id carries 180 items of about 630 bytes. That is roughly 110 KB a section at growth 1, so
  // a longer or shorter list moves the reply away from its intended 1 MB.
  static const char* const kSections[] = {"docs",          "plans", "tasks",     "lessons",
                                          "memory_events", "notes", "decisions", "todos",
                                          "file_catalog",  "graph"};
  std::string base_text;
  for (int i = 0; i < 6; ++i) {
    base_text +=
        "A remembered item with \\\"quoted\\\" words, caf\\u00e9 and a tab\\t, long "
        "enough to need cutting. ";
  }
  // Growth multiplies the length of each item's content and leaves the number of items alone: 558
  // bytes at growth 1, 55,800 at growth 100. Work that depends only on the item count therefore
  // stays level between the two, while work that reads the texts through grows with them. The full
  // size is reserved first, so the appends need not reallocate.
  std::string item_text;
  item_text.reserve(base_text.size() * growth);
  for (std::size_t i = 0; i < growth; ++i) item_text += base_text;

  nlohmann::json sections = nlohmann::json::array();
  // The reply is written as text piece by piece, and nothing checks its structure on the way. This
  // opening part leaves the sections array and the outer object open, and the last append of the
  // function closes both.
  std::string out = R"({"schema_version":"1","capsule_id":"cap_bench","name":"Bench capsule",)"
                    R"("purpose":"handoff","mode":"snapshot","scope":{"type":"project"},)"
                    R"("expires_at":"2030-01-01T00:00:00Z","policy":{"redaction_level":"strict"},)"
                    R"("redaction_summary":{"counts":{"email":3}},)"
                    R"("links":{"share_url":"https://example.invalid/c/tok"},)"
                    R"("bootstrap":{"llm_overview":{"summary":"What the project is about.",)"
                    R"("recommended_first_actions":["Read the docs","Run the tests"],)"
                    R"("section_summaries":{"docs":"Design notes"}}},"sections":[)";
  // The comma goes before every section but the first, as it does before every item below, because
  // JSON allows no trailing comma.
  for (std::size_t s = 0; s < std::size(kSections); ++s) {
    if (s != 0) out += ',';
    out += R"({"id":")";
    out += kSections[s];
    // This piece leaves three things open for the item loop: the section object, its data object
    // and the items array. The stated item_count of 400 is a fixed figure and does not follow the
    // 180 items written below.
    out += R"(","title":"Section )" + std::to_string(s) +
           R"(","summary":"A section of the capsule.","item_count":400,"inline_tokens":9000,)"
           R"("chunk_ids":["c1","c2"],"data":{"items":[)";
    // Ten sections of 180 items give 1,800 copies of the item text. At 558 bytes each they come to
    // about 1.0 MB, and the titles, keys and tags add a little over 0.1 MB. At growth 100 the
    // copies alone are about 100 MB.
    for (int i = 0; i < 180; ++i) {
      if (i != 0) out += ',';
      out += R"({"title":"Item )" + std::to_string(i) + R"(  of   the section","content":")";
      out += item_text;
      out += R"(","tags":["a","b"]})";
    }
    // Closes, in this order, the items array, the data object and the section object opened above.
    out += "]}}";
  }
  out += "]}";
  return out;
}

// Both texts are built on the first call, whichever growth is asked for, so that call also pays
// for the text of about 100 MB. Callers make it before their timed loop for this reason. A growth
// other than 1 gives the hundredfold text, whatever its value: 50 would get the same text as 100.
// The references stay valid until the program ends.
const std::string& capsule_text_at(std::size_t growth) {
  static const std::string base = capsule_reply_text(1);
  static const std::string grown = capsule_reply_text(100);
  return growth == 1 ? base : grown;
}

// Decodes each text once and keeps the records, so the render benchmarks time no decoding. As with
// the texts, the first call prepares both sizes, and any growth other than 1 selects the grown
// one. The growth passed here and to capsule_text_at must agree, or the reported reply size would
// describe another capsule.
const client::SablecrateResponse& capsule_at(std::size_t growth) {
  static const client::SablecrateResponse base =
      client::sablecrate_response_from_text(capsule_text_at(1)).value();
  static const client::SablecrateResponse grown =
      client::sablecrate_response_from_text(capsule_text_at(100)).value();
  return growth == 1 ? base : grown;
}

// Gives the baseline the capsule renders are held against: the time to parse the same growth 1
// text that their capsule was decoded from. The text is fetched before the loop, which keeps its
// construction off the clock.
void BM_CapsuleParse(benchmark::State& state) {
  const std::string& text = capsule_text_at(1);
  for (auto _ : state) {
    auto parsed = types::parse_json(text);
    if (!parsed) state.SkipWithError("the capsule does not parse");
    benchmark::DoNotOptimize(parsed);
  }
  // The library divides this total by the measured time to report a rate. A 1.1 MB text parsed 100
  // times counts as 110 MB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["reply_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_CapsuleParse)->Unit(benchmark::kMicrosecond);

// Shared body of the two render benchmarks. Detail block and prompt are made in the same round, so
// the reported time is their sum. Comparing the runs at growth 1 and 100 shows whether the time
// follows the length of the item texts, since the number of items is the same in both.
void capsule_render(benchmark::State& state, std::size_t growth) {
  const client::SablecrateResponse& capsule = capsule_at(growth);
  // Each round overwrites this with the same sum, since the capsule does not change, so the
  // counter after the loop is the size of one rendering and not a running total.
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    std::string detail = tools::render_capsule_detail(capsule);
    std::string prompt = tools::render_bootstrap_prompt(capsule);
    out_bytes = detail.size() + prompt.size();
    // Without these calls the compiler could see that the strings are never used and drop part of
    // the work being measured.
    benchmark::DoNotOptimize(detail);
    benchmark::DoNotOptimize(prompt);
  }
  state.counters["reply_bytes"] = static_cast<double>(capsule_text_at(growth).size());
  state.counters["text_bytes"] = static_cast<double>(out_bytes);
}

void BM_CapsuleRender(benchmark::State& state) { capsule_render(state, 1); }
BENCHMARK(BM_CapsuleRender)->Unit(benchmark::kMicrosecond);

// Fetching the grown capsule builds about 100 MB of text and its decoded form on first use. That
// happens before the loop in capsule_render and so costs start-up time and memory, not measured
// time.
void BM_CapsuleRenderGrown(benchmark::State& state) { capsule_render(state, 100); }
BENCHMARK(BM_CapsuleRenderGrown)->Unit(benchmark::kMicrosecond);

// ---- answer replies ----

// A completed answer at the request ceilings: 100 items, 250 citations and
// an answer text of about 8,192 tokens; about 150 KB.
const std::string& answer_ceiling_text() {
  // A function-local static filled by a lambda called on the spot: the text is built once, at the
  // first call, and both answer benchmarks then read the same bytes.
  static const std::string text = [] {
    // Makes ids in UUID form whose last group is the kind character and the number padded with
    // zeros to eleven places: id('c', 42) ends in c00000000042. The kind keeps items, citations
    // and scopes apart when their numbers coincide. It must be a hexadecimal digit for the result
    // to stay a well-formed UUID, and the number may have at most eleven digits, or the padding
    // length would wrap.
    auto id = [](char kind, std::size_t i) {
      std::string tail = std::to_string(i);
      return std::string("a5a5a5a5-0000-4000-8000-") + kind + std::string(11 - tail.size(), '0') + tail;
    };
    const nlohmann::json scope = {{"workspace_ids", {id('a', 1), id('a', 2)}},
                                  {"project_ids", {id('b', 1)}},
                                  {"visibility", "project"}};
    nlohmann::json items = nlohmann::json::array();
    for (std::size_t i = 0; i < 100; ++i) {
      // Each item cites three different citations, and every one of them exists in the list of 250
      // built below. Item 60 cites 60, 160 and (60 + 200) % 250 = 10. The middle index reaches at
      // most 199, so only the third needs the remainder. Fewer than 250 citations would leave some
      // of these ids pointing at nothing.
      items.push_back({{"item_id", id('1', i)},
                       {"statement", "The rollout of component " + std::to_string(i) +
                                         " moved to the second wave after the review of its risks."},
                       {"truth_status", "current"},
                       {"source_class", "decisions"},
                       {"scope_ref", i % 3},
                       {"occurred_at", "2026-01-01T08:15:00.250Z"},
                       {"observed_at", "2026-01-02T10:00:00+02:00"},
                       {"score_basis_points", 9000 - i},
                       {"citation_ids", {id('c', i), id('c', i + 100), id('c', (i + 200) % 250)}}});
    }
    nlohmann::json citations = nlohmann::json::array();
    for (std::size_t i = 0; i < 250; ++i) {
      citations.push_back({{"citation_id", id('c', i)},
                           {"source_class", "documents"},
                           {"source_ref", "documents/design/rollout-" + std::to_string(i) + ".md#section"},
                           {"label", "Rollout design, section " + std::to_string(i)},
                           {"observed_at", "2026-01-02T10:00:00Z"}});
    }
    // 8,192 repeats of a five-byte word with its leading blank make 40,960 bytes, a little over a
    // quarter of the reply.
    std::string answer;
    for (int i = 0; i < 8192; ++i) answer += " word";
    // The totals are literals that agree with each other and with the lists above: 100 items
    // returned and 300 cut make 400 matched, and 250 citations emitted and 350 cut make 600
    // available. Changing a loop bound above means changing them here too. The doubled outer
    // braces around conflicts, watermarks and coverage matter as well: they make a list of one
    // object where a single pair would make a plain object.
    const nlohmann::json reply = {
        {"status", "completed"},
        {"schema_version", "answer.v1"},
        {"request_id", id('d', 1)},
        {"answer_id", id('d', 2)},
        {"application_id", nullptr},
        {"plan",
         {{"plan_id", id('d', 3)},
          {"intent", "current_truth"},
          {"intent_confidence_basis_points", 8000},
          {"requested_scope", scope},
          {"time",
           {{"since", "2025-12-01T00:00:00Z"},
            {"anchor", "2026-01-03T00:00:00Z"},
            {"timezone", "Europe/Berlin"},
            {"natural_language", "this month"},
            {"rule", "last_days"},
            {"quantity", 30},
            {"confidence_basis_points", 9000}}},
          {"response_mode", "detailed"},
          {"source_classes", {"decisions", "documents", "assertions"}},
          {"omitted_source_classes", {"live_state"}}}},
        {"resolved_scopes", {{{"scope_ref", 0}, {"scope", scope}}, {{"scope_ref", 1}, {"scope", scope}}}},
        {"answer", answer},
        {"items", items},
        {"citations", citations},
        {"conflicts",
         {{{"subject", "wave"}, {"competing_item_ids", {id('1', 1), id('1', 0)}}, {"resolution", "disputed"},
           {"explanation", "Two reviews disagree."}}}},
        {"freshness", {{"as_of", "2026-01-03T00:00:00Z"}, {"oldest_observed_at", "2025-12-01T00:00:00Z"}}},
        {"watermarks",
         {{{"source_class", "decisions"}, {"scope_ref", 0}, {"captured_at", "2026-01-03T00:00:00Z"},
           {"token", "w1"}}}},
        {"coverage",
         {{{"source_class", "decisions"}, {"scope_ref", 0}, {"status", "complete"}, {"matched_count", 400},
           {"returned_count", 100}, {"truncated_count", 300}}}},
        {"degradation",
         {{"partial", true}, {"reasons", {"output_truncated"}}, {"omitted_source_classes", {"live_state"}}}},
        {"truncation",
         {{"eligible_item_count", 400}, {"emitted_item_count", 100}, {"item_truncated_count", 300},
          {"available_citation_count", 600}, {"emitted_citation_count", 250}, {"citation_truncated_count", 350}}},
        {"output_budget",
         {{"tokenizer", "o200k_base"}, {"max_output_tokens", 8192}, {"exact_output_tokens", 8192},
          {"max_serialized_bytes", 262144}, {"serialized_bytes", 150000}}},
        {"latency", {{"total_ms", 4200}, {"authority_ms", 200}, {"retrieval_ms", 2000}, {"synthesis_ms", 2000}}},
        {"cache", {{"status", "miss"}, {"age_ms", nullptr}}},
        {"next_cursor", "cursor-2"},
        {"generated_at", "2026-01-03T00:00:01.5Z"}};
    return reply.dump();
  }();
  return text;
}

void BM_AnswerParse(benchmark::State& state) {
  const std::string& text = answer_ceiling_text();
  for (auto _ : state) {
    auto parsed = types::parse_json(text);
    if (!parsed) state.SkipWithError("the answer does not parse");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["reply_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_AnswerParse)->Unit(benchmark::kMicrosecond);

// The tool's own share of a ceiling answer: decoded from the parsed value
// the client hands it, then its reply text and its structured content.
void BM_AnswerDecodeRender(benchmark::State& state) {
  // Parsed once before the loop and kept unchanged, so that every round can start from an equal
  // copy.
  const nlohmann::json parsed = nlohmann::json::parse(answer_ceiling_text());
  std::size_t text_bytes = 0;
  for (auto _ : state) {
    // Decoding is handed the value by move, so each round needs its own copy. The copy is made
    // with the clock stopped, because it belongs to the benchmark and not to the tool.
    state.PauseTiming();
    nlohmann::json value = parsed;
    state.ResumeTiming();
    // A failed decode ends the loop at once, since the renders below dereference the reply.
    auto reply = types::json::from_value<tools::AnswerResponseV1>(std::move(value));
    if (!reply) {
      state.SkipWithError("the answer does not decode");
      break;
    }
    std::string text = tools::render_answer_text(*reply);
    // Both outputs are built from the same decoded reply in one timed round, so the figure covers
    // decode, text and structured content together. Only the text's size is reported as a counter.
    nlohmann::json content = tools::build_answer_structured_content(*reply);
    text_bytes = text.size();
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(content);
  }
  state.counters["reply_bytes"] = static_cast<double>(answer_ceiling_text().size());
  state.counters["text_bytes"] = static_cast<double>(text_bytes);
}
BENCHMARK(BM_AnswerDecodeRender)->Unit(benchmark::kMicrosecond);

// ---- graph replies ----

// 10,000 related nodes, and 10,000 dependencies with 1,000 dependents: the
// texts list ten and fifteen of them, so their cost must not grow with the
// reply the way parsing it does.
const std::string& graph_related_reply_text() {
  static const std::string text = [] {
    nlohmann::json nodes = nlohmann::json::array();
    for (int i = 0; i < 10000; ++i) {
      nodes.push_back({{"id", "node-" + std::to_string(i)},
                       {"name", "parse_section_" + std::to_string(i)},
                       {"kind", "function"},
                       {"path", "src/parser/section_" + std::to_string(i) + ".rs"}});
    }
    return nlohmann::json{{"nodes", nodes}, {"edges", nlohmann::json::array()}}.dump();
  }();
  return text;
}

const std::string& graph_dependencies_reply_text() {
  static const std::string text = [] {
    // Each entry nests its name, type and path under a node object beside the relation, unlike the
    // related reply, whose nodes are flat.
    nlohmann::json deps = nlohmann::json::array();
    for (int i = 0; i < 10000; ++i) {
      deps.push_back({{"node",
                       {{"name", "module_" + std::to_string(i)},
                        {"type", "module"},
                        {"path", "src/core/module_" + std::to_string(i) + ".rs"}}},
                      {"relation", "imports"}});
    }
    nlohmann::json reverse = nlohmann::json::array();
    // The dependents carry an id and nothing else: the benchmark that reads this reply takes their
    // number for the recommendations, 1,000 here against 10,000 dependencies.
    for (int i = 0; i < 1000; ++i) reverse.push_back({{"id", i}});
    return nlohmann::json{{"dependencies", deps}, {"reverse_dependencies", reverse}}.dump();
  }();
  return text;
}

// Takes the text by reference from a caller that has already built it, so neither graph reply is
// constructed on the clock.
void graph_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto parsed = types::parse_json(text);
    if (!parsed) state.SkipWithError("the reply does not parse");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["reply_bytes"] = static_cast<double>(text.size());
}

void BM_GraphRelatedParse(benchmark::State& state) { graph_parse(state, graph_related_reply_text()); }
BENCHMARK(BM_GraphRelatedParse)->Unit(benchmark::kMicrosecond);

void BM_GraphRelatedText(benchmark::State& state) {
  // Parsed outside the loop, so the timed part is the rendering alone. Its time is to be read
  // beside BM_GraphRelatedParse, which parses the same bytes.
  const nlohmann::json reply = nlohmann::json::parse(graph_related_reply_text());
  std::size_t text_bytes = 0;
  for (auto _ : state) {
    std::string text =
        tools::render_graph_related_text(reply, "a1b2c3d4-e5f6-4789-8abc-def012345678");
    text_bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_bytes"] = static_cast<double>(text_bytes);
}
BENCHMARK(BM_GraphRelatedText)->Unit(benchmark::kMicrosecond);

void BM_GraphDependenciesParse(benchmark::State& state) {
  graph_parse(state, graph_dependencies_reply_text());
}
BENCHMARK(BM_GraphDependenciesParse)->Unit(benchmark::kMicrosecond);

// The counts, the recommendations they choose and the text.
void BM_GraphDependenciesText(benchmark::State& state) {
  const nlohmann::json reply = nlohmann::json::parse(graph_dependencies_reply_text());
  const std::string line =
      "Agent workflow: Thimblewick is opt-in. Suggested tracking visibility: personal. First "
      "prompt: Summarize direct imports and reverse-dependency blast radius.";
  std::size_t text_bytes = 0;
  for (auto _ : state) {
    // The indexing is on a constant value, where a missing key is undefined behaviour and not an
    // insertion, so the reply must hold both lists. The array sizes are read without walking the
    // elements, which keeps this step independent of the 10,000 entries.
    const auto recommendations =
        tools::dependencies_recommendations(reply["dependencies"].size(),
                                            reply["reverse_dependencies"].size());
    std::string text = tools::render_graph_dependencies_text(reply, "module", "src/core/lib.rs",
                                                             line, recommendations);
    text_bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_bytes"] = static_cast<double>(text_bytes);
}
BENCHMARK(BM_GraphDependenciesText)->Unit(benchmark::kMicrosecond);

// ---- entity lookup ----

// The list a lookup asks for: 100 tickets of about 300 bytes, titles that
// share words with the lookup in several ways, one of them the clear best.
const std::string& entity_candidates_text() {
  static const std::string text = [] {
    static const char* const kTitles[] = {"Parser arena rewrite", "Rewrite the lexer",
                                          "Arena allocator for nodes", "Parser error messages",
                                          "Unrelated chore"};
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 100; ++i) {
      // The fixed part of the id is 24 characters and the padded number 12, so with the closing
      // null 37 of the 40 bytes are used.
      char id[40];
      std::snprintf(id, sizeof id, "7c1e2a3b-4d5e-4f60-8a7b-%012d", i);
      // Only item 57 has exactly the title looked up. The others cycle through the remaining four
      // titles with a number added: item 0 becomes "Rewrite the lexer #0" and item 2 "Parser error
      // messages #2". Some share one or two words with the lookup and some share none, so one
      // candidate stands out while the others still have to be scored.
      const std::string title =
          i == 57 ? "Parser arena rewrite" : std::string(kTitles[1 + i % 4]) + " #" + std::to_string(i);
      items.push_back({{"id", id},
                       {"title", title},
                       {"kind", "task"},
                       {"status", "open"},
                       {"priority", "P2"},
                       {"description", "Keeps the parser's allocations in one arena: " +
                                           std::string(120, 'd')},
                       {"created_at", "2026-01-01T00:00:00Z"}});
    }
    return nlohmann::json{{"items", items}, {"total", 100}}.dump();
  }();
  return text;
}

void BM_EntityCandidatesParse(benchmark::State& state) {
  const std::string& text = entity_candidates_text();
  for (auto _ : state) {
    auto parsed = types::parse_json(text);
    if (!parsed) state.SkipWithError("the list does not parse");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["reply_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_EntityCandidatesParse)->Unit(benchmark::kMicrosecond);

// The tool's own share of a lookup: the items found in the parsed reply,
// every title normalised and scored, the candidates ranked and one chosen.
void BM_EntityCandidatesRank(benchmark::State& state) {
  const nlohmann::json parsed = nlohmann::json::parse(entity_candidates_text());
  const std::string lookup = "parser arena rewrite";
  std::size_t candidates = 0;
  for (auto _ : state) {
    // The pointer leads into the parsed reply, which therefore has to outlive it; the reply is
    // declared outside the loop and never changed.
    const nlohmann::json* items = tools::entity_items(parsed);
    // The lookup is normalised inside the loop, so its cost counts as part of each lookup. The
    // ranking gets the normalised form and the choice below gets the original words.
    const auto ranked = tools::rank_entity_candidates(*items, tools::normalize_lookup_text(lookup));
    auto chosen = tools::choose_entity_candidate("ticket", lookup, ranked);
    if (!chosen) {
      state.SkipWithError("the lookup does not resolve");
      break;
    }
    // Recorded so that the report shows how many candidates the time was spent on.
    candidates = ranked.size();
    benchmark::DoNotOptimize(chosen);
  }
  state.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(BM_EntityCandidatesRank)->Unit(benchmark::kMicrosecond);

// ---- Q&A search text ----

// 100 hits, each with an answer of 20 KB of words, runs of blanks, line
// breaks and accented letters; about 2 MB.
const std::string& qa_search_page_text() {
  static const std::string text = [] {
    auto id = [](char kind, std::size_t i) {
      std::string tail = std::to_string(i);
      return std::string("b6b6b6b6-0000-4000-8000-") + kind + std::string(11 - tail.size(), '0') + tail;
    };
    // Whole sentences of 59 bytes in UTF-8 are added until 20,480 is reached, so the answer stops
    // at 348 of them, 20,532 bytes, and never in the middle of the two-byte letter.
    std::string answer;
    while (answer.size() < 20 * 1024) answer += "The queue  was chosen\n\tfor its caf\u00e9-grade latency budget. ";
    nlohmann::json items = nlohmann::json::array();
    for (std::size_t i = 0; i < 100; ++i) {
      // Every hit carries the same answer text under its own ids, and question_id repeats the id
      // of the question it is paired with below.
      const nlohmann::json answer_record = {{"id", id('a', i)},
                                            {"question_id", id('c', i)},
                                            {"workspace_id", id('b', 1)},
                                            {"project_id", id('d', 1)},
                                            {"answer_text", answer},
                                            {"model_name", "bench-model"},
                                            {"source_refs", {{{"id", "decision:" + std::to_string(i)}}}},
                                            {"confidence", 0.8},
                                            {"cached", i % 2 == 0},
                                            {"feedback_score", 1},
                                            {"created_at", "2026-01-02T10:00:00.250+02:00"}};
      // The answers go through an explicit array call so that the single record stays inside a
      // list. The question text has a line break and runs of blanks of its own, so it too needs
      // its whitespace handled when rendered.
      items.push_back({{"question",
                        {{"id", id('c', i)},
                         {"workspace_id", id('b', 1)},
                         {"project_id", id('d', 1)},
                         {"session_id", "session-" + std::to_string(i)},
                         {"asked_by_user_id", id('e', i)},
                         {"question_text", "Why was the queue for component " + std::to_string(i) +
                                               " chosen over\n the   alternatives?"},
                         {"tags", {"queue", "latency"}},
                         {"metadata", {{"origin", "bench"}}},
                         {"created_at", "2026-01-02T09:00:00Z"}}},
                       {"answers", nlohmann::json::array({answer_record})}});
    }
    return nlohmann::json{{"items", items}, {"total", 100}, {"page", 1}, {"per_page", 100}}.dump();
  }();
  return text;
}

void BM_QaSearchParse(benchmark::State& state) {
  const std::string& text = qa_search_page_text();
  for (auto _ : state) {
    auto parsed = types::parse_json(text);
    if (!parsed) state.SkipWithError("the search page does not parse");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["reply_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_QaSearchParse)->Unit(benchmark::kMicrosecond);

void BM_QaSearchRender(benchmark::State& state) {
  // Decoded once, ahead of the loop, so only the rendering is timed. If it fails the function
  // leaves before the loop starts, with the decoder's own message as the reason.
  auto decoded = types::json::from_text<tools::QaSearchResult>(qa_search_page_text());
  if (!decoded) {
    const std::string why = "the search page does not decode: " + decoded.error().to_string();
    state.SkipWithError(why.c_str());
    return;
  }
  std::size_t text_bytes = 0;
  for (auto _ : state) {
    std::string text = tools::render_qa_search_text(*decoded);
    text_bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // Set beside text_bytes, this shows how little of the page of about 2 MB reaches the text.
  state.counters["reply_bytes"] = static_cast<double>(qa_search_page_text().size());
  state.counters["text_bytes"] = static_cast<double>(text_bytes);
}
BENCHMARK(BM_QaSearchRender)->Unit(benchmark::kMicrosecond);

}  // namespace bench

// Expands to the program's main function, so it has to stand outside the namespace.
BENCHMARK_MAIN();
