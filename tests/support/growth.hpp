// For tests of work whose cost must follow the size of its input: the same
// work at a size and at four times it, timed within one run. A busy machine
// slows both alike, so their ratio still tells work that grows with its
// input (four times as long) from work that grows with its square (sixteen
// times), where a fixed bound on either time fails for the machine's load
// alone. What the times themselves come to is the benchmarks' business.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

namespace qx::testing {

using Seconds = std::chrono::duration<double>;

struct Growth {
  std::size_t n = 0;
  // The fastest run at each size: the one the machine's load took least from.
  Seconds at_n{};
  Seconds at_4n{};
  // Rounds run in full, each a run at n and one at 4n.
  int rounds = 0;
  double ratio() const { return at_4n / at_n; }
};

// What a run costs. The time it took, for work this process does among
// threads it does not own; or the processor time this process and the
// children it waited for used meanwhile, for work done in a child the run
// waits for: a machine whose cores are taken by other work makes a run wait
// for them, which the first counts and the second does not.
enum class GrowthMeasure { elapsed, processor };

struct GrowthRuns {
  int rounds = 3;
  GrowthMeasure measure = GrowthMeasure::elapsed;
  // No round starts past it; a run still going at twice it is a hang, and
  // the process aborts rather than wait for it.
  std::chrono::seconds guard{120};
};

// Runs `work(n)` and `work(4 * n)` in turn, round after round, so that a
// change of the machine's load falls on both sizes alike. Stops early at a
// fatal failure of the work's own.
template <class Work>
Growth growth_of(Work&& work, std::size_t n, GrowthRuns runs = {}) {
  using Clock = std::chrono::steady_clock;
  std::jthread watch([n, limit = 2 * runs.guard](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any woken;
    std::unique_lock lock(mu);
    woken.wait_for(lock, stop, limit, [] { return false; });
    if (stop.stop_requested()) return;
    std::fprintf(stderr, "the work at %zu or %zu still runs after %lld s: it hangs\n", n, 4 * n,
                 static_cast<long long>(limit.count()));
    std::abort();
  });
  const auto processor = [] {
    const auto used = [](int who) {
      rusage u{};
      ::getrusage(who, &u);
      return Seconds(static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                     static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6);
    };
    return used(RUSAGE_SELF) + used(RUSAGE_CHILDREN);
  };
  const auto timed = [&](std::size_t size) {
    if (runs.measure == GrowthMeasure::processor) {
      const Seconds before = processor();
      work(size);
      return processor() - before;
    }
    const auto start = Clock::now();
    work(size);
    return Seconds(Clock::now() - start);
  };
  Growth g{.n = n};
  const auto end = Clock::now() + runs.guard;
  while (g.rounds < runs.rounds && Clock::now() < end) {
    const Seconds small = timed(n);
    if (::testing::Test::HasFatalFailure()) break;
    const Seconds large = timed(4 * n);
    if (::testing::Test::HasFatalFailure()) break;
    g.at_n = g.rounds == 0 ? small : std::min(g.at_n, small);
    g.at_4n = g.rounds == 0 ? large : std::min(g.at_4n, large);
    ++g.rounds;
  }
  return g;
}

// Whether the work at 4n took at most `most` times as long as at n; both
// times are in the message. Below a hundredth of a second at n the time is
// mostly the timer's and the scheduler's, and nothing is told.
inline ::testing::AssertionResult grows_at_most(const Growth& g, double most) {
  std::ostringstream times;
  times << g.at_n.count() << " s at " << g.n << ", " << g.at_4n.count() << " s at " << 4 * g.n
        << " (the fastest of " << g.rounds << "): " << g.ratio() << " times as long, " << most
        << " at most";
  if (g.rounds == 0) return ::testing::AssertionFailure() << "no round ran in full";
  if (g.at_n < Seconds(0.01)) {
    return ::testing::AssertionFailure() << "too quick to time, take a larger n: " << times.str();
  }
  if (g.ratio() > most) return ::testing::AssertionFailure() << times.str();
  return ::testing::AssertionSuccess() << times.str();
}

}  // namespace qx::testing
