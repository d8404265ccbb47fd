// For tests of code that must not hang on what it reads (a FIFO, a device).
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace qx::testing {

// Runs `fn` on a thread of its own: false when it has not returned by the
// deadline (it hangs), in which case the thread is left behind.
inline bool returns_in_time(std::function<void()> fn,
                            std::chrono::seconds deadline = std::chrono::seconds(20)) {
  auto done = std::make_shared<std::promise<void>>();
  auto returned = done->get_future();
  std::thread([fn = std::move(fn), done] {
    fn();
    done->set_value();
  }).detach();
  return returned.wait_for(deadline) == std::future_status::ready;
}

}  // namespace qx::testing
