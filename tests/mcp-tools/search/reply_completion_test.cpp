/*
 * Pins down the last steps before a search reply goes out: counting it in the metrics and stamping
 * a learning request id on it. The metrics test records one sample struct twice into its own
 * registry, changing fields in between, so the later expectations are running totals over both
 * calls. The id test edits JSON values in place and compares the whole value afterwards.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>

#include "mcp-tools/domains/search/completion.hpp"
#include "mcp-types/metrics/metrics.hpp"

namespace qx::tools {
namespace {

TEST(ReplyCompletion, MetricsOfAnEscalatedSearch) {
  auto registry = std::make_shared<types::MetricsRegistry>();
  // record_search_metrics takes no registry argument, so this scope is what routes its writes to
  // the registry read below. It has to outlive both record calls.
  types::ScopedMetricsRegistry scoped(registry);
  SearchMetricsSample sample;
  sample.requested_mode = SearchMode::keyword;
  sample.executed_mode = SearchMode::hybrid;
  sample.no_hits = true;
  sample.fallback_depth = 2;
  record_search_metrics(sample);

  const auto calls = registry->snapshot(
      "mcp_search_calls_total",
      {{"requested_mode", "keyword"}, {"executed_mode", "hybrid"}, {"outcome", "no_hits"}});
  ASSERT_TRUE(calls.has_value());
  EXPECT_EQ(calls->value, 1);
  const std::array<types::MetricLabel, 2> mode_labels{
      {{"requested_mode", "keyword"}, {"executed_mode", "hybrid"}}};
  const types::MetricLabels modes{std::span<const types::MetricLabel>(mode_labels)};
  const auto latency = registry->snapshot("mcp_search_latency_ms", modes);
  ASSERT_TRUE(latency.has_value());
  EXPECT_EQ(latency->count, 1u);
  // A missing time is still observed, as 0: the count goes up by one and the sum stays put.
  EXPECT_EQ(latency->sum, 0);  // no query_time_ms
  EXPECT_EQ(registry->snapshot("mcp_search_fallback_depth", modes)->sum, 2);
  // A zero count or a false flag creates no series, so the snapshot is empty here instead of
  // holding 0.
  for (const char* untouched : {"mcp_search_local_enrich_hits_total", "mcp_search_demotions_total",
                                "mcp_search_rewrite_recovery_total"}) {
    EXPECT_FALSE(registry->snapshot(untouched, modes).has_value()) << untouched;
  }

  sample.no_hits = false;
  sample.local_enrichment_count = 3;
  sample.token_demotions = 2;
  sample.rewrite_recovery = true;
  sample.query_time_ms = 87;
  record_search_metrics(sample);
  EXPECT_EQ(registry->snapshot("mcp_search_local_enrich_hits_total", modes)->value, 3);
  EXPECT_EQ(registry->snapshot("mcp_search_demotions_total", modes)->value, 2);
  EXPECT_EQ(registry->snapshot("mcp_search_rewrite_recovery_total", modes)->value, 1);
  // The sum covers both calls, 0 from the first and 87 from this one.
  EXPECT_EQ(registry->snapshot("mcp_search_latency_ms", modes)->sum, 87);
}

TEST(ReplyCompletion, LearningIdOnlyOnObjects) {
  const auto id = types::Uuid::parse("12345678-1234-4234-8234-123456789abc").value();
  nlohmann::json object = nlohmann::json::object();
  set_code_rerank_learning_request_id(object, id);
  EXPECT_EQ(object, (nlohmann::json{{"code_rerank_learning_request_id", id.to_string()}}));
  nlohmann::json array = nlohmann::json::array();
  // Anything but an object is left as it was, so an array reply gains no element and is not turned
  // into an object.
  set_code_rerank_learning_request_id(array, id);
  EXPECT_EQ(array, nlohmann::json::array());
  nlohmann::json untouched = nlohmann::json::object();
  set_code_rerank_learning_request_id(untouched, std::nullopt);
  EXPECT_TRUE(untouched.empty());
}

}  // namespace
}  // namespace qx::tools
