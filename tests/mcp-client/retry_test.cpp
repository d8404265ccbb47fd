/*
 * Pins the client's retry arithmetic and retry decisions as tables of inputs and expected results.
 * The delay tests feed a policy and an attempt number counted from zero to the backoff functions;
 * the jitter draw is either passed in, which gives exact results, or taken live, which can only be
 * held to bounds. The decision tests cross an HTTP method with a status or a transport error.
 * Methods that create something are held to a stricter rule, since repeating them could act twice.
 */
#include "mcp-client/retry.hpp"

#include <gtest/gtest.h>

#include "mcp-client/http.hpp"

namespace qx::client {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(RetryPolicy, DefaultsMatchTheClient) {
  RetryPolicy p;
  EXPECT_EQ(p.base_delay, 1s);
  EXPECT_EQ(p.max_delay, 30s);
  EXPECT_DOUBLE_EQ(p.jitter_factor, 0.1);
  EXPECT_EQ(p.max_retries, 3u);
}

TEST(RetryPolicy, BackoffStaysWithinItsBounds) {
  struct Case {
    std::int32_t attempt;
    milliseconds low;
    milliseconds high;
  };
  // Each window is the base doubled per attempt, capped, then widened by ten percent: attempt 2
  // gives 4000 ms, so 3600 to 4400. Attempt 5 would be 32 s and is cut to 30 s before the jitter,
  // so 33000 ms may exceed max_delay. Attempts 62 and 1000 would overflow a plain shift.
  const Case cases[] = {
      {0, 900ms, 1100ms},     {1, 1800ms, 2200ms},    {2, 3600ms, 4400ms},
      {3, 7200ms, 8800ms},    {4, 14400ms, 17600ms},  {5, 27000ms, 33000ms},
      {10, 27000ms, 33000ms}, {62, 27000ms, 33000ms}, {1000, 27000ms, 33000ms},
  };
  const RetryPolicy p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempt);
    // The extremes of the jitter draw and a few in between.
    for (double r : {-1.0, -0.5, 0.0, 0.37, 1.0}) {
      auto d = backoff_delay(p, c.attempt, r);
      EXPECT_GE(d, c.low) << r;
      EXPECT_LE(d, c.high) << r;
    }
    auto live = backoff_delay_with_jitter(p, c.attempt);
    EXPECT_GE(live, c.low);
    EXPECT_LE(live, c.high);
  }
  EXPECT_EQ(backoff_delay(p, 0, -1.0), 900ms);
  EXPECT_EQ(backoff_delay(p, 3, 1.0), 8800ms);
}

TEST(RetryPolicy, WithoutJitterTheDelayIsExact) {
  RetryPolicy p;
  p.jitter_factor = 0;
  EXPECT_EQ(backoff_delay_with_jitter(p, 0), 1000ms);
  EXPECT_EQ(backoff_delay_with_jitter(p, 1), 2000ms);
  EXPECT_EQ(backoff_delay_with_jitter(p, 2), 4000ms);
  EXPECT_EQ(backoff_delay_with_jitter(p, 7), 30000ms);
  // Sub-millisecond parts of the policy are dropped before doubling.
  p.base_delay = 1500us;
  // 1500 us is cut to 1 ms and doubled three times; doubling first would give 12 ms.
  EXPECT_EQ(backoff_delay(p, 3, 0.0), 8ms);
}

TEST(RetryPolicy, LargeJitterNeverGoesNegative) {
  RetryPolicy p;
  p.jitter_factor = 2.5;
  // 1000 ms times (1 - 2.5) would be -1500 ms, so the result is held at zero.
  EXPECT_EQ(backoff_delay(p, 0, -1.0), 0ms);
  EXPECT_EQ(backoff_delay(p, 0, 1.0), 3500ms);
  EXPECT_GE(backoff_delay_with_jitter(p, 4), 0ms);
}

TEST(RetryPolicy, ClockJitterSpansMinusOneToOne) {
  using std::chrono::system_clock;
  const auto second = system_clock::time_point(std::chrono::seconds(1'700'000'000));
  // The draw is the position within the current second, stretched from 0..1 to -1..1. The last
  // nanosecond gives 0.999999998, hence the tolerance below.
  EXPECT_DOUBLE_EQ(clock_jitter(second), -1.0);
  EXPECT_DOUBLE_EQ(clock_jitter(second + 500ms), 0.0);
  EXPECT_NEAR(clock_jitter(second + 999'999'999ns), 1.0, 1e-8);
  EXPECT_DOUBLE_EQ(clock_jitter(system_clock::time_point(-5s)), -1.0);
}

TEST(RetryPolicy, RetryAfterIsCappedAtTheMaximumDelay) {
  RetryPolicy p;
  struct Case {
    std::int64_t seconds;
    milliseconds wait;
  };
  // Negative waits become zero. The cap must take effect before the conversion to milliseconds,
  // because INT64_MAX times 1000 does not fit in 64 bits.
  const Case cases[] = {
      {7, 7000ms},          {0, 0ms}, {-3, 0ms}, {30, 30000ms}, {31, 30000ms}, {3600, 30000ms},
      {INT64_MAX, 30000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(retry_after_delay(p, c.seconds), c.wait);
  }
  p.max_delay = 2500ms;
  EXPECT_EQ(retry_after_delay(p, 2), 2000ms);
  EXPECT_EQ(retry_after_delay(p, 3), 2500ms);
}

TEST(RetryPolicy, NextDelayPrefersTheCappedRetryAfter) {
  const RetryPolicy p;
  EXPECT_EQ(next_retry_delay(p, 2, 7), 7000ms);  // no jitter on a named wait
  EXPECT_EQ(next_retry_delay(p, 0, 86400), 30000ms);
  auto backoff = next_retry_delay(p, 2, std::nullopt);
  EXPECT_GE(backoff, 3600ms);
  EXPECT_LE(backoff, 4400ms);
}

TEST(RetryDecision, StatusesByMethod) {
  struct Case {
    int status;
    bool idempotent;  // GET, PUT, DELETE
    bool creating;    // POST, PATCH
  };
  // 429 and 503 are retried for both groups of methods, 408, 500, 502 and 504 only for the
  // idempotent ones. 501 is refused although it is a 5xx status.
  const Case cases[] = {
      {408, true, false},  {429, true, true},   {500, true, false},  {501, false, false},
      {502, true, false},  {503, true, true},   {504, true, false},  {400, false, false},
      {401, false, false}, {403, false, false}, {404, false, false}, {409, false, false},
      {200, false, false}, {302, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    for (const char* m : {"GET", "PUT", "DELETE"})
      EXPECT_EQ(should_retry_status(m, c.status), c.idempotent) << m;
    for (const char* m : {"POST", "PATCH"})
      EXPECT_EQ(should_retry_status(m, c.status), c.creating) << m;
  }
}

TEST(RetryDecision, TransportFailuresByMethod) {
  struct Case {
    HttpErrorKind kind;
    bool surely_not_sent;
    bool idempotent;
    bool creating;
  };
  // For a creating method the not-sent flag decides between retry and failure, but it does not
  // override the kind: a cancelled or invalid request stays refused even when nothing left the
  // client.
  const Case cases[] = {
      {HttpErrorKind::Connect, true, true, true},
      {HttpErrorKind::Timeout, true, true, true},  // connect timed out
      {HttpErrorKind::Timeout, false, true, false},
      {HttpErrorKind::Transfer, false, true, false},
      {HttpErrorKind::Transfer, true, true, true},
      {HttpErrorKind::Cancelled, true, false, false},
      {HttpErrorKind::InvalidRequest, true, false, false},
      {HttpErrorKind::TooLarge, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.kind)) +
                 (c.surely_not_sent ? " not sent" : " maybe sent"));
    HttpError e{c.kind, c.surely_not_sent, "x"};
    for (const char* m : {"GET", "PUT", "DELETE"})
      EXPECT_EQ(should_retry_transport(m, e), c.idempotent) << m;
    for (const char* m : {"POST", "PATCH"})
      EXPECT_EQ(should_retry_transport(m, e), c.creating) << m;
  }
}

}  // namespace
}  // namespace qx::client
