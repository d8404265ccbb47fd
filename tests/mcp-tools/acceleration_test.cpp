/*
 * Checks how a tool execution becomes an acceleration observation and when it reaches a sink. The
 * builder combines the route's workspace and project with the session binding and yields nothing
 * if no workspace comes out of that. The observe functions hand a built observation to a sink,
 * which counts its calls here so that a skipped delivery can be told from a failed one.
 */
#include "mcp-tools/acceleration.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

types::Uuid uuid(const char* text) { return types::Uuid::parse(text).value(); }

const types::Uuid W = uuid("11111111-1111-4111-8111-111111111111");
const types::Uuid P = uuid("22222222-2222-4222-8222-222222222222");
const types::Uuid X = uuid("33333333-3333-4333-8333-333333333333");
const types::Uuid Q = uuid("44444444-4444-4444-8444-444444444444");

// Cache status, cache layer and the degraded flag stay at their defaults, which RecordFields uses
// as its case without cache information.
ObservationInputs inputs_with(std::optional<types::Uuid> ws, std::optional<types::Uuid> proj) {
  ObservationInputs in;
  in.tool = "search";
  in.variant = "auto";
  in.workspace_id = ws;
  in.project_id = proj;
  in.elapsed_ms = 42;
  return in;
}

// The expected ws and proj are compared only when sent is true; the rows without an observation
// leave them empty.
struct ScopeCase {
  const char* label;
  std::optional<types::Uuid> route_ws;
  std::optional<types::Uuid> route_proj;
  SessionBinding session;
  bool sent;
  std::optional<types::Uuid> ws;
  std::optional<types::Uuid> proj;
};

// The session's project counts only together with the session's workspace. With the session bound
// to W and P, a route naming X gives X without a project, while a route naming W gives W and P.
TEST(AccelerationObservation, ScopeResolution) {
  const SessionBinding bound{"s-1", W, P};
  const std::vector<ScopeCase> cases = {
      {"session scope when the route names none", std::nullopt, std::nullopt, bound, true, W, P},
      {"another workspace drops the session project", X, std::nullopt, bound, true, X,
       std::nullopt},
      {"the session workspace keeps its project", W, std::nullopt, bound, true, W, P},
      {"the route project wins", X, Q, bound, true, X, Q},
      {"route workspace without a session", X, std::nullopt, {}, true, X, std::nullopt},
      {"project alone is not enough", std::nullopt, Q, {}, false, std::nullopt, std::nullopt},
      {"nothing bound", std::nullopt, std::nullopt, {}, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto obs = build_tool_execution_observation(inputs_with(c.route_ws, c.route_proj), c.session,
                                                types::Timestamp{});
    ASSERT_EQ(obs.has_value(), c.sent) << c.label;
    if (!obs) continue;
    EXPECT_EQ(obs->workspace_id, c.ws) << c.label;
    EXPECT_EQ(obs->project_id, c.proj) << c.label;
  }
}

TEST(AccelerationObservation, RecordFields) {
  auto unknown = inputs_with(W, std::nullopt);
  unknown.degraded = true;
  const auto observed_at = types::Timestamp::now();
  auto obs = build_tool_execution_observation(unknown, {}, observed_at);
  ASSERT_TRUE(obs);
  EXPECT_EQ(obs->latency_ms, 42u);
  EXPECT_EQ(obs->tool, "search");
  EXPECT_EQ(obs->variant, "auto");
  EXPECT_EQ(obs->provider, "mcp_gateway");
  EXPECT_FALSE(obs->secondary_value);
  EXPECT_FALSE(obs->secondary_text);
  EXPECT_EQ(obs->observed_at, observed_at);
  EXPECT_EQ(obs->code, 0);
  // The kind code is 6 when the input has no cache status and 5 for a hit and a miss alike;
  // cache_hit tells those two apart.
  EXPECT_EQ(obs->kind_code, 6);
  EXPECT_FALSE(obs->cache_hit);
  EXPECT_EQ(obs->degraded, true);
  // JSON equality compares the keys too, so cache_layer has to be present as an explicit null and
  // no further key may appear.
  EXPECT_EQ(*obs->metadata, (nlohmann::json{{"source", "mcp_tool_registry"},
                                            {"provider", "mcp_gateway"},
                                            {"cache_layer", nullptr}}));

  auto hit = inputs_with(W, std::nullopt);
  hit.cache_status = CacheStatus::Hit;
  hit.cache_layer = "redis";
  obs = build_tool_execution_observation(hit, {}, observed_at);
  ASSERT_TRUE(obs);
  EXPECT_EQ(obs->kind_code, 5);
  EXPECT_EQ(obs->cache_hit, true);
  EXPECT_EQ(obs->degraded, false);
  EXPECT_EQ((*obs->metadata)["cache_layer"], "redis");

  auto miss = inputs_with(W, std::nullopt);
  miss.cache_status = CacheStatus::Miss;
  miss.cache_layer = "mcp_search_result_cache";
  obs = build_tool_execution_observation(miss, {}, observed_at);
  ASSERT_TRUE(obs);
  EXPECT_EQ(obs->kind_code, 5);
  EXPECT_EQ(obs->cache_hit, false);
}

class CountingSink : public AccelerationObservationSink {
 public:
  explicit CountingSink(bool fail) : fail_(fail) {}
  Result<void, std::string> observe(ToolExecutionObservation) override {
    // Counted before the failure branch, so a refused observation still shows up as one attempt.
    ++calls;
    if (fail_) return err(std::string("sink unavailable"));
    return {};
  }
  int calls = 0;

 private:
  bool fail_;
};

TEST(AccelerationObservation, SinkErrorsStayInsideTheTask) {
  CountingSink failing(true);
  // Exactly one call despite the error shows that a failing sink is not tried again.
  observe_tool_execution_in(inputs_with(W, std::nullopt), failing, {});
  EXPECT_EQ(failing.calls, 1);

  CountingSink unused(false);
  observe_tool_execution_in(inputs_with(std::nullopt, std::nullopt), unused, {});
  EXPECT_EQ(unused.calls, 0);

  // Without a session manager there is no session scope to fall back on.
  auto sink = std::make_shared<CountingSink>(false);
  observe_tool_execution(inputs_with(std::nullopt, P), sink, nullptr);
  EXPECT_EQ(sink->calls, 0);
  // The count is read right after this call without waiting, so the test relies on the delivery
  // being finished on return.
  observe_tool_execution(inputs_with(X, std::nullopt), sink, nullptr);
  EXPECT_EQ(sink->calls, 1);
}

}  // namespace
}  // namespace qx::tools
