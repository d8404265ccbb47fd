// A one-way flag a test opens and other threads wait on with a deadline, so
// that a test holds work back on a condition instead of a sleep. It is often
// a local of the test body while a server thread waits on it, so it is not
// torn down until every waiter has left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qx::testing {

class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() {
    std::unique_lock lock(mu_);
    left_.wait(lock, [&] { return waiters_ == 0; });
  }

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
    ++waiters_;
    const bool opened = cv_.wait_for(lock, limit, [&] { return open_; });
    if (--waiters_ == 0) left_.notify_all();
    return opened;
  }
  bool is_open() const {
    std::lock_guard lock(mu_);
    return open_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable left_;
  int waiters_ = 0;
  bool open_ = false;
};

}  // namespace qx::testing
