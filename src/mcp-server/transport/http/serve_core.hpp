// What the listener and its two kinds of connection share: the core that
// runs requests on the pool, the slow-client limits, and how each kind of
// connection takes over an accepted socket. It names Asio types, so only
// the gateway's connection files include it.
#pragma once

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_set>

#include "mcp-server/transport/http/message.hpp"

namespace qx::types {
class Runtime;
}

namespace qx::server::http {

constexpr int kServeIoThreads = 2;

struct ServeLimits {
  std::chrono::milliseconds head_timeout{30000};
  std::chrono::milliseconds keep_alive{60000};
  std::chrono::milliseconds write_timeout{30000};
  std::size_t max_head_bytes = std::size_t{16} << 10;
  std::size_t max_body_bytes = std::size_t{2} << 20;
};

class ConnectionTable;

// One open connection's place under the cap, held by whichever record owns
// its socket and given up when the socket closes.
class ConnectionSlot {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionSlot(std::shared_ptr<ConnectionTable> table);
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  // Waiting on its client since `since` (its accept, its last reply, or its
  // last HTTP/2 stream's end): it may be closed to make room.
  void waiting_since(Clock::time_point since) {
    idle_since_.store(since.time_since_epoch().count(), std::memory_order_relaxed);
  }
  // A request of its own is answered or written: it is never closed for room.
  void busy() { idle_since_.store(kBusy, std::memory_order_relaxed); }
  // How the connection is closed for room: posted onto its own strand.
  void close_with(std::function<void()> close);
  // The socket closed: the place is free.
  void release();

 private:
  friend class ConnectionTable;
  static constexpr Clock::rep kBusy = -1;

  std::shared_ptr<ConnectionTable> table_;
  std::atomic<Clock::rep> idle_since_;
  // Both under the table's lock.
  std::function<void()> close_;
  bool open_ = true;
};

// The connections open at once, below the open-file limit: past the cap a
// new one takes the place of the one that has waited on its client the
// longest, or, when every one is answering, is refused at once, so that a
// flood of idle sockets never shuts a new caller out at `accept`.
class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  explicit ConnectionTable(std::size_t cap) : cap_(std::max<std::size_t>(cap, 1)) {}

  // A place for a connection just accepted; none when it is to be refused.
  std::unique_ptr<ConnectionSlot> admit();

 private:
  friend class ConnectionSlot;

  std::mutex mu_;
  const std::size_t cap_;
  std::unordered_set<ConnectionSlot*> open_;
};

// What every connection shares. Pool tasks hold it so that the io_context
// they post their replies to outlives them; connections do not, so nothing
// queued inside the io_context keeps it alive. Handlers waiting for a thread
// hold it too, from its own queue: the stop drops them.
struct ServeCore : std::enable_shared_from_this<ServeCore> {
  HttpHandler handler;
  // Requests the handler answers without blocking; none when unset.
  std::function<bool(const HttpRequest&)> answers_inline;
  ServeLimits limits;
  std::shared_ptr<ConnectionTable> connections;
  std::stop_source shutdown;
  // Handlers running at once. Each takes a thread of the runtime's blocking
  // pool, which grows with what it is given: without this bound every open
  // request of every connection and stream held a thread of its own.
  std::size_t handler_threads = 1;

  std::mutex mu;
  std::condition_variable idle;
  std::size_t in_flight = 0;     // given to `run_handler` and not yet done
  std::size_t threads_busy = 0;  // pool threads running handlers
  // Handlers past the bound, in arrival order; each busy thread takes the
  // next one when its own ends.
  std::deque<std::function<void()>> waiting;

  // Last, so that it goes first: the connections its queue still owns are
  // destroyed while everything above exists.
  boost::asio::io_context ioc{kServeIoThreads};

  // Runs `work` on the pool now, or once a busy handler thread is free.
  void run_handler(types::Runtime& runtime, std::function<void()> work);

  // Drops the handlers that never started (the listener has stopped), so
  // that nothing they hold outlives the io_context.
  void drop_waiting();

  bool wait_handlers(std::chrono::milliseconds bound);

 private:
  void drain_handlers(std::function<void()> work);
};

// The handler's answer; what it throws is a 500, logged, never the
// connection's end.
HttpResponse serve_answer(ServeCore& core, HttpRequest& request);

// The one timer that bounds whichever phase of a connection runs (idle
// wait, head, body or write). A later arm or a disarm turns an earlier
// expiry into nothing; an expiry that stands closes the connection.
class PhaseDeadline {
 public:
  explicit PhaseDeadline(const boost::asio::any_io_executor& executor) : timer_(executor) {}

  // `expire` holds the connection this deadline lives in, so `this` is
  // alive whenever it runs.
  template <class Expire>
  void arm(std::chrono::milliseconds limit, Expire expire) {
    const std::uint64_t generation = ++generation_;
    timer_.expires_after(limit);
    timer_.async_wait(
        [this, expire = std::move(expire), generation](const boost::system::error_code& ec) {
          if (ec || generation != generation_) return;
          expire();
        });
  }
  void disarm() {
    ++generation_;
    timer_.cancel();
  }
  boost::asio::steady_timer& timer() { return timer_; }

 private:
  boost::asio::steady_timer timer_;
  std::uint64_t generation_ = 0;
};

// Both kinds of connection end alike at the socket: nothing more is read or
// written, and neither of their timers fires again.
void shut_connection(boost::asio::ip::tcp::socket& socket, boost::asio::steady_timer& deadline,
                     boost::asio::steady_timer& step_timer);

// An accepted socket: HTTP/1.1 unless its first bytes are the HTTP/2
// preface.
void serve_connection(boost::asio::ip::tcp::socket socket, std::weak_ptr<ServeCore> core,
                      ServeLimits limits, std::unique_ptr<ConnectionSlot> slot);

// A socket accepted at `accepted` whose first bytes, `received`, were the
// HTTP/2 preface.
void serve_h2c_connection(boost::asio::ip::tcp::socket socket, std::weak_ptr<ServeCore> core,
                          ServeLimits limits, HttpPeer peer, std::string received,
                          std::stop_token shutdown, std::unique_ptr<ConnectionSlot> slot,
                          std::chrono::steady_clock::time_point accepted);

}  // namespace qx::server::http
