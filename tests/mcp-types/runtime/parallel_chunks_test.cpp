// Chunks of a run handed to a few threads: each item exactly once, a
// refusal or an exception ends the run for every thread.
#include "mcp-types/runtime/parallel_chunks.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

namespace qx::types {
namespace {

TEST(RunInChunks, EveryItemOnceWhateverTheSplit) {
  struct Case {
    std::size_t count, chunk, threads;
  };
  // The splits cover the edges: no items at all, fewer items than one chunk, a short last chunk
  // (1000 is 142 chunks of 7 plus 6), one chunk holding everything, a single thread, and a chunk
  // size of 0, which must still visit all five items.
  for (const Case c : {Case{0, 8, 4}, Case{1, 8, 4}, Case{1000, 7, 4}, Case{1000, 1000, 4},
                       Case{999, 64, 1}, Case{5, 0, 3}}) {
    // The counters are atomic because chunks may run on different threads; a skipped item would
    // stay at 0 and a repeated one reach 2.
    std::vector<std::atomic<int>> seen(c.count);
    std::atomic<std::size_t> highest_thread = 0;
    const bool done = run_in_chunks(
        c.count, c.chunk, c.threads, [&](std::size_t begin, std::size_t end, std::size_t thread) {
          for (std::size_t i = begin; i < end; ++i) ++seen[i];
          // Keeps a running maximum without a lock. A failed exchange reloads was, so the loop
          // either retries or stops once another thread has stored an index at least as high.
          std::size_t was = highest_thread.load();
          while (thread > was && !highest_thread.compare_exchange_weak(was, thread)) {
          }
          return true;
        });
    EXPECT_TRUE(done);
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i].load(), 1) << c.count << " " << i;
    EXPECT_LT(highest_thread.load(), std::max<std::size_t>(1, c.threads));
  }
}

TEST(RunInChunks, RefusalAndFailureStopTheRun) {
  std::atomic<std::size_t> chunks = 0;
  // Chunks starting at 0, 10, 20, 30 and 40 are accepted and any later one is refused. A full run
  // would take 10,000 chunks.
  EXPECT_FALSE(run_in_chunks(100'000, 10, 4, [&](std::size_t begin, std::size_t, std::size_t) {
    ++chunks;
    return begin < 50;
  }));
  EXPECT_LT(chunks.load(), 10'000u);  // the rest were never handed out

  EXPECT_THROW(run_in_chunks(1000, 10, 4,
                             [](std::size_t begin, std::size_t, std::size_t) -> bool {
                               // With chunks of 10 one of them begins exactly at 500, so the throw
                               // is certain to be reached.
                               if (begin == 500) throw std::runtime_error("chunk failed");
                               return true;
                             }),
               std::runtime_error);
}

TEST(RunInChunks, ThreadCountIsBounded) {
  EXPECT_GE(bounded_thread_count(), 1u);
  EXPECT_LE(bounded_thread_count(), 4u);
  EXPECT_EQ(bounded_thread_count(1), 1u);
}

// A process kept to a few processors gets no more threads than it may run.
TEST(RunInChunks, ThreadCountFollowsTheProcessorsAllowed) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  // Processor 0 may be outside the allowed set, so the lowest allowed one is looked up instead.
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &before)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const std::size_t pinned = bounded_thread_count(4);
  // The old mask is put back before the result is checked, so a failed expectation cannot leave
  // the thread pinned for later tests.
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(pinned, 1u);
  EXPECT_EQ(bounded_thread_count(64),
            std::min<std::size_t>(64, static_cast<std::size_t>(CPU_COUNT(&before))));
}

}  // namespace
}  // namespace qx::types
