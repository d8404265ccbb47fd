/*
 * Splits a range of items into chunks that the caller's thread and a few helpers claim from one
 * shared atomic counter, so a slow chunk holds up only the thread that has it. A false answer or
 * an exception raises a shared stop flag, which threads read between chunks. The outcome is read
 * after the helpers are joined.
 */
#include "mcp-types/runtime/parallel_chunks.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qx::types {

std::size_t bounded_thread_count(std::size_t cap) {
  // The processors this process may run on: more threads than those only
  // wait for each other.
  std::size_t online = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    online = std::min(online, std::max<std::size_t>(1, static_cast<std::size_t>(CPU_COUNT(&allowed))));
  }
  return std::max<std::size_t>(1, std::min(cap, online));
}

bool run_in_chunks(std::size_t count, std::size_t chunk, std::size_t threads,
                   const ChunkWork& work) {
  chunk = std::max<std::size_t>(1, chunk);
  // Rounds up without forming count + chunk, which could wrap: 10 items in chunks of 4 give 2 + 1
  // = 3 chunks, hence at most 3 threads.
  const std::size_t chunks = count / chunk + (count % chunk != 0 ? 1 : 0);
  threads = std::max<std::size_t>(1, std::min(threads, chunks));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> refused{false};
  std::mutex failure_mu;
  std::exception_ptr failure;
  auto body = [&](std::size_t thread) {
    try {
      while (!stop.load(std::memory_order_relaxed)) {
        const std::size_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
        if (begin >= count) return;
        if (!work(begin, std::min(count, begin + chunk), thread)) {
          refused.store(true);
          stop.store(true);
          return;
        }
      }
    } catch (...) {
      const std::lock_guard lock(failure_mu);
      if (!failure) failure = std::current_exception();
      stop.store(true);
    }
  };
  {
    // The jthread destructors join at the end of this block, so the unlocked read of failure below
    // sees what the helpers wrote.
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(body, t);
      } catch (const std::system_error&) {
        break;  // fewer threads do the same work
      }
    }
    body(0);
  }
  if (failure) std::rethrow_exception(failure);
  return !refused.load();
}

}  // namespace qx::types
