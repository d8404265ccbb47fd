/*
 * Checks the metrics registry through the text it renders and the snapshots it returns. The
 * earlier tests build a registry of their own, get counter, gauge and histogram handles by name
 * and labels, record through them, and compare the rendered text with exact strings or with single
 * values picked out by the sample helper. The last three go through the free recording functions,
 * which reach whichever registry is current: one opened for a scope, or one installed for the
 * process. That installation outlasts the test that makes it, so other tests must hold with or
 * without it.
 */
#include "mcp-types/metrics/metrics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp-types/runtime/runtime.hpp"

namespace qx::types {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The value of the exposition line that starts with `series` followed by a
// space, or NaN when there is no such line.
double sample(const std::string& text, const std::string& series) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The size check makes the index and the substring below valid. Requiring a space right after
    // the series keeps longer names out: asking for wide_ms must not match wide_ms_sum, whose next
    // character is an underscore.
    if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 &&
        line[series.size()] == ' ') {
      // The number starts one character past the series, behind the space. std::stod also reads
      // the spellings +Inf and NaN, so such samples come back as the matching double.
      return std::stod(line.substr(series.size() + 1));
    }
  }
  // NaN equals nothing, itself included, so EXPECT_EQ and EXPECT_NEAR on an absent series fail. A
  // sample that is itself NaN looks the same as a missing line, so it has to be checked in the
  // text instead.
  return std::nan("");
}

// Recording order differs from the expected order at both levels, so the output can only match if
// rendering sorts: families by name, then series by their labels.
TEST(Metrics, CountersAndGaugesRenderSortedWithEscapedLabels) {
  MetricsRegistry reg;
  reg.counter("mcp_tool_execution_total",
              {{"tool", "search"}, {"action", "code"}, {"outcome", "ok"}})
      .increment();
  reg.counter("mcp_tool_execution_total",
              {{"tool", "memory"}, {"action", "list"}, {"outcome", "ok"}})
      .increment(3);
  // The same labels reach the same series.
  reg.counter("mcp_tool_execution_total",
              {{"tool", "search"}, {"action", "code"}, {"outcome", "ok"}})
      .increment(2);
  reg.counter("mcp_plain_total").increment();
  reg.gauge("mcp_queue_depth", {{"path", "C:\\tmp \"x\"\nnext"}}).set(2.5);
  // A gauge that was never set starts from zero, so adding -1.25 leaves -1.25. This series is
  // created second and also rendered second, because an uppercase C sorts before a lowercase a in
  // byte order.
  reg.gauge("mcp_queue_depth", {{"path", "a"}}).add(-1.25);
  // Help text may arrive after the series exist. Its newline and backslash come out escaped, which
  // keeps the HELP entry on one line.
  reg.describe("mcp_queue_depth", "Pending items.\nPer path \\ queue.");

  EXPECT_EQ(reg.render(),
            "# TYPE mcp_plain_total counter\n"
            "mcp_plain_total 1\n"
            "# HELP mcp_queue_depth Pending items.\\nPer path \\\\ queue.\n"
            "# TYPE mcp_queue_depth gauge\n"
            "mcp_queue_depth{path=\"C:\\\\tmp \\\"x\\\"\\nnext\"} 2.5\n"
            "mcp_queue_depth{path=\"a\"} -1.25\n"
            "# TYPE mcp_tool_execution_total counter\n"
            "mcp_tool_execution_total{tool=\"memory\",action=\"list\",outcome=\"ok\"} 3\n"
            "mcp_tool_execution_total{tool=\"search\",action=\"code\",outcome=\"ok\"} 3\n");

  // The first and third recordings share this label set, so the value is 1 + 2 = 3.
  auto snap = reg.snapshot("mcp_tool_execution_total",
                           {{"tool", "search"}, {"action", "code"}, {"outcome", "ok"}});
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->kind, MetricKind::Counter);
  EXPECT_EQ(snap->value, 3);
  // A lookup needs the full label set: one matching label out of three finds nothing, rather than
  // a partial match or a sum.
  EXPECT_FALSE(reg.snapshot("mcp_tool_execution_total", {{"tool", "search"}}).has_value());
  EXPECT_FALSE(reg.snapshot("never_recorded").has_value());
}

TEST(Metrics, NamesTheFormatCannotCarryAreRepaired) {
  MetricsRegistry reg;
  // Characters outside the allowed set become underscores, and a name that starts with a digit
  // gets an underscore in front, so the 9 itself survives. The colon in the label name is replaced
  // as well.
  reg.counter("9 bad-name.total", {{"a-b", "v"}, {"le:x", "w"}}).increment();
  EXPECT_EQ(reg.render(),
            "# TYPE _9_bad_name_total counter\n"
            "_9_bad_name_total{a_b=\"v\",le_x=\"w\"} 1\n");
}

TEST(Metrics, HistogramWithBucketsRendersCumulativeBucketsSumAndCount) {
  MetricsRegistry reg;
  // Bounds must be in place before the first histogram call for the name. Without them the same
  // calls would yield a summary, with quantiles instead of buckets.
  ASSERT_TRUE(reg.set_buckets("mcp_wire_tokenizer_final_exact_minus_proxy_tokens",
                              {-8192, -64, 0, 64, 8192})
                  .ok());
  auto h = reg.histogram("mcp_wire_tokenizer_final_exact_minus_proxy_tokens",
                         {{"surface", "stdio"}, {"mode", "proxy"}});
  // A value equal to a bound counts in that bound's bucket.
  for (double v : {-9000.0, -8192.0, -100.0, 0.0, 0.5, 64.0, 9000.0}) h.record(v);

  // Each bucket counts the observations up to its bound, smaller buckets included: two are at most
  // -8192, -100 makes three, 0 makes four, 0.5 and 64 make six, and 9000 fits only +Inf, which
  // therefore equals the count of 7. The sum is -9000 - 8192 - 100 + 0 + 0.5 + 64 + 9000 =
  // -8227.5. The le label follows the series' own labels.
  EXPECT_EQ(reg.render(),
            "# TYPE mcp_wire_tokenizer_final_exact_minus_proxy_tokens histogram\n"
            "mcp_wire_tokenizer_final_exact_minus_proxy_tokens_bucket"
            "{surface=\"stdio\",mode=\"proxy\",le=\"-8192\"} 2\n"
            "mcp_wire_tokenizer_final_exact_minus_proxy_tokens_bucket"
            "{surface=\"stdio\",mode=\"proxy\",le=\"-64\"} 3\n"
            "mcp_wire_tokenizer_final_exact_minus_proxy_tokens_bucket"
            "{surface=\"stdio\",mode=\"proxy\",le=\"0\"} 4\n"
            "mcp_wire_tokenizer_final_exact_minus_proxy_tokens_bucket"
            "{surface=\"stdio\",mode=\"proxy\",le=\"64\"} 6\n"
            "mcp_wire_tokenizer_final_exact_minus_proxy_tokens_bucket"
            "{surface=\"stdio\",mode=\"proxy\",le=\"8192\"} 6\n"
            "mcp_wire_tokenizer_final_exact_minus_proxy_tokens_bucket"
            "{surface=\"stdio\",mode=\"proxy\",le=\"+Inf\"} 7\n"
            "mcp_wire_tokenizer_final_exact_minus_proxy_tokens_sum"
            "{surface=\"stdio\",mode=\"proxy\"} -8227.5\n"
            "mcp_wire_tokenizer_final_exact_minus_proxy_tokens_count"
            "{surface=\"stdio\",mode=\"proxy\"} 7\n");
}

TEST(Metrics, BucketBoundsKeepTheirExactTextWithoutLabels) {
  MetricsRegistry reg;
  ASSERT_TRUE(reg.set_buckets("mcp_wire_tokenizer_final_exact_to_proxy_ratio",
                              {0.5, 0.75, 0.9, 1.0, 1.05, 1.1, 1.2, 1.5, 2.0, 3.0, 5.0})
                  .ok());
  ASSERT_TRUE(reg.set_buckets("mcp_wire_tokenizer_final_exact_tokens", {32, 131072, 262144}).ok());
  reg.histogram("mcp_wire_tokenizer_final_exact_to_proxy_ratio").record(1.04);
  auto tokens = reg.histogram("mcp_wire_tokenizer_final_exact_tokens");
  tokens.record(200000);
  // Infinity lies above each finite bound, so it counts only in the +Inf bucket and in the count,
  // and it turns the sum into +Inf.
  tokens.record(std::numeric_limits<double>::infinity());
  tokens.record(std::nan(""));  // dropped: it would poison the sum for good

  std::string text = reg.render();
  std::string ratio = "mcp_wire_tokenizer_final_exact_to_proxy_ratio";
  // Whole bounds lose their fraction, so 1.0 reads as 1, while 1.05 keeps its short form without
  // binary rounding digits. The closing quote in the pattern stops 1 from matching 1.05 or 1.1.
  for (const char* le : {"0.5", "0.75", "0.9", "1", "1.05", "1.1", "1.2", "1.5", "2", "3", "5"}) {
    EXPECT_THAT(text, HasSubstr(ratio + "_bucket{le=\"" + le + "\"} ")) << le;
  }
  EXPECT_EQ(sample(text, ratio + "_bucket{le=\"1\"}"), 0);
  EXPECT_EQ(sample(text, ratio + "_bucket{le=\"1.05\"}"), 1);
  // Exact equality holds only if the rendered text reads back as the same double, so the sum must
  // not be shortened to a fixed number of digits.
  EXPECT_EQ(sample(text, ratio + "_sum"), 1.04);

  std::string exact = "mcp_wire_tokenizer_final_exact_tokens";
  EXPECT_EQ(sample(text, exact + "_bucket{le=\"262144\"}"), 1);
  EXPECT_EQ(sample(text, exact + "_bucket{le=\"+Inf\"}"), 2);
  EXPECT_EQ(sample(text, exact + "_count"), 2);
  EXPECT_THAT(text, HasSubstr(exact + "_sum +Inf\n"));
}

TEST(Metrics, BadBucketsAreRefusedWithAReason) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> bounds;
    const char* reason;
  };
  // The NaN case fails the ascending test too, since 1 < NaN is false, so its expected reason also
  // fixes that finiteness is reported first. The infinite bound is properly ascending and is
  // refused for finiteness alone.
  const std::vector<Case> cases = {
      {{}, "no bucket bounds given"},
      {{1, 5, 3}, "bucket bounds must be strictly ascending"},
      {{1, 1, 2}, "bucket bounds must be strictly ascending"},
      {{1, std::nan("")}, "bucket bounds must be finite numbers"},
      {{1, inf}, "bucket bounds must be finite numbers"},
  };
  // One registry serves all the cases, so a refused list that left anything behind would show at
  // the end, where h_ms must still render as a summary.
  MetricsRegistry reg;
  for (const auto& c : cases) {
    auto r = reg.set_buckets("h_ms", c.bounds);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.reason);
  }
  // Buckets cannot change under series that already exist.
  reg.histogram("h_ms").record(1);
  // These bounds are valid in themselves, which leaves the existing series as the only ground for
  // refusal.
  auto late = reg.set_buckets("h_ms", {1, 2});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "the metric has already been recorded");
  EXPECT_THAT(reg.render(), HasSubstr("# TYPE h_ms summary\n"));
}

TEST(Metrics, HistogramWithoutBucketsIsASummaryWithinOnePercent) {
  MetricsRegistry reg;
  auto h = reg.histogram("mcp_tool_execution_latency_ms", {{"tool", "search"}});
  // Values arrive from largest to smallest, so a quantile that depended on arrival order would
  // miss its target.
  for (int i = 1000; i >= 1; --i) h.record(i);
  // Asking for the handle is enough to create the series; no record is needed for it to be
  // rendered.
  auto quiet = reg.histogram("mcp_tool_execution_latency_ms", {{"tool", "idle"}});
  (void)quiet;  // a series that exists but has no observation yet

  std::string text = reg.render();
  EXPECT_THAT(text, HasSubstr("# TYPE mcp_tool_execution_latency_ms summary\n"));
  EXPECT_THAT(text, Not(HasSubstr("_bucket")));
  // The prefix stops inside the quantile label; each lookup below adds the number, the closing
  // quote and the brace.
  const std::string base = "mcp_tool_execution_latency_ms{tool=\"search\",quantile=\"";
  struct Expect {
    const char* q;
    double value;
  };
  for (const auto& e : std::vector<Expect>{
           {"0.5", 500}, {"0.9", 900}, {"0.95", 950}, {"0.99", 990}, {"0.999", 999}}) {
    // Quantiles are approximate with a relative error, so the tolerance grows with the value: 5.5
    // around 500, but about 11 around 999.
    EXPECT_NEAR(sample(text, base + e.q + "\"}"), e.value, e.value * 0.011) << e.q;
  }
  // The extremes are exact.
  EXPECT_EQ(sample(text, base + "0\"}"), 1);
  EXPECT_EQ(sample(text, base + "1\"}"), 1000);
  EXPECT_EQ(sample(text, "mcp_tool_execution_latency_ms_sum{tool=\"search\"}"), 500500);
  EXPECT_EQ(sample(text, "mcp_tool_execution_latency_ms_count{tool=\"search\"}"), 1000);
  // Checked as text because sample returns NaN for a missing line as well and could not tell the
  // two apart.
  EXPECT_THAT(text,
              HasSubstr("mcp_tool_execution_latency_ms{tool=\"idle\",quantile=\"0.5\"} NaN\n"));
  EXPECT_EQ(sample(text, "mcp_tool_execution_latency_ms_count{tool=\"idle\"}"), 0);
}

TEST(Metrics, SummaryHandlesNegativeAndZeroObservations) {
  MetricsRegistry reg({0.25, 0.5, 0.9});
  auto h = reg.histogram("delta_tokens");
  // In order these are -400, -400, 0, 0, 0, 30, 30. The median is the fourth value, a zero, while
  // the other two quantiles fall in the negative and the positive part.
  for (double v : {-400.0, -400.0, 0.0, 0.0, 0.0, 30.0, 30.0}) h.record(v);
  std::string text = reg.render();
  EXPECT_NEAR(sample(text, "delta_tokens{quantile=\"0.25\"}"), -400, 4);
  EXPECT_EQ(sample(text, "delta_tokens{quantile=\"0.5\"}"), 0);
  EXPECT_NEAR(sample(text, "delta_tokens{quantile=\"0.9\"}"), 30, 0.3);

  auto wide = reg.histogram("wide_ms");
  for (double v : {1e-12, 1e300, std::numeric_limits<double>::infinity()}) wide.record(v);
  text = reg.render();
  // Values too small for a bin count as zero, clamped to the exact minimum.
  EXPECT_EQ(sample(text, "wide_ms{quantile=\"0.25\"}"), 1e-12);
  // With three observations the 0.9 quantile is the middle one, 1e300, and not the infinity above
  // it. The tolerance is one percent.
  EXPECT_NEAR(sample(text, "wide_ms{quantile=\"0.9\"}"), 1e300, 1e298);
  EXPECT_THAT(text, HasSubstr("wide_ms_sum +Inf\n"));
}

// The kind belongs to the name, not to one series: the gauge is refused although its label set is
// new. A refused handle tests false and ignores what is recorded through it.
TEST(Metrics, ANameKeepsTheKindItWasFirstRecordedAs) {
  MetricsRegistry reg;
  reg.counter("mcp_x_total", {{"a", "1"}}).increment();
  auto same_series = reg.histogram("mcp_x_total", {{"a", "1"}});
  auto other_series = reg.gauge("mcp_x_total", {{"a", "2"}});
  EXPECT_FALSE(same_series);
  EXPECT_FALSE(other_series);
  same_series.record(5);  // no-ops
  other_series.set(5);
  EXPECT_EQ(reg.render(), "# TYPE mcp_x_total counter\nmcp_x_total{a=\"1\"} 1\n");
}

TEST(Metrics, ConcurrentRecordsAndRendersLoseNothing) {
  auto reg = std::make_shared<MetricsRegistry>();
  ASSERT_TRUE(reg->set_buckets("lat_us", {10, 100}).ok());
  constexpr int kThreads = 8;
  constexpr int kPerThread = 5000;
  {
    // Leaving this block joins the threads, because std::jthread joins when destroyed, so the
    // checks below read final totals.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ScopedMetricsRegistry scope(reg);
        // Four threads share each of the two label values, so they compete for the same series as
        // well as for the registry: 4 * 5000 = 20000 records apiece.
        std::string who = "t" + std::to_string(t % 2);
        for (int i = 0; i < kPerThread; ++i) {
          increment_counter("calls_total", {{"who", who}});
          record_histogram("lat_us", {{"who", who}}, i % 200);
          record_histogram("lat_summary_ms", {}, 1.5);
          add_gauge("level", {}, 0.5);
        }
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) (void)reg->render();
    });
  }
  // Gives a counter's value or a histogram's number of observations. A missing series yields -1,
  // which pulls the total off the expected 40000.
  auto total = [&](const char* name, const char* who) {
    auto s = reg->snapshot(name, {{"who", who}});
    return s ? s->kind == MetricKind::Counter ? s->value : static_cast<double>(s->count) : -1;
  };
  EXPECT_EQ(total("calls_total", "t0") + total("calls_total", "t1"), kThreads * kPerThread);
  EXPECT_EQ(total("lat_us", "t0") + total("lat_us", "t1"), kThreads * kPerThread);
  EXPECT_EQ(reg->snapshot("lat_summary_ms")->count, kThreads * kPerThread);
  // The steps 1.5 and 0.5 and their running totals are exact in binary, so 60000 here and 20000
  // below can be compared for equality in whatever order the threads added.
  EXPECT_EQ(reg->snapshot("lat_summary_ms")->sum, 1.5 * kThreads * kPerThread);
  EXPECT_EQ(reg->snapshot("level")->value, 0.5 * kThreads * kPerThread);
}

TEST(Metrics, AScopedRegistryTakesTheRecordsOfTheTaskAndWhatItSpawns) {
  auto scoped = std::make_shared<MetricsRegistry>();
  Runtime rt(2);
  {
    ScopedMetricsRegistry scope(scoped);
    EXPECT_EQ(metrics_registry(), scoped.get());
    increment_counter("seen_total", {{"where", "caller"}});
    // The task runs on a runtime thread, yet its record must land in the registry current where it
    // was spawned. Joining inside the scope makes the record complete before the checks.
    rt.spawn([] { increment_counter("seen_total", {{"where", "task"}}); }).join();
    {
      // A scope without a registry drops records, whatever is installed.
      ScopedMetricsRegistry silence(nullptr);
      EXPECT_EQ(metrics_registry(), nullptr);
      increment_counter("seen_total", {{"where", "silenced"}});
    }
  }
  // Compared with the scoped registry and not with null, because the process-wide one may already
  // be installed when tests repeat or run in another order.
  EXPECT_NE(metrics_registry(), scoped.get());
  increment_counter("seen_total", {{"where", "after"}});

  EXPECT_EQ(scoped->snapshot("seen_total", {{"where", "caller"}})->value, 1);
  EXPECT_EQ(scoped->snapshot("seen_total", {{"where", "task"}})->value, 1);
  EXPECT_FALSE(scoped->snapshot("seen_total", {{"where", "silenced"}}).has_value());
  EXPECT_FALSE(scoped->snapshot("seen_total", {{"where", "after"}}).has_value());
}

TEST(Metrics, TheProcessWideRegistryIsInstalledOnce) {
  // Installation lasts for the process, so a repeated run of this test
  // finds the registry of the first run in place.
  static const auto installed = std::make_shared<MetricsRegistry>();
  if (metrics_registry() == nullptr) {
    increment_counter("dropped_total");  // nothing installed: goes nowhere
    record_histogram("dropped_ms", {}, 1);
    ASSERT_TRUE(install_metrics_registry(installed).ok());
  }
  ASSERT_EQ(metrics_registry(), installed.get());
  // Records made before the installation are gone; they are not held back and delivered later.
  EXPECT_FALSE(installed->snapshot("dropped_total").has_value());
  EXPECT_FALSE(installed->snapshot("dropped_ms").has_value());

  auto again = install_metrics_registry(std::make_shared<MetricsRegistry>());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "a metrics recorder is already installed");
  EXPECT_EQ(metrics_registry(), installed.get());

  // On a repeated run the counter already holds earlier increments, so the check is for growth by
  // one. On the first run there is no snapshot yet and the base is zero.
  auto before = installed->snapshot("installed_total");
  Runtime rt(1);
  rt.spawn([] { increment_counter("installed_total"); }).join();
  EXPECT_EQ(installed->snapshot("installed_total")->value, (before ? before->value : 0) + 1);
}

}  // namespace
}  // namespace qx::types
