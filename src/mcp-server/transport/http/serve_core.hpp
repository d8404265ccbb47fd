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
#include <boost/asio/write.hpp>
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
// its socket and given up when the socket closes. It is busy only while a
// handler of ours runs for it; otherwise it waits on its client, stalled
// since the last byte that moved either way (or its last handler's end),
// and may be closed to make room.
class ConnectionSlot {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionSlot(std::shared_ptr<ConnectionTable> table);
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  // A byte was read from or taken by the socket.
  void moved() {
    last_moved_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  void handler_started() { handlers_.fetch_add(1, std::memory_order_relaxed); }
  // Its time in our handler is not its client's: the stall starts here.
  void handler_ended() {
    moved();
    handlers_.fetch_sub(1, std::memory_order_relaxed);
  }
  // How the connection is closed for room: posted onto its own strand.
  void close_with(std::function<void()> close);
  // The socket closed: the place is free.
  void release();

 private:
  friend class ConnectionTable;

  std::shared_ptr<ConnectionTable> table_;
  std::atomic<Clock::rep> last_moved_;
  std::atomic<int> handlers_{0};
  // All three under the table's lock.
  std::function<void()> close_;
  // The open connections of its client's address, with that address.
  std::pair<const std::string, std::size_t>* address_ = nullptr;
  bool open_ = true;
};

// The connections open at once, below the open-file limit. Past the cap a
// new one takes the place of one that waits on its client: of the address
// that holds the most connections, the one stalled longest, and one that is
// moving bytes only when every other is too; when every one is in a handler
// of ours, the new one is refused at once. So a flood of idle or unread
// sockets from one address never shuts a caller from another out at
// `accept`.
class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  explicit ConnectionTable(std::size_t cap) : cap_(std::max<std::size_t>(cap, 1)) {}

  // A place for a connection just accepted from `address`; none when it is
  // to be refused.
  std::unique_ptr<ConnectionSlot> admit(const std::string& address);

 private:
  friend class ConnectionSlot;

  // The one to close for room; none when every one is busy. Under the lock.
  ConnectionSlot* stalled_for_room(ConnectionSlot::Clock::time_point now) const;
  // Takes `slot` off the table. Under the lock.
  void forget(ConnectionSlot& slot);

  std::mutex mu_;
  const std::size_t cap_;
  std::unordered_set<ConnectionSlot*> open_;
  std::unordered_map<std::string, std::size_t> per_address_;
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
  using Clock = std::chrono::steady_clock;

  explicit PhaseDeadline(const boost::asio::any_io_executor& executor) : timer_(executor) {}

  // `expire` holds the connection this deadline lives in, so `this` is
  // alive whenever it runs.
  template <class Expire>
  void arm(std::chrono::milliseconds limit, Expire expire) {
    limit_ = std::chrono::milliseconds(0);
    wait(++generation_, Clock::now() + limit, std::move(expire));
  }
  // A wait whose time runs from its last `progress()`: a client that keeps
  // taking bytes keeps it, one that stops has `limit` from its last.
  template <class Expire>
  void arm_from_progress(std::chrono::milliseconds limit, Expire expire) {
    limit_ = limit;
    progress_ = Clock::now();
    wait(++generation_, progress_ + limit, std::move(expire));
  }
  // Moves a wait armed from progress; the timer itself is set again only
  // when it comes due.
  void progress() { progress_ = Clock::now(); }
  void disarm() {
    ++generation_;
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
      const auto due = progress_ + limit_;
      if (limit_.count() > 0 && due > Clock::now()) {
        wait(generation, due, std::move(expire));
        return;
      }
      expire();
    });
  }

  boost::asio::steady_timer timer_;
  std::uint64_t generation_ = 0;
  std::chrono::milliseconds limit_{0};
  Clock::time_point progress_{};
};

// Writes the whole of `buffers`, calling `moved` after every slice the
// socket took, so that a write's deadline runs from its client's last read
// rather than from its start.
template <class Buffers, class Moved, class Handler>
void write_as_taken(boost::asio::ip::tcp::socket& socket, const Buffers& buffers, Moved moved,
                    Handler handler) {
  boost::asio::async_write(
      socket, buffers,
      [moved = std::move(moved)](const boost::system::error_code& ec,
                                 std::size_t taken) mutable -> std::size_t {
        if (ec) return 0;
        if (taken > 0) moved();
        return std::size_t{65536};
      },
      std::move(handler));
}

// The client's address and port as the socket has them, an IPv4 address
// mapped into IPv6 as itself.
HttpPeer peer_of(const boost::asio::ip::tcp::endpoint& endpoint);

// Both kinds of connection end alike at the socket: nothing more is read or
// written, and neither of their timers fires again.
void shut_connection(boost::asio::ip::tcp::socket& socket, boost::asio::steady_timer& deadline,
                     boost::asio::steady_timer& step_timer);

// An accepted socket: HTTP/1.1 unless its first bytes are the HTTP/2
// preface.
void serve_connection(boost::asio::ip::tcp::socket socket, std::weak_ptr<ServeCore> core,
                      ServeLimits limits, HttpPeer peer, std::unique_ptr<ConnectionSlot> slot);

// A socket accepted at `accepted` whose first bytes, `received`, were the
// HTTP/2 preface.
void serve_h2c_connection(boost::asio::ip::tcp::socket socket, std::weak_ptr<ServeCore> core,
                          ServeLimits limits, HttpPeer peer, std::string received,
                          std::stop_token shutdown, std::unique_ptr<ConnectionSlot> slot,
                          std::chrono::steady_clock::time_point accepted);

}  // namespace qx::server::http
