// Back-off between attempts of a cloud API request, and which failures are
// worth another attempt.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qx::client {

struct HttpError;

struct RetryPolicy {
  std::chrono::nanoseconds base_delay = std::chrono::seconds(1);
  std::chrono::nanoseconds max_delay = std::chrono::seconds(30);
  double jitter_factor = 0.1;
  std::uint32_t max_retries = 3;
};

// min(base * 2^attempt, max), varied by jitter_factor * r either way and
// clamped at zero; attempt 0 is the delay before the first retry. `r` lies
// in [-1, 1].
std::chrono::milliseconds backoff_delay(const RetryPolicy& policy, std::int32_t attempt, double r);

// r drawn from the real-time clock's nanoseconds within the current second:
// 2 * ns / 1e9 - 1; -1 before the Unix epoch.
double clock_jitter(std::chrono::system_clock::time_point now);

std::chrono::milliseconds backoff_delay_with_jitter(const RetryPolicy& policy,
                                                    std::int32_t attempt);

// The wait a 429's Retry-After asks for, never longer than the policy's
// maximum delay: the stdio server handles one message at a time, so an
// uncapped wait would freeze it. Negative values wait not at all.
std::chrono::milliseconds retry_after_delay(const RetryPolicy& policy, std::int64_t seconds);

// The wait before retry number `attempt` (0 for the first): the capped
// Retry-After of a rate-limited answer when it named one, else the back-off.
std::chrono::milliseconds next_retry_delay(const RetryPolicy& policy, std::int32_t attempt,
                                           std::optional<std::int64_t> retry_after_seconds);

// 408, 429, 500, 502, 503, 504.
bool is_retryable_status(int status);

// GET, PUT, DELETE (and HEAD, OPTIONS): sending them twice does no harm.
bool is_idempotent_method(std::string_view method);

// Whether a response with this status deserves another attempt. POST and
// PATCH may have taken effect already, so they are sent again only when the
// service said it did not act (429, 503); a duplicated creation is lost data
// for the user.
bool should_retry_status(std::string_view method, int status);

// Whether a failure without a response deserves another attempt: idempotent
// methods on any timeout or network failure; POST and PATCH only when the
// request surely did not reach the service. A cancelled or malformed
// request is never sent again, nor one whose answer was too large: the
// service would send the same again.
bool should_retry_transport(std::string_view method, const HttpError& error);

}  // namespace qx::client
