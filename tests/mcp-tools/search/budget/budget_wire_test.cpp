/*
 * Covers the last stage of a search reply, where text and structured part must together fit a byte
 * limit and, under some policies, also a token target. The byte layer cuts text and rows and turns
 * to a fixed refusal when the envelope alone is too large. The token layer runs on top of it for
 * the enforced policy and either adds a `wire_tokenizer` report or counts in a metric why there is
 * none. Functions that take no context are given one through a WireScope, which must be alive
 * during the call.
 */
#include "mcp-tools/domains/search/budget/wire_budget.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/search/budget/guided_result.hpp"
#include "mcp-tools/domains/search/budget/prose_fit.hpp"
#include "mcp-tools/domains/search/fuzzy_vector/result_value.hpp"
#include "mcp-tools/wire_report.hpp"
#include "mcp-tools/wire_result.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

std::shared_ptr<const json> wire_id(json id) { return std::make_shared<const json>(std::move(id)); }

std::string only_text(const types::ToolResult& r) {
  // The check on the count records a failure but does not stop, and std::get throws if the first
  // item is not text.
  EXPECT_EQ(r.content.size(), 1u);
  return std::get<types::ContentItem::Text>(r.content.at(0).item).text;
}

const json* structured_of_reply(const types::ToolResult& r) {
  // The pointer refers to what the reply holds, so the reply has to outlive its use. Null means
  // the reply has no structured part.
  return r.structured_content ? &r.structured_content->get() : nullptr;
}

// A reply of exactly `bytes` bytes (no transport): its text padded.
types::ToolResult reply_of_size(std::uint64_t bytes, const json& structured, bool is_error = false) {
  auto r = tool_result_from_text_and_json("", structured);
  // The flag is set before measuring because true and false differ by one byte when written. The
  // second construction starts from a fresh reply, so the flag is set again there. `bytes` must
  // not be below the size of the empty reply, or the unsigned subtraction wraps.
  r.is_error = is_error;
  const std::uint64_t base = tool_result_wire_bytes(r, WireContext{});
  r = tool_result_from_text_and_json(std::string(bytes - base, 'w'), structured);
  r.is_error = is_error;
  return r;
}

json rows_structured(int n, std::size_t content) {
  json rows = json::array();
  for (int i = 0; i < n; ++i) {
    rows.push_back({{"id", "r" + std::to_string(i)},
                    {"file_path", "src/f" + std::to_string(i) + ".cpp"},
                    {"content", std::string(content, 'c')}});
  }
  return {{"results", rows}, {"total", n}};
}

TEST(BudgetWire, WireBytesVariable) {
  struct Case {
    std::optional<std::string_view> value;
    std::uint64_t want;
  };
  // Unparsable, negative or overflowing text gives the default of 32000, and "1e5" counts as
  // unparsable. Numbers are clamped to 12000..96000, so "5000" becomes 12000 and "200000" becomes
  // 96000.
  const std::vector<Case> cases = {
      {std::nullopt, 32000}, {"abc", 32000},    {"-40000", 32000},   {"+", 32000},
      {"", 32000},           {"5000", 12000},   {"+40000", 40000},   {"200000", 96000},
      {" 50000 ", 50000},    {"1e5", 32000},    {"99999999999999999999999", 32000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_search_max_wire_bytes(c.value), c.want)
        << (c.value ? std::string(*c.value) : "<unset>");
  }
}

TEST(BudgetWire, PrefitLeavesAFittingReplyAndRebuildsALargerOne) {
  const json structured = rows_structured(3, 50);
  const auto fits = reply_of_size(31999, structured);
  EXPECT_EQ(types::tool_result_to_value(prefit_search_result_to_bytes(fits, 32000)),
            types::tool_result_to_value(fits));
  // A reply of exactly the limit still passes untouched; 32001 below is the first size that is
  // rebuilt.
  const auto exact = reply_of_size(32000, structured);
  EXPECT_EQ(only_text(prefit_search_result_to_bytes(exact, 32000)), only_text(exact));

  const auto over = reply_of_size(32001, structured, true);
  const auto fitted = prefit_search_result_to_bytes(over, 32000);
  EXPECT_LE(tool_result_wire_bytes(fitted, WireContext{}), 32000u);
  EXPECT_TRUE(only_text(fitted).ends_with(kProseCutNote));
  // An oversized reply is built anew, so its error flag has to be carried over explicitly. The
  // text takes the whole cut here and all three rows stay.
  EXPECT_TRUE(fitted.is_error);
  EXPECT_EQ(structured_of_reply(fitted)->at("results").size(), 3u);
}

TEST(BudgetWire, ReplyWithoutStructuredContentGetsEmptyResults) {
  types::ToolResult r;
  // At 40000 characters the reply has to be rebuilt, and the rebuilt form carries a structured
  // part with an empty result list even though the input had none.
  r.content.push_back(types::ContentItem::text(std::string(40000, 't')));
  const auto fitted = prefit_search_result_to_bytes(r, 32000);
  ASSERT_NE(structured_of_reply(fitted), nullptr);
  EXPECT_EQ(*structured_of_reply(fitted), json({{"results", json::array()}}));
  EXPECT_LE(tool_result_wire_bytes(fitted, WireContext{}), 32000u);
}

TEST(BudgetWire, PreCutKeepsTwiceTheBudget) {
  const std::string cached = "[SEARCH_CACHED] " + std::string(100000 - 16, 'x');
  // Twice the budget is 64000, so the note and the cached line together take 64000 - 63875 = 125
  // bytes. The marker at the start survives the cut and the line is still appended, unlike in the
  // final fitting, which adds it only when the marker was lost.
  const std::string cut = precut_search_text(cached, 32000);
  EXPECT_EQ(cut, cached.substr(0, 63875) + std::string(kPreCutNote) +
                     std::string(kSearchCachedLine));
  EXPECT_EQ(cut.size(), 64000u);

  const std::string plain(64001, 'p');
  // Without the marker no cached line is needed, so 50 bytes more of the text are kept. One byte
  // less input, exactly 64000, is returned unchanged.
  EXPECT_EQ(precut_search_text(plain, 32000), plain.substr(0, 63925) + std::string(kPreCutNote));
  EXPECT_EQ(precut_search_text(plain.substr(0, 64000), 32000), plain.substr(0, 64000));

  // Never inside a character: 3-byte characters from the start.
  std::string euros;
  while (euros.size() < 70000) euros += "\xE2\x82\xAC";
  const std::string cut_euros = precut_search_text(euros, 32000);
  const std::string kept = cut_euros.substr(0, cut_euros.size() - kPreCutNote.size());
  EXPECT_TRUE(types::valid_utf8(kept));
  EXPECT_EQ(kept.size(), 63924u);  // 63925 moved back to a multiple of 3
}

TEST(BudgetWire, ComposeFitsTheBudgetOrGivesUpTheText) {
  const std::string text(50000, 'z');
  // Both parts are too big by themselves: 50000 bytes of text and at least 24000 bytes of row
  // content against 20000. Half of 20000 is 10000, which is also the lower bound, so the
  // structured part is given 10000 bytes.
  const ComposedReply composed = compose_search_reply_within_bytes(text, rows_structured(40, 600), 20000);
  const auto r = tool_result_from_text_and_json(composed.text, composed.structured.get());
  EXPECT_LE(tool_result_wire_bytes(r, WireContext{}), 20000u);
  EXPECT_FALSE(composed.text.empty());
  // The structured part got the first fitting's limit, min(max(A/2, 10000), 24000).
  EXPECT_EQ(composed.structured->at("structured_budget").at("byte_limit"), 10000);
}

TEST(BudgetWire, ErrorFlagSurvivesTheRefusals) {
  // An envelope whose request id alone outgrows the limit: nothing fits.
  const WireContext huge = wire_context_for_stdio(
      wire_id(std::string(40000, 'i')), std::nullopt, std::nullopt);
  // prefit_search_result_to_bytes takes no context argument, so the oversized envelope reaches it
  // through this scope.
  WireScope scope(huge);
  auto r = tool_result_from_text_and_json("text", rows_structured(2, 10));
  r.is_error = true;
  const auto out = prefit_search_result_to_bytes(r, 32000);
  // When no content can fit, the result is a fixed text with no structured part, sent although the
  // envelope still exceeds the limit. The error flag must survive even then.
  EXPECT_EQ(only_text(out), kWireOmittedText);
  EXPECT_FALSE(out.structured_content.has_value());
  EXPECT_TRUE(out.is_error);
}

TEST(BudgetWire, GuidedAndPlainFinishingAgreeAndRefuseWhenNothingFits) {
  const json structured = rows_structured(5, 30);
  const auto guided = finish_guided_search_result("reply text", structured);
  const auto plain = finish_search_result("reply text", structured);
  // Comparing whole replies shows that for a fitting reply the two ways of finishing differ in
  // nothing that is sent.
  EXPECT_EQ(types::tool_result_to_value(guided), types::tool_result_to_value(plain));
  EXPECT_EQ(only_text(guided), "reply text");

  const WireContext huge = wire_context_for_stdio(
      wire_id(std::string(40000, 'i')), std::nullopt, std::nullopt);
  WireScope scope(huge);
  const auto refused = finish_guided_search_result("reply text", structured);
  EXPECT_EQ(only_text(refused), kWireBudgetRefusalText);
  // Unlike the plain prefit, the finishing step attaches an object that states the limit, here the
  // default of 32000. The refusal is not marked as an error.
  EXPECT_EQ(*structured_of_reply(refused), wire_budget_refusal_object(32000));
  EXPECT_FALSE(refused.is_error);
  EXPECT_EQ(wire_budget_refusal_object(32000).at("wire_budget").at("proxy"),
            "serialized_tool_result_json_bytes");
}

TEST(BudgetWire, FinishingWithTheSwitchOffMeasuresTheTextOnly) {
  types::Settings settings;
  settings.include_structured_content = false;
  types::SettingsOverride off(settings);
  // The rows hold 70000 bytes, more than twice the limit. They are not sent, so they must not take
  // room from the text either.
  const auto r = finish_search_result(std::string(40000, 'q'), rows_structured(100, 700));
  EXPECT_FALSE(r.structured_content.has_value());
  EXPECT_LE(tool_result_wire_bytes(r, WireContext{}), 32000u);
  // With nothing else to pay for, the cut should leave little of the limit unused; a much shorter
  // text would mean that the absent rows had been counted.
  EXPECT_GT(only_text(r).size(), 31000u);
}

// Takes the share and the mode directly, so the cases do not depend on settings. In these cases a
// share of 0 keeps the exact arm off and 10000 turns it on.
SearchWirePolicy policy_for(WireTokenizerMode mode, std::uint16_t share,
                            std::optional<std::string_view> tokenizer, const WireContext& c) {
  return decide_wire_tokenizer_with({share, mode}, tokenizer, "scope-hash", c);
}

class BudgetExact : public ::testing::Test {
 protected:
  BudgetExact() { warm_wire_tokenizer(); }

  double outcomes(std::string_view outcome) const {
    const auto s = registry->snapshot("mcp_wire_tokenizer_hard_floor_total",
                                      {{"surface", "search"}, {"outcome", outcome}});
    // A counter that was never raised has no entry and reads as 0.
    return s ? s->value : 0;
  }
  std::uint64_t exact(const types::ToolResult& r) const {
    const auto m = measure_wire_envelope(r, http);
    // A reply that cannot be measured counts as the largest possible size, so an upper-bound check
    // fails instead of passing by accident.
    return m ? m->exact_tokens : UINT64_MAX;
  }

  const WireContext http = wire_context_for_http_jsonrpc(wire_id(9), "Search Codebase", std::nullopt);
  // `metrics` is initialized from `registry`, so the registry must be declared first. Each test
  // gets a new fixture object and so starts with empty counters.
  std::shared_ptr<types::MetricsRegistry> registry = std::make_shared<types::MetricsRegistry>();
  types::ScopedMetricsRegistry metrics{registry};
};

// Numbered short words cost far more tokens than bytes / 4.
std::string dense_words(std::size_t n) {
  std::string out;
  // 7919 and 100003 share no factor, so the numbers do not repeat for n up to 100003. For i = 13
  // the product is 102947 and the word is " w2944".
  for (std::size_t i = 0; i < n; ++i) out += " w" + std::to_string(i * 7919 % 100003);
  return out;
}

TEST_F(BudgetExact, OutsideTheExactArmOnlyTheByteLayerRuns) {
  const auto start = std::chrono::steady_clock::now();
  const auto reply = tool_result_from_text_and_json(dense_words(9000), rows_structured(5, 30));
  // Each policy misses one condition of the exact arm: the mode only observes, the share is 0, the
  // tokenizer is a different one, or the context has no transport.
  for (const auto& policy :
       {policy_for(WireTokenizerMode::kShadow, 10000, "o200k_base", http),
        policy_for(WireTokenizerMode::kEnforce, 0, "o200k_base", http),
        policy_for(WireTokenizerMode::kEnforce, 10000, "cl100k_base", http),
        policy_for(WireTokenizerMode::kEnforce, 10000, "o200k_base", WireContext{})}) {
    auto got = fit_search_result_to_wire_budget(reply, {http, policy}, std::nullopt);
    // The fitter gets its context as an argument, while the byte layer alone reads it from the
    // scope, so both have to be given the same one. The text is well over 32000 bytes, so the
    // comparison covers a reply that really was cut.
    WireScope scope(http);
    auto want = prefit_search_result_to_bytes(reply, 32000);
    EXPECT_EQ(types::tool_result_to_value(got), types::tool_result_to_value(want));
    // The latency is added when a start time is given. The calls above pass none, because an extra
    // member would break the equality.
    const auto timed = fit_search_result_to_wire_budget(reply, {http, policy}, start);
    EXPECT_TRUE(structured_of_reply(timed)->at("total_latency_ms").is_number_integer());
  }
}

TEST_F(BudgetExact, ExactArmFitsTheTokenTarget) {
  const auto policy = policy_for(WireTokenizerMode::kEnforce, 10000, "o200k_base", http);
  ASSERT_TRUE(policy.exact_arm && policy.final_count_enabled);
  struct Case {
    std::string name;
    std::string text;
    bool is_error;
  };
  const std::vector<Case> cases = {
      {"small", "a short reply", false},
      {"dense", dense_words(12000), true},
  };
  for (const auto& c : cases) {
    auto reply = tool_result_from_text_and_json(c.text, rows_structured(8, 200));
    reply.is_error = c.is_error;
    // Both cases share one registry, so the check below looks at the increase and not at the
    // total.
    const double before = outcomes("report_omitted_within_target") +
                          outcomes("report_removed_within_target");
    const auto out = fit_search_result_to_wire_budget(reply, {http, policy},
                                                      std::chrono::steady_clock::now());
    EXPECT_LE(exact(out), 8000u) << c.name;
    EXPECT_EQ(out.is_error, c.is_error) << c.name;
    const json* s = structured_of_reply(out);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_TRUE(s->contains("total_latency_ms")) << c.name;
    if (s->contains("wire_tokenizer")) {
      EXPECT_EQ(s->at("wire_tokenizer").at("target_tokens"), 8000) << c.name;
      // The report is part of the reply it measures, so the number in it must already include the
      // tokens of the report itself.
      EXPECT_EQ(s->at("wire_tokenizer").at("exact_tokens_final"), exact(out)) << c.name;
    } else {
      // A missing report must be accounted for: exactly one of the two counters goes up by one.
      EXPECT_EQ(outcomes("report_omitted_within_target") +
                    outcomes("report_removed_within_target"),
                before + 1)
          << c.name;
    }
    if (c.name == "dense") {
      // The marker in the text shows that the dense prose was shortened to reach the target.
      EXPECT_NE(only_text(out).find("[WIRE_BUDGET]"), std::string::npos) << c.name;
    }
  }
}

TEST_F(BudgetExact, ReportOnlyWhenWantedAndThereIsRoomForIt) {
  const auto reply = tool_result_from_text_and_json("a short reply", rows_structured(2, 10));
  const auto policy = policy_for(WireTokenizerMode::kEnforce, 10000, "o200k_base", http);
  const auto reported = fit_search_result_to_wire_budget(reply, {http, policy}, std::nullopt);
  const json& report = structured_of_reply(reported)->at("wire_tokenizer");
  EXPECT_EQ(report.at("target_tokens"), 8000);
  EXPECT_EQ(report.at("enforced"), true);
  EXPECT_EQ(report.at("exact_tokens_final"), exact(reported));
  EXPECT_EQ(only_text(reported), "a short reply");
  // The counter stays at 0 because the report was delivered.
  EXPECT_EQ(outcomes("report_omitted_within_target"), 0);

  // The caller asked for no report: the reply goes out bare and counted.
  WireContext no_report = http;
  // A copy with the report switched off; the policy below is decided from this same copy, so
  // context and policy agree.
  no_report.include_structured = false;
  const auto bare = fit_search_result_to_wire_budget(
      reply, {no_report, policy_for(WireTokenizerMode::kEnforce, 10000, "o200k_base", no_report)},
      std::nullopt);
  // The switch suppresses the report and not the search results, which are still delivered.
  ASSERT_NE(structured_of_reply(bare), nullptr);
  EXPECT_FALSE(structured_of_reply(bare)->contains("wire_tokenizer"));
  EXPECT_EQ(outcomes("report_omitted_within_target"), 1);
}

TEST_F(BudgetExact, AReplyBetweenTheContentTargetAndTheTargetLeavesWithoutAReport) {
  // A request id whose tokens no reduction can touch puts the reply above
  // T' = 8000 - 224 but within T.
  const auto reply = tool_result_from_text_and_json("text", rows_structured(1, 10));
  auto context_with = [](std::size_t words) {
    return wire_context_for_http_jsonrpc(wire_id(dense_words(words)), std::nullopt, std::nullopt);
  };
  auto tokens_with = [&](std::size_t words) {
    const auto m = measure_wire_envelope(reply, context_with(words));
    // A failed measurement counts as too many tokens, which moves the search toward fewer words.
    return m ? m->exact_tokens : UINT64_MAX;
  };
  std::size_t lo = 1;
  std::size_t hi = 8000;
  // Works because more words in the request id cost more tokens. The first probe is 1 + 7999 / 2 =
  // 4000 words, and each step keeps the half that contains the first count above 7876. The margin
  // of 100 keeps the reply clear of 7776, and the assertion after the loop confirms that it is
  // still within 8000.
  while (lo < hi) {  // fewest words whose reply passes T' + 100
    const std::size_t mid = lo + (hi - lo) / 2;
    if (tokens_with(mid) > 7776 + 100) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  ASSERT_LE(tokens_with(lo), 8000u);
  const WireContext heavy = context_with(lo);
  const auto policy = policy_for(WireTokenizerMode::kEnforce, 10000, "o200k_base", heavy);
  const auto out = fit_search_result_to_wire_budget(reply, {heavy, policy}, std::nullopt);
  ASSERT_NE(structured_of_reply(out), nullptr);
  // With more than 7776 tokens already used, the 224 held back for the report are no longer free,
  // so the reply is sent without one and counted as omitted.
  EXPECT_FALSE(structured_of_reply(out)->contains("wire_tokenizer"));
  const auto m = measure_wire_envelope(out, heavy);
  ASSERT_TRUE(m.has_value());
  EXPECT_GT(m->exact_tokens, 7776u);
  EXPECT_LE(m->exact_tokens, 8000u);
  EXPECT_EQ(outcomes("report_omitted_within_target"), 1);
  // The reply did meet the target, so it must not be counted as a transport failure.
  EXPECT_EQ(outcomes("irreducible_transport_floor"), 0);
}

TEST_F(BudgetExact, AnEnvelopeOverTheTargetFallsBackToTheOmittedEvidenceText) {
  // The request id alone costs more tokens than the target allows.
  const WireContext heavy = wire_context_for_http_jsonrpc(wire_id(dense_words(6000)),
                                                          std::nullopt, std::nullopt);
  const auto policy = policy_for(WireTokenizerMode::kEnforce, 10000, "o200k_base", heavy);
  auto reply = tool_result_from_text_and_json("text", rows_structured(2, 10));
  reply.is_error = true;
  const auto out = fit_search_result_to_wire_budget(reply, {heavy, policy}, std::nullopt);
  EXPECT_EQ(only_text(out), kSearchWireFallbackText);
  EXPECT_TRUE(out.is_error);
  EXPECT_FALSE(out.structured_content.has_value());
  // Even the fallback text cannot bring this envelope within the target, since the request id has
  // to be sent with it. The reply goes out anyway, keeps its error flag, and the case is counted
  // once under its own outcome.
  EXPECT_EQ(outcomes("irreducible_transport_floor"), 1);
}

}  // namespace
}  // namespace qx::tools
