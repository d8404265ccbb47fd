/*
 * Exercises the runtime that runs tasks on worker threads and on a separate blocking pool,
 * together with the context values, task handles and deadlines used around it. A task is handed
 * over with spawn or spawn_blocking and its result or exception comes back through the handle.
 * Gates hold tasks at a known point, so the order of events mostly rests on them and not on
 * sleeps. The thread and mapping counts are read from /proc, which ties that test to Linux.
 */
#include "mcp-types/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/gate.hpp"

namespace qx::types {
namespace {

using namespace std::chrono_literals;

const Key<std::string> kCaller;

TEST(Context, GuardInstallsAndRestores) {
  EXPECT_EQ(Context::current().get(kCaller), nullptr);
  {
    WithContextValue<std::string> outer(kCaller, "outer");
    // The lookup gives a null pointer when nothing is installed, so the pointer is asserted before
    // it is dereferenced.
    ASSERT_NE(Context::current().get(kCaller), nullptr);
    EXPECT_EQ(*Context::current().get(kCaller), "outer");
    {
      WithContextValue<std::string> inner(kCaller, "inner");
      EXPECT_EQ(*Context::current().get(kCaller), "inner");
    }
    EXPECT_EQ(*Context::current().get(kCaller), "outer");
  }
  EXPECT_EQ(Context::current().get(kCaller), nullptr);
}

TEST(Runtime, SpawnCarriesTheCallersContextIntoTheTask) {
  Runtime rt(2);
  {
    WithContextValue<std::string> scope(kCaller, "request-7");
    // The lambda runs on another thread and captures nothing, so "request-7" can only reach it
    // through the context taken over at spawn. It returns a copy of the string, not the pointer.
    auto seen = rt.spawn([] {
      const auto* v = Context::current().get(kCaller);
      return v != nullptr ? *v : std::string("none");
    });
    auto blocking_seen = rt.spawn_blocking([] {
      const auto* v = Context::current().get(kCaller);
      return v != nullptr ? *v : std::string("none");
    });
    EXPECT_EQ(seen.join(), "request-7");
    EXPECT_EQ(blocking_seen.join(), "request-7");
  }
  // The worker thread does not keep the context after the task.
  auto after = rt.spawn([] { return Context::current().get(kCaller) == nullptr; });
  // Spawned after the scope closed, so a value left on a worker by the earlier task would show up
  // here.
  EXPECT_TRUE(after.join());
}

// A process that never spawns (most hooks) pays for no threads.
TEST(Runtime, WorkersStartWithTheFirstTask) {
  Runtime rt(3);
  // Threads are not started by the constructor; the first spawn brings up all three at once, not
  // one per task.
  EXPECT_EQ(rt.worker_count(), 0u);
  EXPECT_EQ(rt.spawn([] { return 1; }).join(), 1);
  EXPECT_EQ(rt.worker_count(), 3u);
}

TEST(Runtime, JoinForReturnsEmptyWhileRunningAndRethrowsFailures) {
  Runtime rt(1);
  qx::testing::Gate release;
  auto slow = rt.spawn_blocking([&] {
    release.wait_for();
    return 5;
  });
  // The task is still held at the gate, so the wait runs out and gives an empty result. The handle
  // stays usable: the second join_for on it collects the 5.
  EXPECT_FALSE(slow.join_for(Deadline::after(20ms)).has_value());
  release.open();
  auto value = slow.join_for(Deadline::after(5s));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 5);

  // The exception is kept with the task and rethrown in the joining thread. The return type is
  // spelled out because a body that only throws would be deduced as void.
  auto failing = rt.spawn([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.join(), std::runtime_error);
}

TEST(Runtime, BlockingWorkDoesNotStarveWorkers) {
  Runtime rt(1);
  qx::testing::Gate release;
  std::vector<Task<void>> blocked;
  // Eight blocked tasks against one worker: if any of them ran on that worker, quick could not
  // finish before the gate opens and its join_for would come back empty.
  for (int i = 0; i < 8; ++i) {
    blocked.push_back(rt.spawn_blocking([&] { release.wait_for(); }));
  }
  auto quick = rt.spawn([] { return 1; });
  auto got = quick.join_for(Deadline::after(5s));
  // Opened before the assertion, because a failed ASSERT returns at once and the blocked tasks
  // hold a reference to this local gate.
  release.open();
  ASSERT_TRUE(got.has_value());
  for (auto& t : blocked) t.join();
}

TEST(Runtime, DroppedHandleLetsWorkFinish) {
  Runtime rt(1);
  // Shared pointers captured by value, so the flag and the gate live as long as the task does,
  // whatever happens to its handle.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto dropped = std::make_shared<qx::testing::Gate>();
  {
    auto t = rt.spawn([done, dropped] {
      dropped->wait_for();
      done->store(true);
    });
  }
  dropped->open();
  // With a single worker the probe runs after the task whose handle was dropped, so reading true
  // proves that the task ran to its end.
  auto probe = rt.spawn([done] { return done->load(); });
  EXPECT_TRUE(probe.join());
}

// Once shutdown returns, the threads that finished have torn down their
// thread-local state: process exit, which runs library clean-up, must not
// race with a pool thread's own.
TEST(Runtime, ShutdownJoinsThreadsThatFinished) {
  // Static because the destructor of a local class cannot name an automatic variable of the
  // enclosing function. It is reset below so that a repeated run starts from zero.
  static std::atomic<int> torn_down;
  torn_down = 0;
  struct Local {
    ~Local() { torn_down.fetch_add(1); }
  };
  Runtime rt(2);
  auto blocking = rt.spawn_blocking([] {
    // Destroyed when its thread exits, not when the task ends. Each of the two tasks creates one
    // on its own thread, so a count of 2 means both threads have really ended.
    thread_local Local local;
    (void)local;
  });
  auto worker = rt.spawn([] {
    thread_local Local local;
    (void)local;
  });
  blocking.join();
  worker.join();
  // Joining a task only waits for its result. The count is read after shutdown, which also waits
  // for the threads.
  rt.shutdown(Deadline::after(10s));
  EXPECT_EQ(torn_down.load(), 2);
}

// Serves two kinds of /proc path: the task directory has one entry per thread, and the maps file
// one line per memory mapping.
std::size_t count_of(const std::filesystem::path& path) {
  if (std::filesystem::is_directory(path)) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path),
                                                  std::filesystem::directory_iterator()));
  }
  std::ifstream in(path);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// The blocking pool grows for a burst and lets its threads go once idle;
// an ended thread keeps its stack until it is joined, so a gateway serving
// wave after wave of requests grew its address space by a stack for every
// thread each wave started.
TEST(Runtime, BlockingThreadsThatIdledOutLeaveNothingBehindWaveAfterWave) {
  constexpr int kThreads = 8;
  constexpr int kWaves = 6;
  Runtime rt(1, 20ms);
  // Taken before any task is handed over. The waves use only spawn_blocking, so falling back to
  // this number also requires that no worker thread was started on the way.
  const std::size_t threads_before = count_of("/proc/self/task");
  std::size_t mappings_after_first = 0;
  for (int wave = 0; wave < kWaves; ++wave) {
    std::atomic<int> started{0};
    qx::testing::Gate all_started;
    std::vector<Task<void>> burst;
    for (int i = 0; i < kThreads; ++i) {
      burst.push_back(rt.spawn_blocking([&] {
        // fetch_add returns the old count, so the eighth arrival sees 7 + 1 == 8 and opens the
        // gate. None can leave before that, which forces eight threads to be alive at the same
        // time.
        if (started.fetch_add(1) + 1 == kThreads) all_started.open();
        all_started.wait_for();
      }));
    }
    ASSERT_TRUE(all_started.wait_for()) << "the pool ran fewer than " << kThreads << " at once";
    for (auto& t : burst) t.join();
    // The burst's threads idle out before the next wave begins.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (count_of("/proc/self/task") > threads_before &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_LE(count_of("/proc/self/task"), threads_before) << "wave " << wave;
    // The baseline is taken after the first wave, so lasting mappings made by first use are not
    // counted as growth.
    if (wave == 0) mappings_after_first = count_of("/proc/self/maps");
  }
  // Each kept stack is a mapping and its guard page.
  EXPECT_LT(count_of("/proc/self/maps"), mappings_after_first + kThreads)
      << "mappings after the first wave: " << mappings_after_first;
}

TEST(Runtime, WorkerCountFromEnvironment) {
  struct Case {
    const char* value;
    bool ok;
    std::size_t expected;
  };
  // Only a plain positive number is taken: zero, a sign, a word, an empty value and a leading
  // space are errors, not silent defaults.
  const Case cases[] = {{"3", true, 3},    {"0", false, 0},  {"", false, 0},
                        {"two", false, 0}, {"-1", false, 0}, {" 2", false, 0}};
  for (const auto& c : cases) {
    ::setenv("QUORVELANTRIX_WORKER_THREADS", c.value, 1);
    auto n = Runtime::worker_count_from_environment();
    EXPECT_EQ(n.ok(), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(*n, c.expected);
    } else {
      // The error must name the variable, so that whoever set it can tell which one to correct.
      EXPECT_NE(n.error().find("QUORVELANTRIX_WORKER_THREADS"), std::string::npos);
    }
  }
  ::unsetenv("QUORVELANTRIX_WORKER_THREADS");
  auto n = Runtime::worker_count_from_environment();
  ASSERT_TRUE(n.ok());
  EXPECT_GE(*n, 1u);
}

TEST(Deadline, OrderingAndExpiry) {
  auto never = Deadline::never();
  EXPECT_FALSE(never.expired());
  // A negative delay gives a deadline already in the past. What remains is clamped to zero rather
  // than going negative, and min picks the earlier of the two deadlines.
  auto past = Deadline::after(-1ms);
  EXPECT_TRUE(past.expired());
  EXPECT_EQ(past.remaining(), Deadline::Clock::duration::zero());
  EXPECT_TRUE(never.min(past).expired());
}

}  // namespace
}  // namespace qx::types
