/*
 * Checks how a tool result becomes the text sent over stdio, JSON-RPC or REST, and how a token
 * report is fitted into that same text. The report states the size of a reply that contains it, so
 * attaching it means rendering, measuring and rewriting until the numbers hold still. WireReply
 * supplies the renderer for that loop and reads the very structured value the loop edits. The
 * WireReport fixture warms the tokenizer and installs a new metrics registry for each test, so
 * failure counters start from nothing.
 */
#include "mcp-tools/wire_report.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/wire_result.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/protocol/protocol.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// The tokenizer is warmed before any measurement. The registry override sits in an optional so
// that it starts in SetUp and ends in TearDown, before the registry itself goes away.
struct WireReport : ::testing::Test {
  void SetUp() override {
    warm_wire_tokenizer();
    scope.emplace(registry);
  }
  void TearDown() override { scope.reset(); }
  // An absent counter reads as 0, the same as one that was never raised. A test that needs to
  // prove nothing was recorded checks registry->render() instead.
  double counter(std::string_view name, types::MetricLabels labels) const {
    const auto s = registry->snapshot(name, labels);
    return s ? s->value : 0;
  }
  std::shared_ptr<types::MetricsRegistry> registry = std::make_shared<types::MetricsRegistry>();
  std::optional<types::ScopedMetricsRegistry> scope;
};

// Both arms enforce and ask for a final count; they differ only in the exact arm and the canary
// settings. 10000 basis points are 100 percent, which matches canary_selected being true.
WireTokenizerDecision arm(bool exact) {
  WireTokenizerDecision d;
  d.mode = WireTokenizerMode::kEnforce;
  d.canary_basis_points = exact ? 10000 : 0;
  d.final_count_enabled = true;
  d.exact_arm = exact;
  d.canary_selected = exact;
  return d;
}

json text_content(const std::string& text) {
  return json::array({{{"text", text}, {"type", "text"}}});
}

// Structured content must be an object on the wire, so arrays are wrapped under "items", scalars
// under "value", and JSON null becomes an empty object. JSON-RPC carries it as "structuredContent"
// and REST as "structured".
TEST(WireValue, ShapesStructuredContentPerTransport) {
  const auto rpc = wire_context_for_http_jsonrpc(nullptr, std::nullopt, std::nullopt);
  const auto rest = wire_context_for_http_rest(std::nullopt, std::nullopt);
  const std::vector<std::pair<json, json>> cases = {
      {json::array({1, 2}), {{"items", {1, 2}}}},
      {7, {{"value", 7}}},
      {nullptr, json::object()},
      {{{"a", 1}}, {{"a", 1}}},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(assemble_wire_value(json::array(), false, &in, true, rpc)["structuredContent"], want);
    EXPECT_EQ(assemble_wire_value(json::array(), false, &in, true, rest)["structured"], want);
  }
  const json object = {{"a", 1}};
  auto stdio = wire_context_for_stdio(nullptr, std::nullopt, std::nullopt);
  EXPECT_FALSE(assemble_wire_value(json::array(), false, &object, true, stdio)
                   .contains("structuredContent"));  // stdio leaves it out by default
  // The fourth argument switches the structured copy off even on a transport that would carry it.
  EXPECT_FALSE(
      assemble_wire_value(json::array(), false, &object, false, rpc).contains("structuredContent"));
  // A null pointer means there is no structured content and the field is left out, whereas a
  // pointer to a JSON null above gave an empty object.
  EXPECT_FALSE(
      assemble_wire_value(json::array(), false, nullptr, true, rpc).contains("structuredContent"));
}

// The server gives its result away to be rendered; whether or not the
// structured copy is carried, the value is the one a lent result renders.
TEST(WireValue, AResultGivenAwayRendersAsALentOne) {
  types::ToolResult result;
  result.content.push_back(types::ContentItem::text("shown"));
  result.structured_content = types::JsonValue(json{{"list", json::array({1, 2, 3})}, {"n", 3}});
  auto stdio_structured = wire_context_for_stdio(nullptr, std::nullopt, std::nullopt);
  // Overrides the stdio default, so both the carried and the omitted copy are covered on that
  // transport.
  stdio_structured.include_structured = true;
  const std::vector<std::pair<const char*, WireContext>> contexts = {
      {"stdio", wire_context_for_stdio(nullptr, std::nullopt, std::nullopt)},
      {"stdio structured", stdio_structured},
      {"rpc", wire_context_for_http_jsonrpc(nullptr, "T", std::nullopt)},
      {"rest", wire_context_for_http_rest(std::nullopt, std::nullopt)},
  };
  // Rendering reads the include_structured_content setting, so the four contexts are compared with
  // it on and off, eight pairs in all. The override is scoped to one turn of the loop.
  for (const bool switch_on : {true, false}) {
    types::Settings settings;
    settings.include_structured_content = switch_on;
    types::SettingsOverride scoped(settings);
    for (const auto& [name, context] : contexts) {
      SCOPED_TRACE(std::string(name) + (switch_on ? " on" : " off"));
      const json lent = render_tool_result_wire_value(result, context);
      // The move may empty its argument, so it gets a copy; result is needed again for the next
      // context.
      types::ToolResult given = result;
      EXPECT_EQ(render_tool_result_wire_value(std::move(given), context), lent);
    }
  }
}

// An icon alone adds nothing to the reply. The title is what brings in both the "title" field and
// the "_meta" block.
TEST(WireValue, TitleAndIcon) {
  const auto icon_only = wire_context_for_http_rest(std::nullopt, "I");
  const json plain = assemble_wire_value(text_content("x"), true, nullptr, true, icon_only);
  EXPECT_FALSE(plain.contains("title"));
  EXPECT_FALSE(plain.contains("_meta"));
  EXPECT_EQ(plain["isError"], true);

  const auto titled = wire_context_for_http_rest("Search", std::nullopt);
  // No icon was given, so the block carries a default one. Comparing the whole text works because
  // nlohmann::json keeps object keys in sorted order.
  EXPECT_EQ(assemble_wire_value(text_content("x"), false, nullptr, true, titled).dump(),
            R"({"_meta":{"quorvelantrix":{"icon":"⌬","title":"Search"}},)"
            R"("content":[{"text":"x","type":"text"}],"isError":false,"title":"Search"})");
}

// The framing differs in ways a client can see. Stdio ends the message with a newline and writes a
// null id when there is none; JSON-RPC over HTTP has no newline, leaves a missing id out and puts
// "jsonrpc" first. REST and a default context send the bare result.
TEST(WireEnvelope, FramesPerTransport) {
  const json r = {{"isError", false}};
  const auto id = std::make_shared<const json>("a-1");
  EXPECT_EQ(
      render_wire_envelope_value(r, wire_context_for_stdio(nullptr, std::nullopt, std::nullopt)),
      "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{\"isError\":false}}\n");
  EXPECT_EQ(render_wire_envelope_value(r, wire_context_for_stdio(id, std::nullopt, std::nullopt)),
            "{\"id\":\"a-1\",\"jsonrpc\":\"2.0\",\"result\":{\"isError\":false}}\n");
  EXPECT_EQ(render_wire_envelope_value(
                r, wire_context_for_http_jsonrpc(nullptr, std::nullopt, std::nullopt)),
            R"({"jsonrpc":"2.0","result":{"isError":false}})");
  EXPECT_EQ(
      render_wire_envelope_value(r, wire_context_for_http_jsonrpc(std::make_shared<const json>(3),
                                                                  std::nullopt, std::nullopt)),
      R"({"jsonrpc":"2.0","id":3,"result":{"isError":false}})");
  EXPECT_EQ(render_wire_envelope_value(r, wire_context_for_http_rest(std::nullopt, std::nullopt)),
            R"({"isError":false})");
  EXPECT_EQ(render_wire_envelope_value(r, WireContext{}), R"({"isError":false})");
  // A string that is not UTF-8 cannot be written.
  EXPECT_FALSE(render_wire_envelope_value(json{{"text", "\xFF"}}, WireContext{}));
}

TEST(WireEnvelope, WritesWhatTheStdioTransportWrites) {
  // Numbers whose shortest forms differ between JSON writers.
  const json value = {{"n", {5e-05, 1e15, 1e16, 3.2e-07, -0.0, 0.1}}, {"s", "\u00e9\u2028\x7f"}};
  const auto id = std::make_shared<const json>(9);
  // Must match byte for byte, or counts taken from the rendered text would not describe the line
  // the transport writes.
  EXPECT_EQ(render_wire_envelope_value(value, wire_context_for_stdio(id, std::nullopt, std::nullopt)),
            types::result_envelope(id.get(), value) + "\n");
}

// The report loop over a reply with a text and structured content.
struct WireReply {
  WireReply(std::string t, std::optional<json> s, WireContext c)
      : text(std::move(t)), structured(std::move(s)), context(std::move(c)) {}
  std::string text;
  std::optional<json> structured;
  WireContext context;
  int renders = 0;
  std::string last;

  // The lambda holds a pointer to this reply, so the reply must stay in place and outlive it. It
  // reads structured afresh on each call; that is how a report written by the loop gets into the
  // next rendering and is measured along with the rest.
  WireEnvelopeRenderer renderer() {
    return [this]() -> std::optional<std::string> {
      ++renders;
      const json* s = structured ? &*structured : nullptr;
      auto out = render_wire_envelope_value(
          assemble_wire_value(text_content(text), false, s, true, context), context);
      // Keeps the latest text, or an empty string after a failure, so a test can measure the final
      // bytes for itself.
      last = out.value_or("");
      return out;
    };
  }
};

TEST_F(WireReport, ConvergedReportDescribesTheReplyItSitsIn) {
  WireReply reply{"Found 3 results for the query.", json{{"results", {1, 2, 3}}},
                  wire_context_for_http_jsonrpc(std::make_shared<const json>(1), "Search", "S")};
  WireEnforcementSummary summary;
  // The optional "before" count turns up in the report as exact_tokens_before. It comes from other
  // text than the reply, so it cannot be confused with the final count.
  summary.before = measure_wire_text("a before text");
  summary.target_tokens = 500;
  summary.enforcement_iterations = 2;
  const auto m =
      attach_wire_tokenizer_report(reply.structured, reply.renderer(), arm(true), reply.context,
                                   "search_tool_result_reported", summary);
  ASSERT_TRUE(m);
  const json& report = (*reply.structured)["wire_tokenizer"];
  // The report sits inside the reply, so these numbers must include the tokens of the report
  // itself.
  EXPECT_EQ(report["exact_tokens_final"], m->exact_tokens);
  EXPECT_EQ(report["proxy_tokens_final"], m->proxy_tokens);
  EXPECT_EQ(report["exact_tokens_before"], summary.before->exact_tokens);
  EXPECT_EQ(report["target_tokens"], 500);
  EXPECT_EQ(report["enforcement_iterations"], 2);
  EXPECT_EQ(report["transport"], "mcp_http_jsonrpc_v2");
  EXPECT_EQ(report["mode"], "enforce");
  EXPECT_EQ(report["compatibility"], "verified_o200k");
  EXPECT_EQ(report["enforced"], true);
  // The returned numbers are those of the bytes that go out with the report.
  const auto check = measure_wire_text(reply.last);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->exact_tokens, m->exact_tokens);
  EXPECT_EQ(check->proxy_tokens, m->proxy_tokens);
  EXPECT_TRUE(
      wire_tokenizer_enforced(reply.structured, arm(true), 500, m->proxy_tokens, m->exact_tokens));
  // At least one rendering to get numbers and one more to confirm them with the report in place.
  EXPECT_GE(reply.renders, 2);
  // Empty output shows that a report that converges raises no counter; the report totals checked
  // in other tests are for failures.
  EXPECT_EQ(registry->render(), "");
}

// When the report does not change the count, the second pass agrees and the
// loop ends after writing one report.
TEST_F(WireReport, AgreementOnTheSecondPassEndsTheLoop) {
  std::optional<json> structured = json::object();
  int renders = 0;
  // Ignores the structured value, so writing the report cannot change the count. The first pass
  // measures and writes the numbers, the second finds them unchanged, and the loop stops at two
  // renderings.
  const auto constant = [&]() -> std::optional<std::string> {
    ++renders;
    return std::string("{\"fixed\":\"reply\"}");
  };
  const auto m =
      attach_wire_tokenizer_report(structured, constant, arm(true), WireContext{}, "s", {});
  ASSERT_TRUE(m);
  EXPECT_EQ(renders, 2);
  EXPECT_EQ((*structured)["wire_tokenizer"]["exact_tokens_final"], m->exact_tokens);
  EXPECT_EQ((*structured)["wire_tokenizer"]["proxy_tokens_final"], m->proxy_tokens);
}

// A default summary still yields a complete report: unknown counts are null and not zero, and the
// latency is 0.
TEST_F(WireReport, ReportWithoutBeforeHasNulls) {
  WireReply reply{"x", json::object(), wire_context_for_http_rest(std::nullopt, std::nullopt)};
  ASSERT_TRUE(attach_wire_tokenizer_report(reply.structured, reply.renderer(), arm(true),
                                           reply.context, "s", {}));
  const json& report = (*reply.structured)["wire_tokenizer"];
  EXPECT_TRUE(report["exact_tokens_before"].is_null());
  EXPECT_TRUE(report["proxy_tokens_before"].is_null());
  EXPECT_EQ(report["count_latency_us"], 0);
  // Pins the number of fields, so adding or dropping one fails here even if no other test reads
  // it.
  EXPECT_EQ(report.size(), 20u);
}

// Three cases get a measurement but no report: the control arm, a transport that does not carry
// the structured copy, and structured content that is not an object and so has no place for a
// named field.
TEST_F(WireReport, NoReportOutsideTheExactArmOrWithoutStructuredContent) {
  WireReply control{"hello", json::object(),
                    wire_context_for_http_jsonrpc(nullptr, std::nullopt, std::nullopt)};
  EXPECT_TRUE(attach_wire_tokenizer_report(control.structured, control.renderer(), arm(false),
                                           control.context, "s", {}));
  // Without a report there is nothing to confirm, so one rendering is enough.
  EXPECT_EQ(control.renders, 1);
  EXPECT_EQ(*control.structured, json::object());

  WireReply stdio{"hello", json::object(),
                  wire_context_for_stdio(nullptr, std::nullopt, std::nullopt)};
  // Stdio leaves structured content out by default, so a report put there would never reach the
  // client.
  EXPECT_TRUE(attach_wire_tokenizer_report(stdio.structured, stdio.renderer(), arm(true),
                                           stdio.context, "s", {}));
  EXPECT_EQ(*stdio.structured, json::object());

  WireReply array{"hello", json::array({1}),
                  wire_context_for_http_rest(std::nullopt, std::nullopt)};
  EXPECT_TRUE(attach_wire_tokenizer_report(array.structured, array.renderer(), arm(true),
                                           array.context, "s", {}));
  EXPECT_EQ(*array.structured, json::array({1}));
}

// When the numbers cannot be settled, the report is taken out again and the caller's own fields
// stay as they were. A wrong count is never left in the reply.
TEST_F(WireReport, FailedOrRunawayMeasurementRemovesTheReport) {
  std::optional<json> structured = json{{"k", 1}};
  int calls = 0;
  // Succeeds once and then fails, so the loop breaks off after it already has numbers to write.
  const auto second_fails = [&]() -> std::optional<std::string> {
    return ++calls == 1 ? std::optional<std::string>("{}") : std::nullopt;
  };
  // A failed rendering gives no measurement at all, unlike the runaway case below, which still
  // returns one.
  EXPECT_FALSE(attach_wire_tokenizer_report(structured, second_fails, arm(true), WireContext{},
                                            "search", {}));
  EXPECT_EQ(*structured, (json{{"k", 1}}));
  EXPECT_EQ(counter("mcp_wire_tokenizer_report_total",
                    {{"surface", "search"}, {"result", "count_failed"}}),
            1);

  // Each rendering is longer than the last: the loop never agrees.
  calls = 0;
  // The text grows by 8 characters a call, from 8 on the first to 136 on the seventeenth, so the
  // count from one pass never fits the next.
  const auto growing = [&]() -> std::optional<std::string> {
    return std::string(static_cast<std::size_t>(++calls) * 8, 'x');
  };
  const auto m =
      attach_wire_tokenizer_report(structured, growing, arm(true), WireContext{}, "search", {});
  // The reply can still be measured once the report is gone, so the caller gets a count even
  // though the loop gave up.
  ASSERT_TRUE(m);
  EXPECT_EQ(calls, 17);  // 16 passes and the final measurement
  EXPECT_EQ(*structured, (json{{"k", 1}}));
  EXPECT_EQ(counter("mcp_wire_tokenizer_report_total",
                    {{"surface", "search"}, {"result", "non_convergent"}}),
            1);
}

// The check accepts a report only if it agrees with the arm, the target and both final counts
// given by the caller, and if each field has the right JSON type.
TEST(WireTokenizerEnforced, ChecksEveryStatedNumber) {
  // The exact count of 12 lies over the target of 10, and the report is still valid because
  // hard_floor_exceeded says so.
  const json good = {{"wire_tokenizer",
                      {{"enforced", true},
                       {"target_tokens", 10},
                       {"proxy_tokens_final", 8},
                       {"exact_tokens_final", 12},
                       {"hard_floor_exceeded", true}}}};
  EXPECT_TRUE(wire_tokenizer_enforced(good, arm(true), 10, 8, 12));
  EXPECT_FALSE(wire_tokenizer_enforced(good, arm(false), 10, 8, 12));
  EXPECT_FALSE(wire_tokenizer_enforced(good, arm(true), 10, 8, 9));   // floor flag now wrong
  EXPECT_FALSE(wire_tokenizer_enforced(good, arm(true), 11, 8, 12));  // other target
  // Copies the valid report and changes one field, so a rejection can be put down to that field
  // alone.
  auto with = [&](const char* key, json value) {
    json j = good;
    j["wire_tokenizer"][key] = std::move(value);
    return std::optional<json>(j);
  };
  // nlohmann::json stores 8.0 as a floating-point value. It equals 8 as a number but is refused,
  // just like "10" as a string and 1 in place of true.
  EXPECT_FALSE(wire_tokenizer_enforced(with("proxy_tokens_final", 8.0), arm(true), 10, 8, 12));
  EXPECT_FALSE(wire_tokenizer_enforced(with("target_tokens", "10"), arm(true), 10, 8, 12));
  EXPECT_FALSE(wire_tokenizer_enforced(with("enforced", 1), arm(true), 10, 8, 12));
  // A signed 64-bit 10 is accepted, so the type check is about being an integer and not about how
  // the literal was written.
  EXPECT_TRUE(
      wire_tokenizer_enforced(with("target_tokens", json(std::int64_t{10})), arm(true), 10, 8, 12));
  json missing = good;
  // A missing flag is refused and not read as false.
  missing["wire_tokenizer"].erase("hard_floor_exceeded");
  EXPECT_FALSE(wire_tokenizer_enforced(missing, arm(true), 10, 8, 12));
  EXPECT_FALSE(wire_tokenizer_enforced(std::nullopt, arm(true), 10, 8, 12));
  EXPECT_FALSE(wire_tokenizer_enforced(json::array(), arm(true), 10, 8, 12));

  std::optional<json> s = good;
  // The first call removes the field and reports that it was there; the second finds nothing. An
  // object that held only the report ends up empty, not absent.
  EXPECT_TRUE(take_wire_tokenizer_field(s));
  EXPECT_FALSE(take_wire_tokenizer_field(s));
  EXPECT_EQ(*s, json::object());
}

// The fallback text is measured inside its full envelope, because the framing costs tokens too and
// the target applies to the whole message.
TEST_F(WireReport, FallbackOutcomeAgainstTheTarget) {
  const auto ctx =
      wire_context_for_stdio(std::make_shared<const json>(1), std::nullopt, std::nullopt);
  const auto envelope = render_wire_envelope_value(
      assemble_wire_value(text_content(std::string(kSearchWireFallbackText)), false, nullptr, true,
                          ctx),
      ctx);
  ASSERT_TRUE(envelope);
  const auto m = measure_wire_text(*envelope);
  ASSERT_TRUE(m);
  // Pins the length of the fallback text, since any change to it also shifts the smallest size a
  // reply can reach.
  EXPECT_EQ(kSearchWireFallbackText.size(), 154u);
  // The limit is inclusive: a target equal to the measured count is met, and one token less is
  // already too small for even the fallback.
  EXPECT_EQ(count_wire_fallback_outcome("search", envelope, m->exact_tokens),
            "fallback_within_target");
  EXPECT_EQ(count_wire_fallback_outcome("search", envelope, m->exact_tokens - 1),
            "irreducible_transport_floor");
  // A target of 1000 is roomy, so this outcome comes from the missing envelope and not from the
  // size.
  EXPECT_EQ(count_wire_fallback_outcome("search", std::nullopt, 1000), "measurement_unavailable");
  // Each of the three calls above raised its own outcome by one, so the function counts as well as
  // classifies.
  EXPECT_EQ(counter("mcp_wire_tokenizer_hard_floor_total",
                    {{"surface", "search"}, {"outcome", "fallback_within_target"}}),
            1);
  EXPECT_EQ(counter("mcp_wire_tokenizer_hard_floor_total",
                    {{"surface", "search"}, {"outcome", "irreducible_transport_floor"}}),
            1);
  EXPECT_EQ(counter("mcp_wire_tokenizer_hard_floor_total",
                    {{"surface", "search"}, {"outcome", "measurement_unavailable"}}),
            1);
}

}  // namespace
}  // namespace qx::tools
