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
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "mcp-server/transport/http/h2c.hpp"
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

// Which connections count as one client's when room is made: an IPv4
// address, or the /64 an IPv6 client holds (any of its 2^64 addresses is
// the same client's); and whether it is this machine's.
struct ConnectionOrigin {
  std::string key;
  bool loopback = false;
};
ConnectionOrigin connection_origin(const HttpPeer& peer);

// One open connection's place under the cap, held by whichever record owns
// its socket and given up when the socket closes. It is busy while a
// handler of ours runs for it (from the moment its request was read);
// otherwise it waits on its client, stalled since the last byte that moved
// either way (or its last handler's end), and may be closed to make room.
// One that moved no byte since its accept has not moved.
class ConnectionSlot {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionSlot(std::shared_ptr<ConnectionTable> table, ConnectionOrigin origin);
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  // Bytes were read from the socket or taken by it.
  void moved() {
    last_moved_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    moved_once_.store(true, std::memory_order_relaxed);
  }
  // A request read whole goes to a handler of ours. False when the
  // connection was taken for room first: it is closing, and the request
  // must not run.
  [[nodiscard]] bool handler_started();
  // Its time in our handler is not its client's: the stall starts here.
  void handler_ended() {
    moved();
    handlers_.fetch_sub(1, std::memory_order_acq_rel);
  }
  // An open response stream between its events waits on us, not on its
  // client: it counts as moving until one of its writes waits.
  void waiting_on_us(bool waiting) { on_us_.store(waiting, std::memory_order_relaxed); }
  // How the connection is closed for room: posted onto its own strand.
  void close_with(std::function<void()> close);
  // The socket closes: the place is free.
  void release();

 private:
  friend class ConnectionTable;
  // `handlers_` while the table has chosen it to make room.
  static constexpr int kTakenForRoom = -1;

  std::shared_ptr<ConnectionTable> table_;
  const bool loopback_;
  // Since its accept until a byte moves: how long it has stalled, not
  // whether it is moving.
  std::atomic<Clock::rep> last_moved_;
  std::atomic<bool> moved_once_{false};
  std::atomic<int> handlers_{0};
  std::atomic<bool> on_us_{false};
  // All three under the table's lock.
  std::function<void()> close_;
  // The open connections of its client, with the client's key.
  std::pair<const std::string, std::size_t>* client_ = nullptr;
  bool open_ = true;
};

// The connections open at once, below the open-file limit. Past the cap a
// new one takes the place of one that waits on its client: a remote one
// before one of this machine's, then one that moved no byte in the last
// second before one that is moving, then one of the client holding the
// most connections, then the one stalled longest. When every one is in a
// handler of ours, the new one is refused at once. So a flood of idle or
// unread sockets, from one address or many, never shuts another caller out
// at `accept`, and this machine's agents are the last to give room.
class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  explicit ConnectionTable(std::size_t cap) : cap_(std::max<std::size_t>(cap, 1)) {}

  // A place for a connection just accepted from `peer`; none when it is to
  // be refused.
  std::unique_ptr<ConnectionSlot> admit(const HttpPeer& peer);

 private:
  friend class ConnectionSlot;

  // The one to close for room, already marked taken; none when every one
  // is busy. Under the lock.
  ConnectionSlot* take_for_room(ConnectionSlot::Clock::time_point now);
  // Takes `slot` off the table. Under the lock.
  void forget(ConnectionSlot& slot);

  std::mutex mu_;
  const std::size_t cap_;
  std::unordered_set<ConnectionSlot*> open_;
  std::unordered_map<std::string, std::size_t> per_client_;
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
  // What replies held behind HTTP/2 windows take, over every connection.
  std::shared_ptr<H2cHeldReplies> held_replies;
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
  using Clock = std::chrono::steady_clock;

  explicit PhaseDeadline(const boost::asio::any_io_executor& executor) : timer_(executor) {}

  // `expire` holds the connection this deadline lives in, so `this` is
  // alive whenever it runs.
  template <class Expire>
  void arm(std::chrono::milliseconds limit, Expire expire) {
    limit_ = std::chrono::milliseconds(0);
    client_took_ = nullptr;
    wait(++generation_, Clock::now() + limit, std::move(expire));
  }
  // A wait whose time runs from its last `progress()`: a client that keeps
  // taking bytes keeps it, one that stops has `limit` from its last. When
  // it comes due, `client_took` (when set) tells whether the client took
  // bytes since it was last asked that no `progress()` saw, such as what
  // it read out of a send buffer the kernel has not yet woken the writer
  // for; such a wait runs on.
  template <class Expire>
  void arm_from_progress(std::chrono::milliseconds limit, Expire expire,
                         std::function<bool()> client_took = nullptr) {
    limit_ = limit;
    progress_ = Clock::now();
    client_took_ = std::move(client_took);
    wait(++generation_, progress_ + limit, std::move(expire));
  }
  // Moves a wait armed from progress; the timer itself is set again only
  // when it comes due.
  void progress() { progress_ = Clock::now(); }
  void disarm() {
    ++generation_;
    client_took_ = nullptr;
    timer_.cancel();
  }
  boost::asio::steady_timer& timer() { return timer_; }

 private:
  template <class Expire>
  void wait(std::uint64_t generation, Clock::time_point at, Expire expire) {
    timer_.expires_at(at);
    timer_.async_wait([this, expire = std::move(expire),
                       generation](const boost::system::error_code& ec) mutable {
      if (ec || generation != generation_) return;
      if (limit_.count() > 0) {
        auto now = Clock::now();
        if (progress_ + limit_ <= now && client_took_ && client_took_()) progress_ = now;
        const auto due = progress_ + limit_;
        if (due > now) {
          wait(generation, due, std::move(expire));
          return;
        }
      }
      expire();
    });
  }

  boost::asio::steady_timer timer_;
  std::uint64_t generation_ = 0;
  std::chrono::milliseconds limit_{0};
  Clock::time_point progress_{};
  std::function<bool()> client_took_;
};

// The client's address and port as the socket has them, an IPv4 address
// mapped into IPv6 as itself.
HttpPeer peer_of(const boost::asio::ip::tcp::endpoint& endpoint);

// Both kinds of connection end alike at the socket: nothing more is read or
// written, and neither of their timers fires again.
void shut_connection(boost::asio::ip::tcp::socket& socket, boost::asio::steady_timer& deadline,
                     boost::asio::steady_timer& step_timer);

}  // namespace qx::server::http
