/*
 * Keeps refusals in one atomic count and the time of the last line in another, with no lock.
 * Counting and flushing both end in `take_due`, where threads compete to move that time and the
 * winner empties the count; `take_all` skips both the period and the contest. A refusal counted
 * between those two steps joins the line being made.
 */
#include "mcp-server/transport/http/refusal_count.hpp"

#include <algorithm>
#include <utility>

namespace qx::server::http {

RefusalCount::RefusalCount(Clock::duration period, ClockSource clock)
    : period_(period), clock_(clock ? std::move(clock) : [] { return Clock::now(); }) {}

std::optional<RefusalCount::Line> RefusalCount::note() {
  pending_.fetch_add(1, std::memory_order_relaxed);
  return take_due();
}

std::optional<RefusalCount::Line> RefusalCount::flush() {
  if (pending_.load(std::memory_order_relaxed) == 0) return std::nullopt;
  return take_due();
}

std::optional<RefusalCount::Clock::duration> RefusalCount::until_due() const {
  if (pending_.load(std::memory_order_relaxed) == 0) return std::nullopt;
  const Clock::rep last = last_line_.load(std::memory_order_acquire);
  if (last == kNever) return Clock::duration::zero();
  // With a period of 1 s and a line at 10.0 s, 10.3 s gives 0.7 s; at 11.5 s the negative rest
  // becomes zero.
  const Clock::rep left = last + period_.count() - clock_().time_since_epoch().count();
  return Clock::duration(std::max<Clock::rep>(left, 0));
}

std::optional<RefusalCount::Line> RefusalCount::take_all() {
  if (pending_.load(std::memory_order_relaxed) == 0) return std::nullopt;
  const Clock::rep now = clock_().time_since_epoch().count();
  // Moved even if the count then proves empty, so the next period starts here.
  const Clock::rep last = last_line_.exchange(now, std::memory_order_acq_rel);
  Line line;
  line.refused = pending_.exchange(0, std::memory_order_acq_rel);
  if (line.refused == 0) return std::nullopt;
  if (last != kNever) line.since_last = Clock::duration(now - last);
  return line;
}

std::optional<RefusalCount::Line> RefusalCount::take_due() {
  const Clock::rep now = clock_().time_since_epoch().count();
  Clock::rep last = last_line_.load(std::memory_order_acquire);
  // `kNever` is tested first because subtracting the smallest value would overflow.
  if (last != kNever && now - last < period_.count()) return std::nullopt;
  // Whoever moves the time of the last line writes the line; the others
  // leave their refusals to it or to the next.
  if (!last_line_.compare_exchange_strong(last, now, std::memory_order_acq_rel)) {
    return std::nullopt;
  }
  Line line;
  // After a line at 10.0 s, refusals at 10.2 and 10.7 wait; one at 11.1 takes all three, 1.1 s
  // since the last.
  line.refused = pending_.exchange(0, std::memory_order_acq_rel);
  if (line.refused == 0) return std::nullopt;
  if (last != kNever) line.since_last = Clock::duration(now - last);
  return line;
}

}  // namespace qx::server::http
