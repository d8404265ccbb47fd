/*
 * Turns three optional settings texts into bounded durations and decides, poll by poll, whether a
 * wait on queued jobs should stop. The caller builds a signature from counters and phases, passes
 * it to the clock with the pending count, and gets either an end or nothing, which means poll
 * again. The clock remembers the last signature and when it changed, so one object has to see the
 * polls of one wait in time order.
 */
#include "mcp-client/ingest/ingest_wait.hpp"

#include <spdlog/spdlog.h>

#include <limits>

#include "mcp-types/settings/settings.hpp"

namespace qx::client {

// With fallback 600 and range 60..3600, "5" gives 60, "9999" gives 3600 and "12s" gives 600. The
// fallback is returned as passed, without clamping.
std::uint64_t env_u64_clamped(const std::optional<std::string>& value, std::uint64_t fallback,
                              std::uint64_t min, std::uint64_t max) {
  if (!value) return fallback;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return fallback;
  std::uint64_t parsed = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : digits) {
    if (c < '0' || c > '9') return fallback;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the sum cannot wrap: 18446744073709551615 still passes, while
    // a last digit of 6 lowers the bound by one and gives the fallback.
    if (parsed > (kMax - digit) / 10) return fallback;
    parsed = parsed * 10 + digit;
  }
  if (parsed < min) return min;
  if (parsed > max) return max;
  return parsed;
}

IngestWaitLimits ingest_wait_limits() {
  const auto& s = types::current_settings();
  const auto secs = [](std::uint64_t n) { return std::chrono::seconds(static_cast<long>(n)); };
  return IngestWaitLimits{
      secs(env_u64_clamped(s.ingest_wait_timeout_seconds, 600, 60, 3600)),
      secs(env_u64_clamped(s.ingest_idle_timeout_seconds, 45, 10, 600)),
      secs(env_u64_clamped(s.ingest_soft_wait_seconds, 60, 10, 600)),
  };
}

std::string ingest_progress_signature(std::int64_t a, std::int64_t b, std::int64_t c,
                                      std::int64_t d, const std::set<std::string>& phases) {
  std::string out = std::to_string(a) + ':' + std::to_string(b) + ':' + std::to_string(c) + ':' +
                    std::to_string(d) + ':';
  bool first = true;
  for (const auto& phase : phases) {
    if (!first) out.push_back(',');
    first = false;
    out.append(phase);
  }
  return out;
}

std::string_view ingest_wait_end_reason(IngestWaitEnd end) {
  switch (end) {
    case IngestWaitEnd::Done:
      return "done";
    case IngestWaitEnd::Idle:
      return "idle";
    case IngestWaitEnd::Timeout:
      return "timeout";
    case IngestWaitEnd::SoftWait:
      return "soft_wait";
  }
  return "done";
}

std::optional<IngestWaitEnd> IngestWaitClock::after_poll(const std::string& signature,
                                                         std::size_t pending, bool status_read,
                                                         time_point now) {
  // The stored signature starts out absent, so the first poll counts as movement and idle time
  // runs from there, not from the start of the wait.
  if (signature_ != signature) {
    signature_ = signature;
    moved_ = now;
  }
  // The order ranks the ends: no pending jobs wins over an expired limit. With the defaults a
  // moving job ends as SoftWait at 60 s; Timeout needs a poll that already finds 600 s gone.
  if (pending == 0) return IngestWaitEnd::Done;
  if (status_read && now - moved_ >= limits_.idle) return IngestWaitEnd::Idle;
  if (now - started_ >= limits_.total) return IngestWaitEnd::Timeout;
  if (now - started_ >= limits_.soft) return IngestWaitEnd::SoftWait;
  return std::nullopt;
}

void log_early_ingest_wait_end(IngestWaitEnd end, std::size_t pending) {
  spdlog::info(
      "wait_for_ingest_jobs: returning early ({}) with {} job(s) still in flight; server will "
      "continue indexing in the background",
      ingest_wait_end_reason(end), pending);
}

}  // namespace qx::client
