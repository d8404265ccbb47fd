// Replies the pool has made that their connections have not taken yet:
// each waits in the io_context's queue until a connection thread runs it.
// When thousands of HTTP/2 streams ask at once, the pool makes replies
// faster than those two threads take them in, and the queue held hundreds
// of megabytes that no bound counted. Past this bound a handler waits for
// the replies before it to be taken before it hands its own over, so what
// waits there stays bounded; the first reply always goes, whatever its
// size. Connection threads never wait here, so the queue always drains.
//
// Handlers that wait go in the order they came: woken all at once, the
// small replies behind a large one took each bit of room as it came free,
// and one over half the bound waited for as long as small ones kept
// coming. Only the first waiter is woken, and only once its reply fits.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <list>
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

  // Waits until the replies that came before have gone in and `bytes` fit
  // beside what is on its way (or nothing is). `stop` is the request's own:
  // asked when its client left, or when the gateway stops, whose queue may
  // never drain; its reply then goes at once, so that no pool thread is
  // held for a client that will never read.
  Ticket enter(std::size_t bytes, const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    if (waiting_.empty() && fits(bytes)) {
      bytes_ += bytes;
      return Ticket(shared_from_this(), bytes);
    }
    const auto self = waiting_.emplace(waiting_.end(), bytes);
    self->wake.wait(lock, stop, [&] { return self == waiting_.begin() && fits(bytes); });
    const bool was_first = self == waiting_.begin();
    waiting_.erase(self);
    bytes_ += bytes;
    // The one now first may fit too; behind one that left from further
    // back nothing changed.
    if (was_first) wake_first();
    return Ticket(shared_from_this(), bytes);
  }

  std::size_t bytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
  }

 private:
  struct Waiter {
    explicit Waiter(std::size_t b) : bytes(b) {}
    std::size_t bytes;
    std::condition_variable_any wake;
  };

  bool fits(std::size_t bytes) const {
    return bytes_ == 0 || bytes <= cap_ - std::min(bytes_, cap_);
  }

  // Under `mu_`, which a waiter needs to leave the list: the one woken is
  // still there.
  void wake_first() {
    if (!waiting_.empty() && fits(waiting_.front().bytes)) waiting_.front().wake.notify_one();
  }

  void leave(std::size_t bytes) {
    std::lock_guard lock(mu_);
    bytes_ -= bytes;
    wake_first();
  }

  const std::size_t cap_;
  mutable std::mutex mu_;
  std::size_t bytes_ = 0;
  // Handlers waiting to hand their replies over, in the order they came.
  std::list<Waiter> waiting_;
};

}  // namespace qx::server::http
