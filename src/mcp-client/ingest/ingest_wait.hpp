// The bounds of the wait for queued ingest jobs: three limits read from the
// settings snapshot, each clamped to a fixed range, and the progress
// signature that tells a slow job (its signature moves) from a stalled one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qx::client {

// An unsigned decimal (an optional "+", then ASCII digits only) raised to
// `min` or lowered to `max`; the default for no text, anything else, and a
// value beyond 64 bits.
std::uint64_t env_u64_clamped(const std::optional<std::string>& value, std::uint64_t fallback,
                              std::uint64_t min, std::uint64_t max);

struct IngestWaitLimits {
  std::chrono::seconds total{600};  // since the wait began
  std::chrono::seconds idle{45};    // since the signature last moved
  std::chrono::seconds soft{60};    // since the wait began; the jobs go on
};

// QUORVELANTRIX_INGEST_WAIT_TIMEOUT_SECONDS (600, 60..3600),
// ..._IDLE_TIMEOUT_SECONDS (45, 10..600), ..._SOFT_WAIT_SECONDS (60, 10..600).
IngestWaitLimits ingest_wait_limits();

// "a:b:c:d:" + the running jobs' phases in byte order joined by ",".
std::string ingest_progress_signature(std::int64_t a, std::int64_t b, std::int64_t c,
                                      std::int64_t d, const std::set<std::string>& phases);

enum class IngestWaitEnd : std::uint8_t { Done, Idle, Timeout, SoftWait };

// "idle", "timeout", "soft_wait" (and "done").
std::string_view ingest_wait_end_reason(IngestWaitEnd end);

// The wait's clocks: fed after every poll, it says when the wait ends.
class IngestWaitClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  IngestWaitClock(IngestWaitLimits limits, time_point started)
      : limits_(limits), started_(started), moved_(started) {}

  // `status_read`: at least one job status has been read successfully so far.
  std::optional<IngestWaitEnd> after_poll(const std::string& signature, std::size_t pending,
                                          bool status_read, time_point now);

 private:
  IngestWaitLimits limits_;
  time_point started_;
  time_point moved_;
  std::optional<std::string> signature_;
};

// Logs the early end at info level; the jobs go on on the service's side.
void log_early_ingest_wait_end(IngestWaitEnd end, std::size_t pending);

}  // namespace qx::client
