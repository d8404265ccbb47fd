// Replies the pool has made that their connections have not taken yet:
// each waits in the io_context's queue until a connection thread runs it.
// When thousands of HTTP/2 streams ask at once, the pool makes replies
// faster than those two threads take them in, and the queue held hundreds
// of megabytes that no bound counted. Past this bound a handler waits for
// the replies before it to be taken before it hands its own over, so what
// waits there stays bounded; the first reply always goes, whatever its
// size. Connection threads never wait here, so the queue always drains.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

namespace qx::server::http {

// Bytes of replies on their way to their connections, over the gateway.
inline constexpr std::size_t kServeRepliesInTransit = std::size_t{8} << 20;

class RepliesInTransit : public std::enable_shared_from_this<RepliesInTransit> {
 public:
  explicit RepliesInTransit(std::size_t cap) : cap_(cap) {}

  // One reply's bytes on their way, given back when it goes: once its
  // connection took the reply, or with the queue that held it.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept
        : owner_(std::move(other.owner_)), bytes_(std::exchange(other.bytes_, 0)) {}
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    ~Ticket() {
      if (owner_) owner_->leave(bytes_);
    }

   private:
    friend class RepliesInTransit;
    Ticket(std::shared_ptr<RepliesInTransit> owner, std::size_t bytes)
        : owner_(std::move(owner)), bytes_(bytes) {}
    std::shared_ptr<RepliesInTransit> owner_;
    std::size_t bytes_ = 0;
  };

  // Waits until `bytes` fit beside what is on its way (or nothing is, or
  // `stop` is asked: a stopping gateway's queue may never drain).
  Ticket enter(std::size_t bytes, const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return bytes_ == 0 || bytes <= cap_ - std::min(bytes_, cap_); });
    bytes_ += bytes;
    return Ticket(shared_from_this(), bytes);
  }

  std::size_t bytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
  }

 private:
  void leave(std::size_t bytes) {
    {
      std::lock_guard lock(mu_);
      bytes_ -= bytes;
    }
    cv_.notify_all();
  }

  const std::size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::size_t bytes_ = 0;
};

}  // namespace qx::server::http
