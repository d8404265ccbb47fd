// What the listener and its two kinds of connection share: the core that
// runs requests on the pool, the slow-client limits, and how each kind of
// connection takes over an accepted socket. It names Asio types, so only
// the gateway's connection files include it.
#pragma once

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
#include <utility>

#include "mcp-server/transport/http/h2c.hpp"
#include "mcp-server/transport/http/message.hpp"
#include "mcp-server/transport/http/reply_transit.hpp"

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
  // What replies take between their handler and their connection.
  std::shared_ptr<RepliesInTransit> in_transit =
      std::make_shared<RepliesInTransit>(kServeRepliesInTransit);
  std::stop_source shutdown;
  // Handlers running at once. Each takes a thread of the runtime's blocking
  // pool, which grows with what it is given: without this bound every open
  // request of every connection and stream held a thread of its own.
  std::size_t handler_threads = 1;
  // Handler threads beyond the bound: one for each request that only waits
  // (in the permits' line), so that it holds none of the bound's. None when
  // empty.
  std::function<std::size_t()> waiting_threads;
  // Runs in each hand-over to HTTP/2, on the connection's strand, between
  // the preface's end and the HTTP/2 connection's start: where a test has
  // the table take the connection for room. None in the gateway.
  std::function<void()> handing_over;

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
  // A handler began to wait: the next handler waiting for a thread gets
  // one, within the bound and the waiting ones.
  void start_waiting(types::Runtime& runtime);

  // Drops the handlers that never started (the listener has stopped), so
  // that nothing they hold outlives the io_context.
  void drop_waiting();

  bool wait_handlers(std::chrono::milliseconds bound);

 private:
  void drain_handlers(std::function<void()> work);
  // Under `mu`.
  std::size_t thread_bound() const {
    return handler_threads + (waiting_threads ? waiting_threads() : 0);
  }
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
