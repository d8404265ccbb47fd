/*
 * Decides whether a failed request may be sent again and how many milliseconds to wait first.
 * should_retry_status judges a response and should_retry_transport a failure without one; both ask
 * is_idempotent_method. next_retry_delay then picks the service's own wait or the computed
 * back-off. Nothing here keeps state or counts attempts against the policy's max_retries, so the
 * caller does the counting.
 */
#include "mcp-client/retry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mcp-client/http.hpp"

namespace qx::client {

namespace {

double whole_millis(std::chrono::nanoseconds d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

std::chrono::milliseconds backoff_delay(const RetryPolicy& policy, std::int32_t attempt, double r) {
  const double base = whole_millis(policy.base_delay);
  const double max = whole_millis(policy.max_delay);
  // ldexp works in doubles, so a huge attempt gives infinity rather than an overflow, and min
  // brings it back. With the default policy attempt 3 gives 8000 ms, and attempt 5 gives 32000,
  // capped to 30000. Jitter comes after the cap, so the result can reach 33000.
  double d = std::min(std::ldexp(base, attempt), max);
  d += policy.jitter_factor * d * r;
  if (!(d > 0)) return std::chrono::milliseconds::zero();  // also NaN
  constexpr auto kMax = std::chrono::milliseconds::max().count();
  // Checked before the cast below, because converting a double beyond the integer's range is
  // undefined.
  if (d >= static_cast<double>(kMax)) return std::chrono::milliseconds::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::floor(d)));
}

double clock_jitter(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) return -1.0;
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
  // Maps [0, 1) onto [-1, 1): 750,000,000 ns gives 0.5.
  return 2.0 * (static_cast<double>(ns) / 1e9) - 1.0;
}

std::chrono::milliseconds backoff_delay_with_jitter(const RetryPolicy& policy,
                                                    std::int32_t attempt) {
  return backoff_delay(policy, attempt, clock_jitter(std::chrono::system_clock::now()));
}

std::chrono::milliseconds retry_after_delay(const RetryPolicy& policy, std::int64_t seconds) {
  const auto cap = std::chrono::duration_cast<std::chrono::milliseconds>(policy.max_delay);
  if (seconds <= 0) return std::chrono::milliseconds::zero();
  // Compared in seconds first, so a huge value never reaches the conversion to milliseconds, which
  // could overflow. A cap of 30000 ms returns here from 31 seconds on.
  if (seconds >= cap.count() / 1000 + 1) return cap;
  return std::min(std::chrono::milliseconds(std::chrono::seconds(seconds)), cap);
}

std::chrono::milliseconds next_retry_delay(const RetryPolicy& policy, std::int32_t attempt,
                                           std::optional<std::int64_t> retry_after_seconds) {
  // A named wait replaces the back-off entirely, without jitter; zero means retry at once.
  if (retry_after_seconds) return retry_after_delay(policy, *retry_after_seconds);
  return backoff_delay_with_jitter(policy, attempt);
}

bool is_retryable_status(int status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

bool is_idempotent_method(std::string_view method) {
  return method == "GET" || method == "PUT" || method == "DELETE" || method == "HEAD" ||
         method == "OPTIONS";
}

bool should_retry_status(std::string_view method, int status) {
  if (is_idempotent_method(method)) return is_retryable_status(status);
  return status == 429 || status == 503;
}

bool should_retry_transport(std::string_view method, const HttpError& error) {
  switch (error.kind) {
    case HttpErrorKind::Cancelled:
    case HttpErrorKind::InvalidRequest:
    case HttpErrorKind::TooLarge:
      return false;
    case HttpErrorKind::Connect:
    case HttpErrorKind::Timeout:
    case HttpErrorKind::Transfer:
      return is_idempotent_method(method) || error.surely_not_sent;
  }
  return false;
}

}  // namespace qx::client
