/*
 * Checks how a tool call's outcome is turned into labels, metrics and observations. The first
 * tests pass hand-built outcomes straight to the classifying functions, with no registry involved.
 * The later ones run fake tools through a ToolRegistry: an unknown name is refused at once, an
 * unrouted tool just runs, and a routed one also leaves counters, a latency sample and, if the
 * layer offers a sink, an observation. Metrics land in a registry made afresh for each test, so
 * exact counts and empty output can be expected. The observation test also needs a current Runtime
 * installed before the call and shut down after it.
 */
#include "mcp-tools/execution.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>

#include "fake_tool.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/registry.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/runtime/context.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using testing::fake_tool;
using testing::text_result;
using types::ContentItem;
using types::ToolResult;

// The text "done" holds no cache marker, so the classification rests on the structured value
// alone.
ToolResult structured(json value) {
  ToolResult r = text_result("done");
  r.structured_content = types::JsonValue(std::move(value));
  return r;
}

// Only the cache name varies between cases; the other route fields stay fixed so that they cannot
// explain a difference.
ToolRoute route_with(std::optional<std::string_view> cache) {
  return ToolRoute{cache, "search", "auto", std::nullopt, std::nullopt};
}

// One row of the classification table. An empty route_cache stands for a route without a cache of
// its own, and label is printed when a check fails.
struct CacheCase {
  const char* label;
  std::optional<std::string_view> route_cache;
  ToolOutcome outcome;
  const char* outcome_label;
  CacheStatus status;
  std::optional<std::string_view> layer;  // checked for hit and miss only
};

TEST(ClassifyToolExecution, OutcomeAndCacheStatus) {
  const auto recall = std::optional<std::string_view>("mcp_recall_result_cache");
  const auto none = std::optional<std::string_view>();
  const auto failed = ToolOutcome(err(types::ClientError(types::ClientError::Network{"down"})));
  // Carries a hit flag and the error flag together, to show that the error wins: the cache status
  // becomes Unknown despite the hit.
  ToolResult error_with_hit = structured({{"cache_hit", true}});
  error_with_hit.is_error = true;
  // Puts a marker that would count as a hit in a text item into a Resource item instead.
  ToolResult resource_item;
  resource_item.content.push_back(ContentItem{ContentItem::Resource{"[WARM_CACHE] x", {}}});

  // A recognised served_from names the layer, even over the route cache: local_context_cache with
  // the recall route gives process_context_cache. An unrecognised one falls back to the route
  // cache, then to mcp_warm_cache. A miss from primary_server also prefers the route cache but
  // otherwise gives regional_warm_cache. With no structured flag and no marker, a route cache
  // means Miss and its absence means Unknown. The degraded flag changes the outcome label but
  // leaves a hit standing.
  const std::vector<CacheCase> cases = {
      {"miss from the primary server, route cache", recall,
       structured({{"cache_hit", false}, {"served_from", "primary_server"}}), "ok",
       CacheStatus::Miss, "mcp_recall_result_cache"},
      {"miss from the primary server, no route cache", none,
       structured({{"cache_hit", false}, {"served_from", "primary_server"}}), "ok",
       CacheStatus::Miss, "regional_warm_cache"},
      {"hit in l1", none, structured({{"cache_hit", true}, {"served_from", "l1"}}), "ok",
       CacheStatus::Hit, "memory"},
      {"local context cache renamed", recall,
       structured({{"cache_hit", true}, {"served_from", "local_context_cache"}}), "ok",
       CacheStatus::Hit, "process_context_cache"},
      {"redis", none, structured({{"cache_hit", true}, {"served_from", "redis_cache"}}), "ok",
       CacheStatus::Hit, "redis"},
      {"distributed", none,
       structured({{"cache_hit", true}, {"served_from", "distributed_context_cache"}}), "ok",
       CacheStatus::Hit, "distributed_context_cache"},
      {"unknown source, route cache", recall,
       structured({{"cache_hit", true}, {"served_from", "somewhere"}}), "ok", CacheStatus::Hit,
       "mcp_recall_result_cache"},
      {"non-text source, no route cache", none,
       structured({{"cache_hit", true}, {"served_from", 5}}), "ok", CacheStatus::Hit,
       "mcp_warm_cache"},
      {"case matters in the source", none,
       structured({{"cache_hit", true}, {"served_from", "Redis"}}), "ok", CacheStatus::Hit,
       "mcp_warm_cache"},
      {"structured flag wins over texts", none,
       [] {
         // The flag says miss and the text says cached; the expected Miss shows that the text is
         // not consulted once the flag is there.
         ToolResult r = structured({{"cache_hit", false}});
         r.content = {ContentItem::text("[SEARCH_CACHED] reused")};
         return r;
       }(),
       "ok", CacheStatus::Miss, "mcp_warm_cache"},
      {"warm cache text, no route cache", none, text_result("[WARM_CACHE] served"), "ok",
       CacheStatus::Hit, "mcp_warm_cache"},
      {"cached text, route cache", recall, text_result("[RECALL_CACHED] again"), "ok",
       CacheStatus::Hit, "mcp_recall_result_cache"},
      {"guided reuse inside the text", none,
       text_result("Results\n[SEARCH_CACHED] Reused the previous identical guided result (2)"),
       "ok", CacheStatus::Hit, "mcp_warm_cache"},
      {"marker not at the start", none, text_result("see [SEARCH_CACHED]"), "ok",
       CacheStatus::Unknown, std::nullopt},
      {"resource item never counts", none, resource_item, "ok", CacheStatus::Unknown, std::nullopt},
      {"plain result without route cache", none, text_result("fine"), "ok", CacheStatus::Unknown,
       std::nullopt},
      {"plain result with route cache", recall, text_result("fine"), "ok", CacheStatus::Miss,
       "mcp_recall_result_cache"},
      {"error flag", recall, error_with_hit, "degraded", CacheStatus::Unknown, std::nullopt},
      {"failed call", recall, failed, "degraded", CacheStatus::Unknown, std::nullopt},
      {"degraded true", none, structured({{"degraded", true}}), "degraded", CacheStatus::Unknown,
       std::nullopt},
      {"degraded text is no flag", none, structured({{"degraded", "yes"}}), "ok",
       CacheStatus::Unknown, std::nullopt},
      {"degraded with a hit", none, structured({{"degraded", true}, {"cache_hit", true}}),
       "degraded", CacheStatus::Hit, "mcp_warm_cache"},
  };
  for (const auto& c : cases) {
    const auto got = classify_tool_execution(route_with(c.route_cache), c.outcome);
    EXPECT_EQ(got.outcome, c.outcome_label) << c.label;
    EXPECT_EQ(got.cache_status, c.status) << c.label;
    // The layer is left unchecked for Unknown, so those rows promise nothing about what the
    // classifier puts there.
    if (c.status != CacheStatus::Unknown) {
      EXPECT_EQ(got.cache_layer, c.layer) << c.label;
    }
  }
}

// Fractions are cut off, not rounded: 1999 us gives 1, and 3 s + 7 ms + 999999 ns gives 3007
// although it is one nanosecond short of 3008. A negative duration gives 0 instead of wrapping
// round in the unsigned result.
TEST(ElapsedMillis, WholeMillisecondsNeverNegative) {
  using namespace std::chrono;
  EXPECT_EQ(elapsed_millis(-5ms), 0u);
  EXPECT_EQ(elapsed_millis(1999us), 1u);
  EXPECT_EQ(elapsed_millis(3s + 7ms + 999999ns), 3007u);
}

// Only an error outcome counts as Failure. A result that did come back but was built with true as
// second argument, or whose text opens with [AUTH_REQUIRED], reports None, so it counts neither
// for nor against activation.
TEST(ActivationReport, DecidesFromTheOutcome) {
  EXPECT_EQ(
      activation_report_for(ToolOutcome(err(types::ClientError(types::ClientError::Cancelled{})))),
      ActivationReport::Failure);
  EXPECT_EQ(activation_report_for(text_result("fine")), ActivationReport::FirstActionSucceeded);
  EXPECT_EQ(activation_report_for(text_result("fine", true)), ActivationReport::None);
  EXPECT_EQ(activation_report_for(text_result("[AUTH_REQUIRED] log in")), ActivationReport::None);
}

// Shared by the fixture and by the router test, which switches router_mode on in its own copy.
types::ClientConfig open_config() {
  types::ClientConfig config;
  config.toolset = types::Toolset::Full;
  config.consolidated = false;
  return config;
}

// A series that was never recorded reads as 0, so a wrong label shows up as 0 instead of 1. To
// prove that a series is absent, the tests search render() instead.
double counter(const types::MetricsRegistry& metrics, std::string_view name,
               types::MetricLabels labels) {
  auto snap = metrics.snapshot(name, labels);
  return snap ? snap->value : 0;
}

// Members are built in the order declared and destroyed in reverse: the metrics registry comes
// first because scoped needs it, and the tool registry is built and torn down while scoped is in
// force.
class ExecuteTool : public ::testing::Test {
 protected:
  std::shared_ptr<types::MetricsRegistry> metrics = std::make_shared<types::MetricsRegistry>();
  types::ScopedMetricsRegistry scoped{metrics};
  ToolRegistry registry{open_config()};
};

TEST_F(ExecuteTool, UnknownOperationRecordsNothing) {
  auto memory = fake_tool("memory", ToolCategory::Memory);
  registry.register_tool("memory", memory);  // a core tool: direct map only
  // "memory" is registered and still refused, since execute_tool does not look in the direct map.
  // The error repeats the name exactly as the caller gave it.
  for (const char* name : {"nope", "memory", "Memory_search"}) {
    auto outcome = registry.execute_tool(name, json{{"action", "search"}});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(types::to_string(outcome.error()),
              std::string("Tool error: Unknown operation: ") + name);
  }
  EXPECT_EQ(memory->calls, 0);
  // Empty output shows that the refusal comes before anything is counted, so made-up names cannot
  // create new label values.
  EXPECT_EQ(metrics->render(), "");
}

TEST_F(ExecuteTool, RoutedCallIsRecorded) {
  auto tool = fake_tool("memory_search", ToolCategory::Memory);
  registry.register_tool("memory_search", tool);
  auto outcome = registry.execute_tool("memory_search", json{{"query", "auth"}});
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(tool->calls, 1);
  EXPECT_EQ(tool->last_arguments, (json{{"query", "auth"}}));

  // The arguments name no action, so "search" comes from the route of memory_search. The counter
  // and the latency series share exactly these labels.
  const std::vector<types::MetricLabel> labels = {
      {"tool", "memory_search"}, {"action", "search"}, {"outcome", "ok"}};
  EXPECT_EQ(counter(*metrics, "mcp_tool_execution_total", labels), 1);
  auto latency = metrics->snapshot("mcp_tool_execution_latency_ms", labels);
  ASSERT_TRUE(latency);
  EXPECT_EQ(latency->count, 1u);
  // The fake's plain result has neither flag nor marker, but the route has a cache, so the call
  // counts as a miss in that cache.
  EXPECT_EQ(counter(*metrics, "mcp_tool_cache_total",
                    {{"tool", "memory_search"},
                     {"cache_layer", "mcp_memory_result_cache"},
                     {"outcome", "miss"}}),
            1);
}

TEST_F(ExecuteTool, ToolErrorsComeBackUnchangedAndCountAsDegraded) {
  auto tool = fake_tool("search", ToolCategory::Search);
  tool->handler = [](json) -> ToolOutcome {
    return err(types::ClientError(types::ClientError::Validation{"bad query"}));
  };
  // search is a core tool, so it reaches execute_tool only as a router operation.
  types::ClientConfig config = open_config();
  // Must be set before the registry is built from the config. The fixture's own registry has the
  // mode off, hence the separate one here; both record into the same metrics.
  config.router_mode = true;
  ToolRegistry router(config);
  router.register_tool("search", tool);
  auto outcome = router.execute_tool("search", json{{"mode", "hybrid"}});
  ASSERT_FALSE(outcome.ok());
  // The kind is still Validation, so the registry passes the tool's error on without wrapping it.
  // The "hybrid" label below is taken from the mode argument.
  EXPECT_EQ(outcome.error().kind(), types::ClientErrorKind::Validation);
  EXPECT_EQ(counter(*metrics, "mcp_tool_execution_total",
                    {{"tool", "search"}, {"action", "hybrid"}, {"outcome", "degraded"}}),
            1);
  // A failed call has cache status Unknown, and for that no cache series is written at all.
  EXPECT_EQ(metrics->render().find("mcp_tool_cache_total"), std::string::npos);
}

// Running out of memory in a call, in work it joined as well, ends that
// call with its own error (counted as degraded); the next call is served.
TEST_F(ExecuteTool, AnAllocationFailureEndsOnlyItsCall) {
  types::Runtime runtime(2);
  auto tool = fake_tool("memory_search", ToolCategory::Memory);
  // The handler holds the local runtime by reference, so the tool may be called only while this
  // test body runs.
  tool->handler = [&runtime](json arguments) -> ToolOutcome {
    if (arguments.value("query", "") == "huge") {
      // The exception is thrown in the spawned work and reaches the handler through join(), so the
      // call fails on its own thread as if it had run out of memory itself.
      runtime.spawn([]() -> int { throw std::bad_alloc(); }).join();
    }
    return text_result("found");
  };
  registry.register_tool("memory_search", tool);
  const std::string refused = "Tool error: " + std::string(OUT_OF_MEMORY_TEXT);
  auto failed = registry.execute_tool("memory_search", json{{"query", "huge"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(types::to_string(failed.error()), refused);
  EXPECT_EQ(counter(*metrics, "mcp_tool_execution_total",
                    {{"tool", "memory_search"}, {"action", "search"}, {"outcome", "degraded"}}),
            1);
  // The same tool and registry serve the next request, so the failure left no lasting state
  // behind.
  EXPECT_TRUE(registry.execute_tool("memory_search", json{{"query", "auth"}}).ok());
  // Outside a registry too.
  EXPECT_EQ(types::to_string(tool->call(json{{"query", "huge"}}).error()), refused);
  // Two calls through the registry and one direct call; the two that failed are counted as well.
  EXPECT_EQ(tool->calls, 3);
  runtime.shutdown(types::Deadline::after(std::chrono::seconds(5)));
}

// No route exists for capture_plan, so its result passes through while the metrics output stays
// empty, even though the call succeeded.
TEST_F(ExecuteTool, UnroutedCallRunsWithoutMetrics) {
  auto tool = fake_tool("capture_plan", ToolCategory::Session);
  tool->handler = [](json) -> ToolOutcome { return text_result("saved"); };
  registry.register_tool("capture_plan", tool);
  auto outcome = registry.execute_tool("capture_plan", json::object());
  ASSERT_TRUE(outcome.ok());
  // std::get throws if the first item is not text, which would fail the test as well.
  EXPECT_EQ(std::get<ContentItem::Text>(outcome->content[0].item).text, "saved");
  EXPECT_EQ(metrics->render(), "");
}

// A layer whose sink hands every observation to the test.
class WatchingLayer : public AccelerationLayer {
 public:
  // Observations may arrive on a runtime thread while the test waits, so the test must hold mu
  // when it reads either vector.
  class Sink : public AccelerationObservationSink {
   public:
    Result<void, std::string> observe(ToolExecutionObservation observation) override {
      std::lock_guard lock(mu);
      seen.push_back(std::move(observation));
      // The tag is read where the observation runs, not where the call was made, which is what
      // shows whether the request's context came along. A missing tag is stored as -1, so tags
      // stays in step with seen, index by index.
      const int* tag = types::Context::current().get(request_tag());
      tags.push_back(tag ? *tag : -1);
      cv.notify_all();
      return {};
    }
    std::mutex mu;
    std::condition_variable cv;
    std::vector<ToolExecutionObservation> seen;
    std::vector<int> tags;
  };

  // The function-local static gives the test and the sink the same key object, so a value set
  // under it in the test can be found again in observe().
  static const types::Key<int>& request_tag() {
    static const types::Key<int> key;
    return key;
  }

  bool is_enabled() const override { return true; }
  bool is_configured() const override { return true; }
  std::shared_ptr<AccelerationObservationSink> observation_sink() const override { return sink; }

  // Public and shared, so the test can wait on and read the very sink that the registry reports
  // to.
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
};

TEST_F(ExecuteTool, RoutedCallsAreObservedInTheRequestScope) {
  types::Runtime runtime(2);
  // Must come before the call, because an observation is dropped when no runtime is current.
  types::Runtime::set_current(&runtime);
  auto layer = std::make_shared<WatchingLayer>();
  registry.set_acceleration_layer(layer);
  registry.register_tool("session_recall", fake_tool("session_recall", ToolCategory::Session));
  {
    // The tag is set only for this block, which closes before the test waits. The observation may
    // run later, so finding 7 in it shows that the context was carried over from the call.
    types::WithContextValue<int> request(WatchingLayer::request_tag(), 7);
    auto outcome = registry.execute_tool(
        "session_recall", json{{"workspace_id", "11111111-1111-4111-8111-111111111111"}});
    ASSERT_TRUE(outcome.ok());
  }
  {
    std::unique_lock lock(layer->sink->mu);
    // The predicate covers an observation that arrived before the wait began, and the lock stays
    // held for the reads below. The ten seconds are only an upper limit.
    ASSERT_TRUE(layer->sink->cv.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return !layer->sink->seen.empty(); }));
    const auto& obs = layer->sink->seen[0];
    EXPECT_EQ(obs.tool, "session_recall");
    EXPECT_EQ(obs.variant, "recall");
    EXPECT_EQ(obs.workspace_id->to_string(), "11111111-1111-4111-8111-111111111111");
    // False, not empty: the fake's plain result on a route with a cache is classified as a miss,
    // as in the table above.
    EXPECT_EQ(obs.cache_hit, false);
    EXPECT_EQ((*obs.metadata)["cache_layer"], "mcp_recall_result_cache");
    EXPECT_EQ(layer->sink->tags[0], 7);
  }
  // Shut down first, while the layer and its sink still exist, then the pointer is cleared before
  // the local runtime is destroyed.
  runtime.shutdown(types::Deadline::after(std::chrono::seconds(5)));
  types::Runtime::set_current(nullptr);
}

TEST_F(ExecuteTool, NoopLayerStartsNoObservation) {
  // No runtime is installed: an observation would be dropped, so this only
  // shows that the disabled layer offers no sink to start one with.
  EXPECT_EQ(registry.acceleration_layer()->observation_sink(), nullptr);
  // memory_search is a routed tool, so the call takes the path on which an observation could start
  // and must cope with the null sink.
  registry.register_tool("memory_search", fake_tool("memory_search", ToolCategory::Memory));
  EXPECT_TRUE(registry.execute_tool("memory_search", json::object()).ok());
}

}  // namespace
}  // namespace qx::tools
