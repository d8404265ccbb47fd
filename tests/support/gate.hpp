// A one-way flag a test opens and other threads wait on with a deadline, so
// that a test holds work back on a condition instead of a sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qx::testing {

class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // True once open; false when the limit passed first.
  bool wait_for(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }
  bool is_open() const {
    std::lock_guard lock(mu_);
    return open_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace qx::testing
