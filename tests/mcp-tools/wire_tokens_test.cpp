/*
 * Checks how a reply's token count is decided, measured and recorded. A config, a tokenizer name,
 * a caller key and a WireContext go into decide_wire_tokenizer_with; the decision is stored in a
 * WireDecisionCell, and count_wire_tokens later reads that cell to choose whether to count and
 * which labels to record. Warm-up is shared by the whole process, so tests that measure warm up
 * first, and the one that needs a cold tokenizer runs in a child process. Metrics go to whichever
 * registry is in scope, so tests that read them install a fresh one.
 */
#include "mcp-tools/wire_tokens.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/o200k.hpp"
#include "mcp-types/metrics/metrics.hpp"

namespace qx::tools {
namespace {

using types::MetricsRegistry;

// Routes this test's metrics to its own registry.
struct Metrics : ::testing::Test {
  void SetUp() override { scope.emplace(registry); }
  void TearDown() override { scope.reset(); }
  // A series that was never recorded reads as 0, so comparing with 1 also fails when a label
  // differs from what the code recorded.
  double counter(std::string_view name, types::MetricLabels labels) const {
    const auto s = registry->snapshot(name, labels);
    return s ? s->value : 0;
  }
  // Declared before the scope that uses it: members are destroyed in reverse order, so the scope
  // would go first even without TearDown.
  std::shared_ptr<MetricsRegistry> registry = std::make_shared<MetricsRegistry>();
  std::optional<types::ScopedMetricsRegistry> scope;
};

// Sets the fields directly, bypassing the parser. The share is in basis points: 0 selects no
// caller, 5000 about half, 10000 all of them.
WireTokenizerConfig config(WireTokenizerMode mode, std::uint16_t bp) {
  WireTokenizerConfig c;
  c.mode = mode;
  c.canary_basis_points = bp;
  return c;
}

TEST(WireTokenizerConfig, ParsesModeAndCanaryShare) {
  using M = WireTokenizerMode;
  // An absent setting is a different input from an empty string. Passing it for the other argument
  // lets each table below test one setting alone.
  const std::optional<std::string_view> unset;
  // Mode names are trimmed and compared without regard to case, so "  CANARY\t" is read as canary,
  // which is a second name for enforce. Empty, absent and "off" all end in proxy mode.
  const std::vector<std::pair<std::optional<std::string_view>, M>> modes = {
      {"enforce", M::kEnforce},
      {"  CANARY\t", M::kEnforce},
      {"EnForce", M::kEnforce},
      {"Shadow", M::kShadow},
      {" shadow ", M::kShadow},
      {"off", M::kProxy},
      {"", M::kProxy},
      {unset, M::kProxy},
      {"proxy", M::kProxy},
      {"\xE2\x80\x83shadow\xC2\x85", M::kShadow},  // Unicode white space is trimmed too
  };
  for (const auto& [text, want] : modes) {
    EXPECT_EQ(parse_wire_tokenizer_config(text, unset).mode, want) << text.value_or("<unset>");
  }
  // The text is a percentage, stored times 100 and rounded: 12.5 gives 1250, 0.004 gives 0.4 and
  // so 0, 0.005 gives 0.5 and so 1. Finite values are clamped to 0..10000, which is why 1e9
  // becomes 10000, while "inf" and "NaN" give 0. Trailing characters, as in "5%", make the whole
  // text count as 0.
  const std::vector<std::pair<std::optional<std::string_view>, int>> shares = {
      {"12.5", 1250},   {"0.004", 0},   {"0.005", 1},   {"250", 10000}, {"-3", 0},  {"-1", 0},
      {"100.0", 10000}, {"1e9", 10000}, {" 50 ", 5000}, {"+7", 700},    {"NaN", 0}, {"inf", 0},
      {"-inf", 0},      {"ten", 0},     {"5%", 0},      {"", 0},        {unset, 0},
  };
  for (const auto& [text, want] : shares) {
    EXPECT_EQ(parse_wire_tokenizer_config(unset, text).canary_basis_points, want)
        << text.value_or("<unset>");
  }
}

TEST(WireTokenizer, RecognisesVerifiedO200kNamesOnly) {
  for (std::string_view name :
       {"o200k", "O200K_BASE", " openai:o200k_base ", "OpenAI/o200k_base"}) {
    EXPECT_FALSE(is_non_o200k_tokenizer(name)) << name;
  }
  // The accepted names are matched whole after trimming and lower-casing. The short form does not
  // combine with a prefix: "o200k" passes but "openai:o200k" does not, and a hyphen does not stand
  // for the underscore.
  for (std::string_view name : {"cl100k_base", "", "  ", "o200k-base", "openai:o200k"}) {
    EXPECT_TRUE(is_non_o200k_tokenizer(name)) << name;
  }
  // A caller that names no tokenizer is treated like one that names another encoding.
  EXPECT_TRUE(is_non_o200k_tokenizer(std::nullopt));
}

TEST(WireTokenizerDecision, ArmsFollowModeShareAndTransport) {
  using M = WireTokenizerMode;
  const WireContext stdio = wire_context_for_stdio(nullptr, std::nullopt, std::nullopt);
  // A default context has no transport. The last row uses it to show that even a full share with a
  // matching tokenizer enables nothing there.
  const WireContext none;
  struct Case {
    WireTokenizerConfig cfg;
    std::optional<std::string_view> name;
    const WireContext* ctx;
    bool final_count, exact, incompatible;
  };
  // Only the shares 0 and 10000 appear, so no expected value depends on where "caller-scope"
  // happens to fall. Incompatible is expected in enforce mode when the name is other, absent or
  // empty, and it switches the final count off as well as the exact arm.
  const std::vector<Case> cases = {
      {config(M::kEnforce, 0), "o200k_base", &stdio, true, false, false},       // control
      {config(M::kEnforce, 10000), "o200k_base", &stdio, true, true, false},    // exact
      {config(M::kEnforce, 10000), "cl100k_base", &stdio, false, false, true},  // other encoding
      {config(M::kEnforce, 10000), std::nullopt, &stdio, false, false, true},
      {config(M::kEnforce, 10000), "", &stdio, false, false, true},
      {config(M::kShadow, 10000), "o200k", &stdio, true, false, false},  // canary needs enforce
      {config(M::kProxy, 10000), "o200k", &stdio, false, false, false},
      {config(M::kEnforce, 10000), "o200k", &none, false, false, false},  // outside transports
  };
  for (const auto& c : cases) {
    const auto d = decide_wire_tokenizer_with(c.cfg, c.name, "caller-scope", *c.ctx);
    const std::string what = std::string(wire_tokenizer_mode_label(c.cfg.mode)) + " " +
                             std::string(c.name.value_or("<absent>"));
    EXPECT_EQ(d.final_count_enabled, c.final_count) << what;
    EXPECT_EQ(d.exact_arm, c.exact) << what;
    EXPECT_EQ(d.canary_selected, d.exact_arm) << what;
    EXPECT_EQ(d.incompatible, c.incompatible) << what;
    // Mode and share are echoed even when the decision enables nothing, as in the proxy row with
    // its share of 10000.
    EXPECT_EQ(d.mode, c.cfg.mode);
    EXPECT_EQ(d.canary_basis_points, c.cfg.canary_basis_points);
  }
}

TEST(WireTokenizerDecision, CanaryIsStablePerCallerAndSplitsByShare) {
  const WireContext ctx = wire_context_for_http_rest(std::nullopt, std::nullopt);
  const auto half = config(WireTokenizerMode::kEnforce, 5000);
  int exact = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string key = "scope-" + std::to_string(i);
    const bool arm = decide_wire_tokenizer_with(half, "o200k", key, ctx).exact_arm;
    // The same inputs are decided twice because a caller must not move between arms from one
    // request to the next.
    EXPECT_EQ(decide_wire_tokenizer_with(half, "o200k", key, ctx).exact_arm, arm);
    exact += arm ? 1 : 0;
    // A larger share keeps every request that a smaller one selected.
    if (arm) {
      EXPECT_TRUE(
          decide_wire_tokenizer_with(config(WireTokenizerMode::kEnforce, 7500), "o200k", key, ctx)
              .exact_arm);
    }
  }
  // An even split of 2000 independent keys expects 1000 with a standard deviation of about 22, so
  // these limits lie more than six deviations away. A failure points to a skewed split, not to bad
  // luck.
  EXPECT_GT(exact, 850);
  EXPECT_LT(exact, 1150);
}

TEST(WireDecisionCell, FirstStoreWins) {
  WireDecisionCell cell;
  // An empty cell is how count_wire_tokens learns that the tool made no decision, so it has to be
  // distinguishable from a stored default decision.
  EXPECT_FALSE(cell.load());
  WireTokenizerDecision a;
  a.exact_arm = true;
  WireTokenizerDecision b;
  EXPECT_TRUE(cell.store(a));
  // The refused store reports false and must leave the first decision in place, which the reload
  // below confirms.
  EXPECT_FALSE(cell.store(b));
  ASSERT_TRUE(cell.load());
  EXPECT_TRUE(cell.load()->exact_arm);
}

TEST(WireContext, ConstructorsAndScopes) {
  const auto id = std::make_shared<const nlohmann::json>(7);
  const auto rpc = wire_context_for_http_jsonrpc(id, "Search", "S");
  EXPECT_EQ(rpc.transport, WireTransport::kHttpJsonRpc);
  // Both HTTP contexts include structured content and the stdio one does not; a context made
  // outside any transport includes it too.
  EXPECT_TRUE(rpc.include_structured);
  EXPECT_EQ(*rpc.request_id, 7);
  const auto rest = wire_context_for_http_rest("Search", std::nullopt);
  EXPECT_EQ(rest.transport, WireTransport::kHttpRest);
  EXPECT_FALSE(rest.request_id);
  EXPECT_TRUE(rest.include_structured);
  const auto stdio = wire_context_for_stdio(id, "Search", "S");
  EXPECT_EQ(stdio.transport, WireTransport::kStdio);
  EXPECT_FALSE(stdio.include_structured);
  // This compares pointers, not contents: a cell shared by two calls would let the first decision
  // block the second, because only the first store wins.
  EXPECT_NE(rpc.decision, stdio.decision);  // each call gets its own empty cell
  EXPECT_FALSE(stdio.decision->load());
  EXPECT_EQ(wire_transport_label(WireTransport::kStdio), "mcp_stdio_jsonrpc_v2_newline");
  EXPECT_EQ(wire_transport_label(WireTransport::kNone), "tool_result_body");

  // With no WireScope alive the current context falls back to defaults; the end of the test checks
  // that the same state returns.
  const WireContext outside = current_wire_context();
  EXPECT_EQ(outside.transport, WireTransport::kNone);
  EXPECT_TRUE(outside.include_structured);
  EXPECT_FALSE(outside.title);
  {
    WireScope outer(stdio);
    EXPECT_EQ(current_wire_context().transport, WireTransport::kStdio);
    // The tool stores into the transport's cell through its copy.
    EXPECT_EQ(current_wire_context().decision, stdio.decision);
    {
      // Scopes nest: the inner one hides the outer until its block ends, and then the stdio
      // context must be current again.
      WireScope inner(rest);
      EXPECT_EQ(current_wire_context().transport, WireTransport::kHttpRest);
    }
    EXPECT_EQ(current_wire_context().transport, WireTransport::kStdio);
  }
  EXPECT_EQ(current_wire_context().transport, WireTransport::kNone);
}

// Before warm-up nothing is measured and a final count records "not_warmed";
// a fresh process is needed because warm-up is once per process.
TEST(WireTokenizer, CountsNothingBeforeWarmUp) {
  // In this style the child process re-executes the test binary and runs just this test, so a
  // warm-up done by an earlier test is not inherited as it would be through a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations that fail in the child would not reach the parent, so the child folds its checks
  // into the exit code. The count is last in the && chain: it runs only if the earlier checks
  // held, and the counter can reach 1 only then.
  EXPECT_EXIT(
      {
        auto registry = std::make_shared<MetricsRegistry>();
        types::ScopedMetricsRegistry scope(registry);
        WireDecisionCell cell;
        WireTokenizerDecision d;
        d.mode = WireTokenizerMode::kShadow;
        d.final_count_enabled = true;
        cell.store(d);
        const bool none = !measure_wire_text("hello") && !wire_tokenizer_warmed() &&
                          !count_wire_tokens("hello\n", cell, "mcp_stdio_final_response");
        const auto failed = registry->snapshot("mcp_wire_tokenizer_final_count_total",
                                               {{"surface", "mcp_stdio_final_response"},
                                                {"mode", "shadow"},
                                                {"compatibility", "verified_o200k"},
                                                {"arm", "shadow"},
                                                {"result", "not_warmed"}});
        const bool recorded = failed && failed->value == 1;
        std::exit(none && recorded ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Metrics, WarmUpBuildsOnceAndRecordsEveryCall) {
  warm_wire_tokenizer();
  warm_wire_tokenizer();
  EXPECT_TRUE(wire_tokenizer_warmed());
  const auto warm =
      registry->snapshot("mcp_wire_tokenizer_warm_latency_ms", {{"encoding", "o200k_base"}});
  ASSERT_TRUE(warm);
  // Each call records a latency sample, including the one that finds the encoder already built.
  // The fresh registry keeps the count at 2 even if other tests warmed up before.
  EXPECT_EQ(warm->count, 2u);
  EXPECT_GE(warm->sum, 0.0);
}

TEST(WireTokenizer, MeasuresExactAndProxyCounts) {
  warm_wire_tokenizer();
  // The proxy figure fits one token per four bytes, rounded up: 10 bytes give 3. Against 4 exact
  // tokens that makes a difference of 4 - 3 = 1 and a ratio of 4/3.
  const auto ten = measure_wire_text("0123456789");
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->proxy_tokens, 3u);
  EXPECT_EQ(ten->exact_tokens, 4u);  // "012" "345" "678" "9"
  EXPECT_EQ(ten->exact_minus_proxy, 1);
  EXPECT_DOUBLE_EQ(ten->exact_to_proxy_ratio, 4.0 / 3.0);

  const auto empty = measure_wire_text("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->proxy_tokens, 0u);
  EXPECT_EQ(empty->exact_tokens, 0u);
  // With both counts at 0 the ratio is set to 1 instead of dividing 0 by 0.
  EXPECT_DOUBLE_EQ(empty->exact_to_proxy_ratio, 1.0);

  const std::string reply = R"({"id":1,"jsonrpc":"2.0","result":{"content":[]}})"
                            "\n";
  const auto m = measure_wire_text(reply);
  ASSERT_TRUE(m);
  // A separately built encoder supplies the expected count, so no number has to be kept by hand
  // for this text.
  auto enc = O200kEncoder::from_embedded();
  ASSERT_TRUE(enc);
  EXPECT_EQ(m->exact_tokens, (*enc)->count(reply));
  // Both counts are cast before subtracting, because an unsigned difference would wrap whenever
  // the exact count is below the proxy.
  EXPECT_EQ(m->exact_minus_proxy, static_cast<std::int64_t>(m->exact_tokens) -
                                      static_cast<std::int64_t>(m->proxy_tokens));

  // One sample per kind of malformed UTF-8: a byte that never occurs, a cut-off sequence, an
  // encoded surrogate (U+D800), an overlong form of "/", and a value above U+10FFFF (U+110000).
  for (std::string_view bad : {"\xFF", "a\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(measure_wire_text(bad)) << "invalid UTF-8 must not be measured";
  }
}

TEST_F(Metrics, FinalCountRecordsByArm) {
  warm_wire_tokenizer();
  const auto ctx = wire_context_for_stdio(nullptr, std::nullopt, std::nullopt);
  // Rendered after warm-up, which records a sample of its own; taken earlier, the comparison below
  // would fail for that reason.
  const std::string before = registry->render();

  // No decision (a tool that does not decide), proxy mode: nothing at all.
  EXPECT_FALSE(count_wire_tokens("x\n", *ctx.decision, "mcp_stdio_final_response"));
  WireDecisionCell proxy;
  proxy.store(decide_wire_tokenizer_with(config(WireTokenizerMode::kProxy, 0), "o200k", "k", ctx));
  EXPECT_FALSE(count_wire_tokens("x\n", proxy, "mcp_stdio_final_response"));
  EXPECT_EQ(registry->render(), before);

  // Enforce mode with a share of 0 is the control arm: the reply is still counted and recorded,
  // but the exact arm is not selected.
  WireDecisionCell control;
  control.store(
      decide_wire_tokenizer_with(config(WireTokenizerMode::kEnforce, 0), "o200k", "k", ctx));
  const auto m = count_wire_tokens("hello world\n", control, "mcp_stdio_final_response");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->exact_tokens, 3u);
  using L = types::MetricLabel;
  // A snapshot is looked up with its labels, so the sets must match what was recorded. Encoding is
  // present only on the exact-token and latency histograms, not on proxy, difference or ratio.
  const L surface{"surface", "mcp_stdio_final_response"}, mode{"mode", "enforce"},
      compat{"compatibility", "verified_o200k"}, arm{"arm", "control"},
      encoding{"encoding", "o200k_base"};
  EXPECT_EQ(counter("mcp_wire_tokenizer_final_count_total",
                    {surface, mode, compat, arm, {"result", "success"}}),
            1);
  // A missing histogram is reported by name and then returned as zeros, so the comparison fails
  // too, without reading an empty optional.
  auto histogram = [&](std::string_view name, types::MetricLabels labels) {
    const auto s = registry->snapshot(name, labels);
    EXPECT_TRUE(s) << name;
    return s ? std::make_pair(s->count, s->sum) : std::make_pair(std::uint64_t{0}, 0.0);
  };
  EXPECT_EQ(
      histogram("mcp_wire_tokenizer_final_exact_tokens", {surface, mode, compat, arm, encoding}),
      std::make_pair(std::uint64_t{1}, 3.0));
  EXPECT_EQ(histogram("mcp_wire_tokenizer_final_proxy_tokens", {surface, mode, compat, arm}),
            std::make_pair(std::uint64_t{1}, 3.0));
  EXPECT_EQ(
      histogram("mcp_wire_tokenizer_final_exact_minus_proxy_tokens", {surface, mode, compat, arm}),
      std::make_pair(std::uint64_t{1}, 0.0));
  EXPECT_EQ(
      histogram("mcp_wire_tokenizer_final_exact_to_proxy_ratio", {surface, mode, compat, arm}),
      std::make_pair(std::uint64_t{1}, 1.0));
  EXPECT_EQ(
      histogram("mcp_wire_tokenizer_final_count_latency_us", {surface, mode, compat, arm, encoding})
          .first,
      1u);

  // Invalid bytes in the exact arm: counted as a failure, no measurement.
  WireDecisionCell exact;
  exact.store(
      decide_wire_tokenizer_with(config(WireTokenizerMode::kEnforce, 10000), "o200k", "k", ctx));
  // The surface label comes from this argument: the decision was made with a stdio context, yet
  // the failure is recorded under the HTTP surface.
  EXPECT_FALSE(count_wire_tokens("\xFF\n", exact, "mcp_http_final_response"));
  EXPECT_EQ(counter("mcp_wire_tokenizer_final_count_total", {{"surface", "mcp_http_final_response"},
                                                             mode,
                                                             compat,
                                                             {"arm", "exact"},
                                                             {"result", "invalid_utf8"}}),
            1);

  // A shadow-mode decision for an incompatible tokenizer is never counted.
  const std::string after = registry->render();
  WireDecisionCell other;
  other.store(
      decide_wire_tokenizer_with(config(WireTokenizerMode::kShadow, 0), "cl100k_base", "k", ctx));
  EXPECT_FALSE(count_wire_tokens("hello\n", other, "mcp_stdio_final_response"));
  EXPECT_EQ(registry->render(), after);
}

// The six histograms get exactly the gateway's bucket bounds, without help
// texts; a histogram already recorded keeps its layout and names itself in
// the refusal.
TEST(WireTokenMetrics, DescribedHistogramsHaveTheGatewayBuckets) {
  auto registry = std::make_shared<MetricsRegistry>();
  // Bounds have to be described before the first sample, since a histogram that already has
  // samples refuses a new layout, as the end of the test shows.
  ASSERT_TRUE(describe_wire_token_metrics(*registry).ok());
  types::ScopedMetricsRegistry scope(registry);
  struct Case {
    const char* name;
    double value;
    std::size_t bounds;
    std::string first;
    std::string last;
  };
  const std::vector<Case> cases = {
      {"mcp_wire_tokenizer_warm_latency_ms", 3, 13, "1", "30000"},
      {"mcp_wire_tokenizer_final_count_latency_us", 30, 13, "10", "100000"},
      {"mcp_wire_tokenizer_final_proxy_tokens", 100, 14, "32", "262144"},
      {"mcp_wire_tokenizer_final_exact_tokens", 100, 14, "32", "262144"},
      {"mcp_wire_tokenizer_final_exact_minus_proxy_tokens", -3, 17, "-8192", "8192"},
      {"mcp_wire_tokenizer_final_exact_to_proxy_ratio", 1.02, 11, "0.5", "5"},
  };
  for (const auto& c : cases) types::record_histogram(c.name, {}, c.value);
  const std::string text = registry->render();
  EXPECT_EQ(text.find("# HELP"), std::string::npos) << text;
  for (const auto& c : cases) {
    // The samples carry no labels of their own, so le directly follows the brace and this prefix
    // matches just the bucket lines of one histogram.
    const std::string family = std::string(c.name) + "_bucket{le=\"";
    std::size_t buckets = 0;
    for (auto at = text.find(family); at != std::string::npos; at = text.find(family, at + 1)) {
      ++buckets;
    }
    EXPECT_EQ(buckets, c.bounds + 1) << c.name;  // and +Inf
    // The closing quote and brace make the bound match in full; without them a search for 1 would
    // also be satisfied by 10.
    EXPECT_NE(text.find(family + c.first + "\"}"), std::string::npos) << c.name;
    EXPECT_NE(text.find(family + c.last + "\"}"), std::string::npos) << c.name;
  }

  // A second registry receives a sample first and is described afterwards, to provoke the refusal.
  auto late = std::make_shared<MetricsRegistry>();
  {
    types::ScopedMetricsRegistry early(late);
    types::record_histogram("mcp_wire_tokenizer_final_proxy_tokens", {}, 1);
  }
  auto refused = describe_wire_token_metrics(*late);
  ASSERT_FALSE(refused.ok());
  // rfind with position 0 tests for a prefix: the message must begin with the histogram's name,
  // while the reason that follows is left open.
  EXPECT_EQ(refused.error().rfind("configure Prometheus buckets for "
                                  "mcp_wire_tokenizer_final_proxy_tokens: ",
                                  0),
            0u)
      << refused.error();
}

}  // namespace
}  // namespace qx::tools
