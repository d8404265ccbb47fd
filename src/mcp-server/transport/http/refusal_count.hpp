// Refusals that are logged as a count over time: a flood of them writes at
// most one line a period, each saying how many were refused since the line
// before, where one line for each would let any client fill the log.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace qx::server::http {

class RefusalCount {
 public:
  using Clock = std::chrono::steady_clock;
  // Empty means the steady clock.
  using ClockSource = std::function<Clock::time_point()>;

  // A line due now: how many were refused since the line before, and how
  // long ago that line was (none for the first line).
  struct Line {
    std::uint64_t refused = 0;
    std::optional<Clock::duration> since_last;
  };

  explicit RefusalCount(Clock::duration period = std::chrono::seconds(1), ClockSource clock = {});

  // Counts one refusal. The first one ever is due at once; later ones once
  // a period has passed since the last line. Safe from any thread: of those
  // that note at the same moment, one gets the line.
  std::optional<Line> note();
  // The line due now for refusals counted and not yet written, counting
  // none: so the last of a burst reaches the log with a later request, not
  // only with a later refusal. Costs one atomic load while none is pending.
  std::optional<Line> flush();
  // How long until the line for refusals not yet written is due, by the
  // count's clock; none while none is pending.
  std::optional<Clock::duration> until_due() const;
  // The line for every refusal not yet written, due or not: what is said
  // on the way out.
  std::optional<Line> take_all();

 private:
  std::optional<Line> take_due();

  Clock::duration period_;
  ClockSource clock_;
  std::atomic<std::uint64_t> pending_{0};
  // The time of the last line, in ticks of the clock; kNever before the
  // first.
  static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::min();
  std::atomic<Clock::rep> last_line_{kNever};
};

}  // namespace qx::server::http
