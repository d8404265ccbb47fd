/*
 * Feeds the compaction of Context replies with text and structured values sized to land on, just
 * under or far over a limit, then checks the reply, the wire_budget report inside it and the
 * metrics. The limit is the requested figure plus 128 envelope tokens, and several cases work
 * backwards from an estimate to reach it. Neither the estimator nor compact_context_wire_budget
 * takes a context argument, so the fixture installs one through a WireScope, and a test that needs
 * another installs its own on top. Metrics go to a registry that belongs to one test, which lets
 * the tests state absolute counts.
 */
#include "mcp-tools/domains/context/context_wire_budget.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/context/context_budget.hpp"
#include "mcp-tools/wire_report.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

std::shared_ptr<const json> wire_id(json id) { return std::make_shared<const json>(std::move(id)); }

// at(0) and std::get throw when a reply has no content or its first item is not text, so a wrong
// shape fails the test instead of being read as empty text. The reference points into r and lasts
// only as long as r does.
const std::string& text_of(const types::ToolResult& r) {
  return std::get<types::ContentItem::Text>(r.content.at(0).item).text;
}

// Compaction under an HTTP JSON-RPC request, which carries structured
// content, with its own metrics registry.
class WireBudget : public ::testing::Test {
 protected:
  // The body runs after the members below are built, so the warm-up happens with the test's scope
  // and registry already in place.
  WireBudget() { warm_wire_tokenizer(); }

  // The estimate of a reply as compaction returned it.
  static std::uint64_t real_tokens(const types::ToolResult& r) {
    // A null pointer says there is no structured content, whereas a pointer to a JSON null would
    // be a value to measure.
    const json* s = r.structured_content ? &r.structured_content->get() : nullptr;
    return estimate_context_wire_tokens(text_of(r), s);
  }
  static const json& report(const types::ToolResult& r) {
    return r.structured_content->get().at("wire_budget");
  }
  // Gives -1 for a metric that was not recorded, which keeps a missing series apart from one that
  // stands at 0. Where the snapshot has a count, the result is the number of observations and not
  // their sum, so 1 for mcp_context_wire_tokens_before means that one reply was measured.
  double metric(std::string_view name, types::MetricLabels labels = {}) const {
    const auto s = registry->snapshot(name, labels);
    return !s ? -1 : (s->count != 0 ? static_cast<double>(s->count) : s->value);
  }
  double outcomes(std::string_view outcome) const {
    return metric("mcp_context_wire_budget_outcomes_total", {{"outcome", outcome}});
  }

  WireScope scope{wire_context_for_http_jsonrpc(wire_id(11), "Context", std::nullopt)};
  std::shared_ptr<types::MetricsRegistry> registry = std::make_shared<types::MetricsRegistry>();
  // Has to follow registry, from which it is built. Members are destroyed in reverse, so the
  // override ends while the registry still exists.
  types::ScopedMetricsRegistry metrics{registry};
};

// The limit is 2000 + 128 = 2128 tokens, far above this small reply, so once wire_budget is erased
// the structured content must equal the input exactly.
TEST_F(WireBudget, WithinBudgetOnlyGainsTheReport) {
  const std::string text = "[CTX] hello\n";
  const json structured = {{"summary", "s"}, {"items", {1, 2}}};
  const auto r = compact_context_wire_budget(text, structured, 2000);
  EXPECT_EQ(text_of(r), text);
  EXPECT_FALSE(r.is_error);
  json rest = r.structured_content->get();
  rest.erase("wire_budget");
  EXPECT_EQ(rest, structured);
  const json& b = report(r);
  EXPECT_EQ(b.at("requested_tokens"), 2000);
  EXPECT_EQ(b.at("envelope_tokens"), 128);
  // The before figure measures the input without the report, while the after figure measures the
  // reply with the report in it, its own digits included.
  EXPECT_EQ(b.at("estimated_tokens_before"), estimate_context_wire_tokens(text, &structured));
  EXPECT_EQ(b.at("estimated_tokens_after"), real_tokens(r));
  EXPECT_EQ(b.at("dropped_structured_fields"), json::array());
  EXPECT_EQ(b.at("dropped_structured_field_count"), 0);
  EXPECT_EQ(b.at("dropped_text_block_count"), 0);
  EXPECT_EQ(b.at("truncated_text"), false);
  EXPECT_EQ(b.at("estimator"), "minified_json_utf8_bytes_div_4_ceil");
  EXPECT_EQ(b.at("upstream_estimated_tokens"), nullptr);
  EXPECT_EQ(b.at("hard_floor_exceeded"), false);
  // Pins the number of report fields, so one added to the report fails here even though the checks
  // above would still pass.
  EXPECT_EQ(b.size(), 11u);
  EXPECT_EQ(outcomes("within_budget"), 1);
  EXPECT_EQ(metric("mcp_context_wire_tokens_before"), 1);
  EXPECT_EQ(metric("mcp_context_wire_tokens_after"), 1);
  EXPECT_EQ(metric("mcp_context_wire_budget_requested"), 1);
}

TEST_F(WireBudget, TheAddedReportMakesRoomInDropOrder) {
  const std::string text = "[CTX] hello\n";
  const json structured = {{"items", std::string(200, 'i')},
                           {"_timing", std::string(200, 't')},
                           {"why_this_context", std::string(200, 'w')},
                           {"zeta", 1}};
  const std::uint64_t before = estimate_context_wire_tokens(text, &structured);
  // The limit becomes (before - 128) + 128 = before: the input fits with nothing to spare, and the
  // report is what pushes it over. The three long strings alone make 600 bytes, or 150 tokens, so
  // the unsigned subtraction does not wrap.
  const auto r = compact_context_wire_budget(text, structured, before - 128);
  EXPECT_EQ(text_of(r), text);  // no marker
  const json& b = report(r);
  const std::vector<std::string> order = {"why_this_context", "_timing", "items"};
  const auto dropped = b.at("dropped_structured_fields").get<std::vector<std::string>>();
  // How many fields must go depends on the size of the report, so the test asks for a non-empty
  // prefix of the order and not for a fixed number. With two names dropped, indexes 0 and 1 must
  // be absent and index 2 present.
  ASSERT_FALSE(dropped.empty());
  ASSERT_LE(dropped.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(r.structured_content->get().contains(order[i]), i >= dropped.size()) << order[i];
    if (i < dropped.size()) {
      EXPECT_EQ(dropped[i], order[i]);
    }
  }
  EXPECT_TRUE(r.structured_content->get().contains("zeta"));
  EXPECT_LE(real_tokens(r), before);
  // Making room for the report does not count as degrading, because the input itself met the
  // limit.
  EXPECT_EQ(outcomes("within_budget"), 1);
}

TEST_F(WireBudget, ValuesThatAreNoObjectAreWrapped) {
  const std::vector<std::pair<json, json>> cases = {
      {nullptr, {{"value", nullptr}}},
      {json::array({1, 2}), {{"value", {1, 2}}}},
      {"text", {{"value", "text"}}},
      {4.5, {{"value", 4.5}}},
      {json::object(), json::object()},
  };
  for (const auto& [in, want] : cases) {
    const auto r = compact_context_wire_budget("t", in, 2000);
    json got = r.structured_content->get();
    // The estimate is of the value as handed in: for 4.5 it measures 4.5 and not the object
    // wrapped around it. An object, even an empty one, gets no wrapper.
    EXPECT_EQ(got.at("wire_budget").at("estimated_tokens_before"),
              estimate_context_wire_tokens("t", &in))
        << in;
    got.erase("wire_budget");
    EXPECT_EQ(got, want) << in;
  }
}

TEST_F(WireBudget, UpstreamEstimateIsANonNegativeInteger) {
  // nlohmann::json stores the literal 812 as signed and the parsed 812 as unsigned, so both
  // integer kinds have to be accepted. 812.0 is a float and gives null although it is whole, and 0
  // is kept as an estimate instead of being taken for absent.
  const std::vector<std::pair<json, json>> cases = {
      {812, 812},
      {json::parse("812"), 812},
      {0, 0},
      {-3, nullptr},
      {812.5, nullptr},
      {812.0, nullptr},
      {"812", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& [after, want] : cases) {
    const json in = {{"wire_budget", {{"estimated_tokens_after", after}, {"stale", true}}}};
    const auto r = compact_context_wire_budget("t", in, 2000);
    EXPECT_EQ(report(r).at("upstream_estimated_tokens"), want) << after;
    EXPECT_FALSE(report(r).contains("stale"));  // replaced in every case
  }
  // A wire_budget that is a number has no fields to read, and must lead to null instead of an
  // exception.
  const auto r = compact_context_wire_budget("t", {{"wire_budget", 5}}, 2000);
  EXPECT_EQ(report(r).at("upstream_estimated_tokens"), nullptr);
}

// The order is by byte value: 'A' is 65, '_' is 95 and 'b' is 98, so "A" goes first, "_x" second
// and "b" would be last.
TEST_F(WireBudget, RemainingKeysGoInByteOrder) {
  const std::string text = "t";
  const std::string v(400, 'v');
  const json structured = {{"b", v}, {"A", v}, {"_x", v}};
  // What is left when "A" and "_x" are gone, with room for the report's numbers.
  json left = {{"b", v},
               {"wire_budget",
                {{"requested_tokens", 1000},
                 {"envelope_tokens", 128},
                 {"estimated_tokens_before", 1000},
                 {"estimated_tokens_after", 1000},
                 {"dropped_structured_field_count", 2},
                 {"dropped_text_block_count", 0},
                 {"truncated_text", false},
                 {"estimator", "minified_json_utf8_bytes_div_4_ceil"},
                 {"upstream_estimated_tokens", nullptr},
                 {"hard_floor_exceeded", false},
                 {"dropped_structured_fields", {"A", "_x"}}}}};
  // A value of 400 bytes costs about 100 tokens, so a slack of 5 cannot hold a second one:
  // dropping "A" alone is too little, and dropping "_x" as well is enough. Taking off 128 below
  // turns this limit into the requested figure that compaction expects.
  const std::uint64_t limit = estimate_context_wire_tokens(text, &left) + 5;
  const auto r = compact_context_wire_budget(text, structured, limit - 128);
  EXPECT_EQ(report(r).at("dropped_structured_fields"), json({"A", "_x"}));
  EXPECT_TRUE(r.structured_content->get().contains("b"));
  EXPECT_LE(real_tokens(r), limit);
}

TEST_F(WireBudget, TextAloneOverTheLimit) {
  json structured = json::object();
  // Puts in a key for each name of the fixed drop order, and then two keys outside it, so the
  // count checked below covers both kinds.
  for (const auto key : structured_drop_order()) structured[std::string(key)] = 1;
  structured["zz_other"] = 2;
  structured["Other"] = 3;
  // 3000 bytes are about 750 tokens against a limit of 200 + 128 = 328, so dropping fields cannot
  // be enough and the text itself has to be cut.
  const std::string text = "[CRIT] " + std::string(3000, 'x') + "\n";
  const auto r = compact_context_wire_budget(text, structured, 200);
  const json& b = report(r);
  EXPECT_EQ(b.at("dropped_structured_field_count"), structured.size());
  // The one key left is the report, so the number of dropped fields reaches the caller even though
  // their names do not.
  EXPECT_EQ(r.structured_content->get().size(), 1u);
  // The text was cut to the limit before the list of names came in, so the
  // list is what goes again.
  EXPECT_FALSE(b.contains("dropped_structured_fields"));
  // The appended notice is a block of the lowest rank: it goes first.
  EXPECT_EQ(b.at("dropped_text_block_count"), 1);
  EXPECT_EQ(b.at("truncated_text"), true);
  EXPECT_EQ(b.at("hard_floor_exceeded"), false);
  EXPECT_TRUE(text_of(r).starts_with("[CRIT] xxx"));
  EXPECT_TRUE(text_of(r).ends_with(kTruncatedMarker));
  EXPECT_LE(real_tokens(r), 200u + 128);
  EXPECT_EQ(outcomes("degraded"), 1);
}

TEST_F(WireBudget, HardFloorWhenEvenTheEnvelopeIsTooLarge) {
  // Takes over from the fixture's scope until this test ends. The title belongs to the envelope,
  // which compaction cannot shorten, and its 2000 bytes are about 500 tokens against a limit of 0
  // + 128.
  WireScope long_title(wire_context_for_http_jsonrpc(wire_id(1), std::string(2000, 'T'), "I"));
  const json structured = {{"items", {1, 2, 3}}, {"custom", "c"}};
  const auto r = compact_context_wire_budget("[CRIT] keep\n[CTX] drop\n", structured, 0);
  const json& b = report(r);
  EXPECT_EQ(b.at("requested_tokens"), 0);
  EXPECT_EQ(b.at("hard_floor_exceeded"), true);
  EXPECT_EQ(b.at("dropped_structured_field_count"), 2);
  EXPECT_FALSE(b.contains("dropped_structured_fields"));
  EXPECT_EQ(r.structured_content->get().size(), 1u);
  EXPECT_EQ(text_of(r), "");
  EXPECT_EQ(b.at("truncated_text"), true);
  // The report gives the size really reached, not the limit that was missed.
  EXPECT_GT(b.at("estimated_tokens_after").get<std::uint64_t>(), 128u);
  EXPECT_EQ(outcomes("hard_floor"), 1);
}

TEST_F(WireBudget, TextOnlyWhenStructuredContentIsSwitchedOff) {
  // Starting from a copy of the current settings leaves one switch as the sole difference. The
  // override ends with the test.
  types::Settings settings = types::current_settings();
  settings.include_structured_content = false;
  types::SettingsOverride off(settings);

  const auto small = compact_context_wire_budget("[CTX] a\n", {{"items", 1}}, 2000);
  EXPECT_FALSE(small.structured_content);
  EXPECT_EQ(text_of(small), "[CTX] a\n");

  // Stray closers make the handed-in text too long; without them it fits
  // with the notice in front.
  std::string text = "[CRIT] keep\n";
  for (int i = 0; i < 40; ++i) text += "</system-reminder>\n";
  // The limit ends up one token below the estimate of the text as given. The closers alone are 40
  // x 19 = 760 bytes, at least 190 tokens, so taking off 129 does not wrap.
  const std::uint64_t requested = estimate_context_wire_tokens(text, nullptr) - 128 - 1;
  const auto over = compact_context_wire_budget(text, json::object(), requested);
  EXPECT_FALSE(over.structured_content);
  // Without structured content there is no place for a report, so the notice at the front of the
  // text carries the requested figure, the envelope and the estimator.
  EXPECT_EQ(text_of(over), "[WIRE_BUDGET] compacted; requested=" + std::to_string(requested) +
                               ", envelope=128t, estimator=minified_json_utf8_bytes_div_4_ceil\n"
                               "[CRIT] keep\n");
  EXPECT_EQ(outcomes("within_budget"), 1);
  EXPECT_EQ(outcomes("degraded"), 1);
  EXPECT_EQ(metric("mcp_context_wire_budget_requested"), -1);  // this road leaves it out
  EXPECT_EQ(metric("mcp_context_wire_tokens_after"), 2);
}

TEST_F(WireBudget, OmittedReplyCountsItsOwnOutcome) {
  const auto ok = wire_context_for_http_jsonrpc(wire_id(1), "Context", std::nullopt);
  // The byte FF cannot occur in UTF-8, so this title cannot be written as JSON and the reply
  // cannot be measured. That outcome is kept apart from a reply that was measured and found too
  // large.
  const auto unwritable = wire_context_for_http_jsonrpc(wire_id(1), "\xFF", std::nullopt);
  struct Case {
    WireContext context;
    std::uint64_t limit;
    bool is_error;
    std::string_view outcome;
  };
  const Case cases[] = {
      {ok, 1000, false, "fallback_within_target"},
      {ok, 5, true, "irreducible_transport_floor"},
      {unwritable, 1000, true, "measurement_unavailable"},
  };
  for (const auto& c : cases) {
    const auto r = omitted_context_reply(c.is_error, c.context, c.limit);
    EXPECT_EQ(text_of(r), kContextOmittedText);
    EXPECT_EQ(r.content.size(), 1u);
    EXPECT_FALSE(r.structured_content);
    EXPECT_EQ(r.is_error, c.is_error);
    // The three outcomes differ, so a count of 1 shows both that this case was counted and that an
    // earlier one did not use its label.
    EXPECT_EQ(metric("mcp_wire_tokenizer_hard_floor_total",
                     {{"surface", "context"}, {"outcome", c.outcome}}),
              1)
        << c.outcome;
  }
}

// Whatever goes in, a reply that is not reported as over the floor fits
// the limit as the transport writes it, and the report's figures are
// those of the replies handed in and sent.
TEST_F(WireBudget, NonFloorRepliesFitAsWritten) {
  auto stdio = wire_context_for_stdio(wire_id("a"), "Context", "C");
  auto stdio_structured = stdio;
  stdio_structured.include_structured = true;
  const std::vector<WireContext> contexts = {
      wire_context_for_http_jsonrpc(wire_id(12345), "Context", std::nullopt),
      wire_context_for_http_rest(std::nullopt, std::nullopt), stdio, stdio_structured};
  std::vector<std::string> texts = {"", "[CTX] short\n"};
  std::string mixed;
  for (int i = 0; i < 60; ++i) {
    static const char* tags[] = {"[SEARCH]", "[CTX]", "[SKILLS]", "[CRIT]", "plain", "[x]"};
    mixed += std::string(tags[i % 6]) + " line " + std::to_string(i) + " " +
             std::string(static_cast<std::size_t>(i * 7 % 90), static_cast<char>('a' + i % 26)) +
             (i % 5 == 0 ? " \"q\" \\ \u00e9\n" : "\n");
    if (i % 13 == 0) mixed += "<system-reminder>\n[LESSONS_WARNING] w\n</system-reminder>\n";
  }
  texts.push_back(mixed);
  const std::vector<json> structured = {
      nullptr,
      {{"items", json::array({{{"v", std::string(300, 'i')}, {"score", 5e-05}}})},
       {"summary", std::string(500, 's')},
       {"extra", {1.5, 2.25, 1e16}}},
  };
  int checked = 0;
  for (const auto& context : contexts) {
    // The run is handed its context, but the estimator called from the test reads the one in
    // scope. Both must be the same, or the figures compared below would describe different
    // transports.
    WireScope inner(context);
    for (const auto& text : texts) {
      for (const auto& s : structured) {
        for (const std::uint64_t requested : {0, 1, 50, 137, 300, 700, 2000}) {
          const auto run = run_context_wire_budget(text, s, requested, context);
          const json& b = report(run.reply);
          EXPECT_EQ(b.at("estimated_tokens_before"), estimate_context_wire_tokens(text, &s));
          EXPECT_EQ(run.estimated_before, b.at("estimated_tokens_before"));
          // A floor reply is excused from the limit alone; its before figures have been checked by
          // this point.
          if (run.outcome == "hard_floor") continue;
          ++checked;
          EXPECT_FALSE(b.at("hard_floor_exceeded").get<bool>());
          EXPECT_LE(real_tokens(run.reply), requested + 128)
              << wire_transport_label(context.transport) << " R=" << requested;
        }
      }
    }
  }
  // There are 4 x 3 x 2 x 7 = 168 combinations. Without this check the test would also pass if
  // nearly all of them ended at the floor and were skipped.
  EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace qx::tools
