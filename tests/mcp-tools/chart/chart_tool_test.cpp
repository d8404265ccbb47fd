/*
 * Drives the chart tool through the fixture's call() and checks the exact texts, the structured
 * content and the requests that reach the fake analytics provider. Tests steer the tool by
 * resetting providers or flipping `enabled` on the shared layers before a call, and the reply's
 * leading marker tells which path answered. With analytics in place a render leaves a recorded
 * request, from which the resolved workspace and project are read back. The last test goes through
 * the registry instead, to compare the two registered names.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chart_fixture.hpp"
#include "mcp-tools/registration.hpp"
#include "mcp-tools/registry.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

class ChartToolCalls : public ChartFixture {};

TEST_F(ChartToolCalls, DecodingFailuresAreTheDecodersText) {
  // JSON null in place of the arguments object is refused, whereas a null value under a key, as in
  // the last call here, counts as a missing key.
  EXPECT_EQ(refusal_of(call(nullptr)), "invalid type: null, expected struct VexalChartInput");
  EXPECT_EQ(refusal_of(call({{"chart", 5}})), "invalid type: integer `5`, expected a string");
  // Unknown keys are ignored and null is absent.
  EXPECT_TRUE(call({{"action", "list"}, {"colour", "red"}, {"chart", nullptr}}));
}

TEST_F(ChartToolCalls, ActionWordsAreTrimmedButCaseSensitive) {
  acceleration->analytics_provider.reset();  // the embedding path: its texts tell the action
  struct Case {
    json action;
    std::string starts;
  };
  const std::string render_refusal = "failed: Validation error: chart(action=\"render\") requires";
  // A missing, null or blank action means render, which is recognised here by its refusal for
  // lacking required arguments. An unknown word is quoted back after trimming but with its case
  // kept: " Render " is reported as `Render`.
  const Case cases[] = {
      {" list\t", "[CHART] 0 of 5 charts configured."},
      {"render", render_refusal},
      {"", render_refusal},
      {"   ", render_refusal},
      {nullptr, render_refusal},
      {"LIST", "failed: Validation error: chart: unknown action `LIST`. Valid: render, list"},
      {" Render ", "failed: Validation error: chart: unknown action `Render`. Valid: render, list"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(text_of(call({{"action", c.action}})).starts_with(c.starts)) << c.action;
  }
  EXPECT_TRUE(text_of(call(json::object())).starts_with(render_refusal));
}

TEST_F(ChartToolCalls, TheEnabledAnalyticsPathComesFirstThenTheEmbeddingPath) {
  struct Case {
    bool acceleration_enabled;
    bool analytics;
    bool embedding;
    const char* starts;
  };
  const Case cases[] = {
      {true, true, true, "[ACCELERATION_ANALYTICS] 0 charts configured."},
      {true, false, true, "[CHART] 0 of 5 charts configured."},
      {false, true, true, "[CHART] 0 of 5 charts configured."},
      {false, true, false, "[CHART] disabled"},  // the product layer is enabled
  };
  // All three settings are assigned on every pass, so no case depends on what the one before left
  // behind.
  for (const Case& c : cases) {
    acceleration->enabled = c.acceleration_enabled;
    acceleration->analytics_provider = c.analytics ? analytics : nullptr;
    product->chart_embed = c.embedding ? embeds : nullptr;
    EXPECT_TRUE(text_of(call({{"action", "list"}})).starts_with(c.starts)) << c.starts;
  }
}

TEST_F(ChartToolCalls, WithoutProvidersBothActionsSayChartsAreUnavailable) {
  acceleration->analytics_provider.reset();
  product->chart_embed.reset();
  const std::string degraded =
      "[ACCELERATION_DEGRADED] Analytics provider is not configured. Chart rendering is "
      "unavailable in this deployment.";
  const std::string legacy =
      "[CHART] disabled (legacy chart provider unavailable for this deployment)";
  struct Case {
    bool acceleration_enabled;
    bool product_enabled;
    const std::string& text;
  };
  // Both texts come with the same structured content, so a client reading the structured part sees
  // degraded results whichever sentence was chosen.
  const json structured = {{"available", false},
                           {"degraded", true},
                           {"marker", "[ACCELERATION_DEGRADED]"},
                           {"results", json::array()},
                           {"stages_used", json::array({"acceleration_analytics"})}};
  // The legacy sentence appears when acceleration is off and the product layer is on; the other
  // two combinations give the degraded one. Case holds a reference to its text, so copying a Case
  // is fine as long as the two strings above outlive the loop.
  for (const Case c : {Case{true, true, degraded}, Case{false, true, legacy},
                       Case{false, false, degraded}}) {
    acceleration->enabled = c.acceleration_enabled;
    product->enabled = c.product_enabled;
    // Render refuses nothing before the provider choice: not even a missing chart.
    for (const json& arguments : {json{{"action", "list"}}, json::object()}) {
      const ToolOutcome outcome = call(arguments);
      ASSERT_TRUE(outcome) << text_of(outcome);
      EXPECT_EQ(text_of(outcome), c.text);
      EXPECT_EQ(content_of(outcome), structured);
      EXPECT_FALSE(outcome->is_error);
    }
  }
}

TEST_F(ChartToolCalls, WorkspaceFallsBackToTheSessionAndProjectMustBeAUuid) {
  analytics->rendered.title = "p95";
  // Returns either the workspace the provider received or the refusal text, so both outcomes
  // compare as one string. Clearing the requests first makes at(0) belong to this call, and at(0)
  // throws if the tool succeeded without asking the provider.
  const auto sent_workspace = [&](json arguments) -> std::string {
    analytics->requests.clear();
    arguments["chart"] = "tool_latency_p95";
    const ToolOutcome outcome = call(std::move(arguments));
    if (!outcome) return refusal_of(outcome);
    return analytics->requests.at(0).workspace_id.to_string();
  };
  const std::string workspace_refusal = "chart(action=\"render\") requires a resolved workspace_id";
  // The unbound cases must run before the session is bound, because nothing later in this test
  // unbinds it. An unusable workspace_id is treated as missing: it is refused here for lack of a
  // fallback, and the same argument succeeds once the session supplies one.
  EXPECT_EQ(sent_workspace({{"workspace_id", "not-a-uuid"}}), workspace_refusal);
  EXPECT_EQ(sent_workspace(json::object()), workspace_refusal);
  bind_session_workspace(kChartSessionWs);
  EXPECT_EQ(sent_workspace({{"workspace_id", "not-a-uuid"}}), kChartSessionWs);
  EXPECT_EQ(sent_workspace({{"workspace_id", "  "}}), kChartSessionWs);
  // Every text form of a UUID, trimmed.
  for (const char* form : {" 11111111-1111-4111-8111-111111111111 ",
                           "{11111111-1111-4111-8111-111111111111}",
                           "urn:uuid:11111111-1111-4111-8111-111111111111",
                           "11111111111141118111111111111111"}) {
    // The session workspace is still bound and differs from kChartWs, so a match proves that the
    // argument was parsed and took precedence.
    EXPECT_EQ(sent_workspace({{"workspace_id", form}}), kChartWs) << form;
  }

  // The workspace now resolves through the session, which leaves the project id as the reason for
  // refusal. Unlike a bad workspace_id, a bad project_id is an error and not ignored; a blank one
  // counts as absent.
  EXPECT_EQ(refusal_of(call({{"chart", "x"}, {"project_id", "abc"}})),
            "chart: invalid project_id `abc`");
  ASSERT_TRUE(call({{"chart", "x"}, {"project_id", "   "}}));
  EXPECT_EQ(analytics->requests.back().project_id, std::nullopt);
  ASSERT_TRUE(call({{"chart", "x"}, {"project_id", kChartPj}}));
  EXPECT_EQ(analytics->requests.back().project_id, types::Uuid::parse(kChartPj).value());
}

TEST_F(ChartToolCalls, BothRegisteredNamesServeTheSameObject) {
  ToolRegistry registry(types::ClientConfig{});
  registry.set_product_layer(product);
  registry.set_acceleration_layer(acceleration);
  register_chart_tool(registry, sessions);
  const auto* chart = registry.lookup("chart").visible;
  const auto* second = registry.lookup("vexal_chart").visible;
  // Asserted and not just expected, since the lines below dereference both entries.
  ASSERT_NE(chart, nullptr);
  ASSERT_NE(second, nullptr);
  // Pointer equality: the two names share one tool object, and its definition says "chart" even
  // when reached through the second name.
  EXPECT_EQ(chart->tool, second->tool);
  EXPECT_EQ(second->tool->definition().name, "chart");

  // One configured chart gives the two listings something to agree on beyond an empty list.
  analytics->charts = {{"tool_latency_p95", "Tool latency", std::nullopt, "latency_ms",
                        json::object(), "24h", "hour"}};
  ToolContext first{.name = "chart"};
  ToolContext other{.name = "vexal_chart"};
  const ToolOutcome a = chart->tool->run({{"action", "list"}}, first);
  const ToolOutcome b = second->tool->run({{"action", "list"}}, other);
  EXPECT_EQ(text_of(a), text_of(b));
  EXPECT_EQ(content_of(a), content_of(b));
  // Two calls reached the provider, so the second listing was not answered from the first one's
  // result.
  EXPECT_EQ(analytics->list_calls, 2);
}

}  // namespace
}  // namespace qx::tools::testing
