/*
 * Checks how a Context reply is fitted to its budget once a tokenizer decision is added to the
 * byte estimate. When the plan has no exact arm, the reply must equal plain compaction at the
 * clamped budget. When it has one, the reply is counted with the real tokenizer and shrunk in
 * rounds until it meets budget + 128, and a wire_tokenizer report is added if there is room for
 * it. The context is passed explicitly to the plan, the fit and the measurement, and a test has to
 * use the same one for all three if its counts are to mean anything.
 */
#include "mcp-tools/domains/context/context_wire_fit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/context/context_wire_budget.hpp"
#include "mcp-tools/o200k.hpp"
#include "mcp-tools/wire_report.hpp"
#include "mcp-tools/wire_result.hpp"
#include "mcp-types/metrics/metrics.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

std::shared_ptr<const json> fit_id(json id) { return std::make_shared<const json>(std::move(id)); }

// The fixed scope string keeps plans comparable, so they differ only by mode, share, tokenizer and
// context. The share is in basis points: 10000 is 100 percent and 0 selects nobody.
WireTokenizerDecision plan_for(WireTokenizerMode mode, std::uint16_t basis_points,
                               std::optional<std::string_view> tokenizer,
                               const WireContext& context) {
  return decide_wire_tokenizer_with({basis_points, mode}, tokenizer, "caller-scope", context);
}

// The pointer leads into r, so r must outlive it. It is null when the reply has no structured
// content.
const json* structured_of(const types::ToolResult& r) {
  return r.structured_content ? &r.structured_content->get() : nullptr;
}

// Short numbered words cost about one token for every two or three bytes,
// more than the byte estimate assumes, so a reply cut by the estimate alone
// is too long when counted.
std::string dense_text(std::size_t words) {
  // dense_text(3) gives "[CRIT] id0 id1 id2" and then the [CTX] line. The numbered words form one
  // single line, so shortening them means cutting inside it.
  std::string out = "[CRIT]";
  for (std::size_t i = 0; i < words; ++i) out += " id" + std::to_string(i);
  return out + "\n[CTX] plain words that can go\n";
}

class WireFit : public ::testing::Test {
 protected:
  WireFit() { warm_wire_tokenizer(); }

  // 0 stands for a reply that could not be measured. A lower bound next to the upper one, as in
  // ReportLeftOutWhenOnlyTheEnvelopeTargetIsMet, tells that apart from a small reply.
  std::uint64_t exact(const types::ToolResult& r, const WireContext& c) const {
    const auto m = measure_wire_envelope(r, c);
    return m ? m->exact_tokens : 0;
  }
  // An outcome that was not counted yet gives 0, so results can be added up and compared before
  // and after a call.
  double hard_floors(std::string_view outcome) const {
    const auto s = registry->snapshot("mcp_wire_tokenizer_hard_floor_total",
                                      {{"surface", "context"}, {"outcome", outcome}});
    return s ? s->value : 0;
  }

  const WireContext http = wire_context_for_http_jsonrpc(fit_id(5), "Context", std::nullopt);
  const json structured = {{"summary", "a summary"}, {"items", {{{"v", "one"}}, {{"v", "two"}}}}};
  std::shared_ptr<types::MetricsRegistry> registry = std::make_shared<types::MetricsRegistry>();
  types::ScopedMetricsRegistry metrics{registry};
};

TEST_F(WireFit, WithoutTheExactArmTheReplyIsOnlyCompacted) {
  // Used for the decision alone. The replies below are still fitted under http, so the last case
  // differs from the others in its plan and nothing else.
  const auto none = WireContext{};
  struct Case {
    std::string name;
    WireTokenizerDecision plan;
  };
  const std::vector<Case> cases = {
      {"proxy", plan_for(WireTokenizerMode::kProxy, 10000, "o200k_base", http)},
      {"shadow", plan_for(WireTokenizerMode::kShadow, 10000, "o200k_base", http)},
      {"canary 0", plan_for(WireTokenizerMode::kEnforce, 0, "o200k_base", http)},
      {"other tokenizer", plan_for(WireTokenizerMode::kEnforce, 10000, "cl100k_base", http)},
      {"no tokenizer", plan_for(WireTokenizerMode::kEnforce, 10000, std::nullopt, http)},
      {"no MCP transport", plan_for(WireTokenizerMode::kEnforce, 10000, "o200k_base", none)},
  };
  const std::string text = dense_text(400);
  for (const auto& c : cases) {
    EXPECT_EQ(wire_tokenizer_identity(c.plan), "mcp-wire-tokenizer-v1:proxy") << c.name;
    // Pairs a budget with the one really applied, which is held between 50 and 4000: 0 is raised
    // to 50, 700 stays, and 99999 is lowered to 4000.
    for (const auto& [budget, clamped] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {0, 50}, {700, 700}, {99999, 4000}}) {
      const auto got = fit_context_reply_to_wire_budget(text, structured, budget, true, http, c.plan);
      auto want = run_context_wire_budget(text, structured, clamped, http).reply;
      // run_context_wire_budget takes no error flag, so it is set here by hand. Comparing the
      // serialized results then covers the flag along with text and structured content.
      want.is_error = true;
      EXPECT_EQ(types::tool_result_to_value(got), types::tool_result_to_value(want)) << c.name;
      EXPECT_FALSE(structured_of(got)->contains("wire_tokenizer")) << c.name;
    }
  }
}

TEST_F(WireFit, ExactArmFitsTheCountedReplyAndReportsIt) {
  const auto plan = plan_for(WireTokenizerMode::kEnforce, 10000, "o200k_base", http);
  ASSERT_TRUE(plan.exact_arm);
  EXPECT_EQ(wire_tokenizer_identity(plan),
            "mcp-wire-tokenizer-v1:o200k_base:" + std::string(kO200kImplementation) + ":" +
                std::string(kO200kImplementationVersion) + ":exact");
  struct Case {
    std::string name;
    std::string text;
    std::uint64_t budget;
    bool rounds;  // whether shrink rounds are needed
  };
  const std::vector<Case> cases = {
      {"fits at once", "[CTX] a short pack\n", 2000, false},
      {"dense text", dense_text(3000), 600, true},
      {"dense text, large budget", dense_text(6000), 4000, true},
  };
  for (const auto& c : cases) {
    // The registry is shared by the cases of this loop, so an earlier case may have left counts
    // behind and only the difference is meaningful.
    const double left_out_before =
        hard_floors("report_omitted_within_target") + hard_floors("report_removed_within_target");
    const auto r = fit_context_reply_to_wire_budget(c.text, structured, c.budget, false, http, plan);
    // The targets are 2128, 728 and 4128 tokens for the three cases.
    const std::uint64_t target = c.budget + 128;
    const auto m = measure_wire_envelope(r, http);
    ASSERT_TRUE(m) << c.name;
    EXPECT_LE(m->exact_tokens, target) << c.name;
    EXPECT_FALSE(r.is_error);
    const json* s = structured_of(r);
    ASSERT_TRUE(s) << c.name;
    if (!s->contains("wire_tokenizer")) {
      // A report whose own figures keep changing its count is left out,
      // and that is counted.
      EXPECT_EQ(hard_floors("report_omitted_within_target") +
                    hard_floors("report_removed_within_target"),
                left_out_before + 1)
          << c.name;
      continue;
    }
    const json& report = s->at("wire_tokenizer");
    EXPECT_EQ(report.at("target_tokens"), target) << c.name;
    // The report is part of the reply it describes, so writing its figures can change the count.
    // The stated figure must match a fresh count of the finished reply.
    EXPECT_EQ(report.at("exact_tokens_final"), m->exact_tokens) << c.name;
    EXPECT_EQ(report.at("proxy_tokens_final"), m->proxy_tokens) << c.name;
    EXPECT_EQ(report.at("enforced"), true);
    EXPECT_EQ(report.at("hard_floor_exceeded"), false);
    const auto rounds = report.at("enforcement_iterations").get<std::uint64_t>();
    EXPECT_LE(rounds, 8u);
    EXPECT_EQ(rounds > 0, c.rounds) << c.name << " rounds " << rounds;
    // The first count was of the reply compacted by the estimate alone.
    EXPECT_GT(report.at("exact_tokens_before").get<std::uint64_t>(), m->exact_tokens * c.rounds);
  }
}

TEST_F(WireFit, ReportLeftOutWhenOnlyTheEnvelopeTargetIsMet) {
  const auto plan = plan_for(WireTokenizerMode::kEnforce, 10000, "o200k_base", http);
  // With the structured reserve both inner targets stay at 50 for this
  // budget, below what the budget report alone costs.
  const auto r = fit_context_reply_to_wire_budget("[CTX] hi\n", structured, 100, false, http, plan);
  const std::uint64_t counted = exact(r, http);
  EXPECT_GT(counted, 50u);
  // 228 is 100 + 128, the target for the whole envelope. The reply meets it while missing the
  // inner targets of 50, and that costs it the report but not its content.
  EXPECT_LE(counted, 228u);
  EXPECT_FALSE(structured_of(r)->contains("wire_tokenizer"));
  EXPECT_EQ(hard_floors("report_omitted_within_target"), 1);
}

TEST_F(WireFit, StdioCarriesNoReport) {
  const auto stdio = wire_context_for_stdio(fit_id(8), "Context", "C");
  const auto plan = plan_for(WireTokenizerMode::kEnforce, 10000, "o200k_base", stdio);
  const auto r = fit_context_reply_to_wire_budget(dense_text(3000), structured, 500, true, stdio, plan);
  // The limit is 500 + 128 = 628. The exact count is enforced on stdio too, although no report
  // tells of it.
  EXPECT_LE(exact(r, stdio), 628u);
  EXPECT_TRUE(r.is_error);
  EXPECT_FALSE(structured_of(r)->contains("wire_tokenizer"));
  EXPECT_EQ(hard_floors("report_omitted_within_target"), 1);
}

TEST_F(WireFit, HardFloorKeepsTheErrorFlag) {
  // The title sits in the envelope, where shrinking the content does not reach it, while the
  // target is just 50 + 128 = 178 tokens.
  const auto titled = wire_context_for_http_jsonrpc(fit_id(1), std::string(3000, 'T'), "I");
  const auto plan = plan_for(WireTokenizerMode::kEnforce, 10000, "o200k_base", titled);
  for (const bool is_error : {false, true}) {
    const auto r = fit_context_reply_to_wire_budget("[CTX] x\n", structured, 50, is_error, titled, plan);
    ASSERT_EQ(r.content.size(), 1u);
    EXPECT_EQ(std::get<types::ContentItem::Text>(r.content[0].item).text, kContextOmittedText);
    EXPECT_FALSE(r.structured_content);
    EXPECT_EQ(r.is_error, is_error);
  }
  // One count for each pass of the loop, so the floor is recorded whether or not the reply is an
  // error.
  EXPECT_EQ(hard_floors("irreducible_transport_floor"), 2);
}

}  // namespace
}  // namespace qx::tools
