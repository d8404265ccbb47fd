/*
 * Pins the time arithmetic behind a guided search: how a budget is split into deadlines, how
 * elapsed milliseconds are cut off, and which latency is recorded. Each test derives its instants
 * from one clock reading, so the comparisons are exact and nothing has to sleep.
 */
#include "mcp-tools/domains/search/guided/deadlines.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-types/metrics/metrics.hpp"

namespace qx::tools {
namespace {

using namespace std::chrono_literals;

TEST(GuidedDeadlines, FractionsOfTheBudget) {
  struct Case {
    SearchClock::duration budget;
    SearchClock::duration soft;
    SearchClock::duration early;
  };
  // The soft deadline is 80% of the budget. In these rows it also falls before budget minus
  // margin, so the early cutoff equals it: for 1s, 800 ms against 950 ms.
  const Case cases[] = {
      {1s, 800ms, 800ms},  // margin 50 ms: the soft deadline is earlier
      {5s, 4s, 4s},        // margin capped at 100 ms
      {10s, 8s, 8s},
      {250ms, 200ms, 200ms},
  };
  const SearchClock::time_point start = SearchClock::now();
  for (const Case& c : cases) {
    const GuidedDeadlines d = compute_guided_deadlines(start, c.budget);
    EXPECT_EQ(d.started_at, start);
    EXPECT_EQ(d.soft_deadline - start, c.soft);
    EXPECT_EQ(d.early_cutoff - start, c.early);
    EXPECT_EQ(d.hard_deadline - start, c.budget);
    EXPECT_EQ(d.budget, c.budget);
  }
}

TEST(GuidedDeadlines, ElapsedNeverNegative) {
  const SearchClock::time_point start = SearchClock::now();
  EXPECT_EQ(elapsed_ms_since(start, start + 5200ms), 5200);
  // Partial milliseconds are dropped, not rounded up.
  EXPECT_EQ(elapsed_ms_since(start, start + 999us), 0);
  EXPECT_EQ(elapsed_ms_since(start + 1s, start), 0);
}

TEST(GuidedLatency, ReplyValueWinsWhenItIsAnInteger) {
  struct Case {
    nlohmann::json structured;
    double recorded;
  };
  const SearchClock::time_point start = SearchClock::now() - 2s;
  const SearchClock::time_point now = start + 2500ms;
  // A negative integer is clamped to 0, while a fraction, a string or a missing key falls back to
  // now - start, 2500 ms.
  const Case cases[] = {
      {{{"total_latency_ms", 1234}}, 1234},
      {{{"total_latency_ms", -5}}, 0},
      {{{"total_latency_ms", 12.5}}, 2500},
      {{{"total_latency_ms", "1234"}}, 2500},
      {{{"other", 1}}, 2500},
  };
  for (const Case& c : cases) {
    // A fresh registry for each row keeps the sample count at 1.
    auto registry = std::make_shared<types::MetricsRegistry>();
    types::ScopedMetricsRegistry scope(registry);
    types::ToolResult reply;
    reply.structured_content = types::JsonValue(c.structured);
    record_guided_total_latency(reply, start, now);
    const auto sample = registry->snapshot("mcp_guided_search_total_latency_ms");
    ASSERT_TRUE(sample) << c.structured.dump();
    EXPECT_EQ(sample->count, 1u);
    EXPECT_DOUBLE_EQ(sample->sum, c.recorded) << c.structured.dump();
  }
}

}  // namespace
}  // namespace qx::tools
