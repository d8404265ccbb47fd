#include "mcp-server/transport/http/serve.hpp"

#include <spdlog/spdlog.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mcp-server/transport/http/app_state.hpp"
#include "mcp-server/transport/http/connection_io.hpp"
#include "mcp-server/transport/http/connection_table.hpp"
#include "mcp-server/transport/http/h2c.hpp"
#include "mcp-server/transport/http/serve_core.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::server::http {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Millis = std::chrono::milliseconds;

constexpr Millis kServeFirstBackoff{50};
constexpr Millis kServeMaxBackoff{1000};
constexpr int kServeListenBacklog = 128;
// Handler threads beyond the permits: they answer what needs no permit (a
// refusal, "Server busy" among them) while every permit is held.
constexpr std::size_t kServeSpareHandlerThreads = 2;
// A connection accepted while every open one is in a handler waits this
// long for a place, asked first after a millisecond and then ever more
// slowly: every one in a handler is often a moment (a burst of requests
// read at once), and refused then, a caller was shut out that a place came
// free for a few milliseconds later. At most this many wait at once; past
// them, and past the wait, it is closed.
constexpr Millis kServeRoomWait{1000};
constexpr Millis kServeRoomFirstRetry{1};
constexpr Millis kServeRoomMaxRetry{50};
constexpr std::size_t kServeRoomWaiters = 16;

Millis positive_millis(std::uint64_t value) {
  const auto capped = std::min<std::uint64_t>(value, std::uint64_t{1} << 40);
  return Millis(static_cast<Millis::rep>(std::max<std::uint64_t>(capped, 1)));
}

// Descriptors the open-file limit keeps beside the connections, for what
// the gateway opens itself (its files, the service's sockets, the indexer):
// a quarter of a small limit, this many of a large one.
constexpr rlim_t kServeSpareDescriptors = 256;

// The soft open-file limit raised to the hard one, which the default soft
// 1,024 left far below; what is in force after.
std::optional<rlim_t> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    } else {
      spdlog::debug("open-file limit not raised past {}", limit.rlim_cur);
    }
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return limit.rlim_cur;
}

// The setting's cap, held below what the open-file limit leaves.
std::size_t connection_cap(std::size_t setting, std::optional<rlim_t> open_files) {
  if (!open_files) return setting;
  const rlim_t spare = std::min(kServeSpareDescriptors, *open_files / 4);
  const rlim_t room = *open_files > spare ? *open_files - spare : 1;
  return static_cast<std::size_t>(std::min<rlim_t>(setting, room));
}

ServeLimits limits_from_settings() {
  const auto& s = types::current_settings();
  ServeLimits l;
  l.head_timeout = positive_millis(s.http_head_timeout_ms);
  l.keep_alive = positive_millis(s.http_keep_alive_ms);
  l.write_timeout = positive_millis(s.http_write_timeout_ms);
  l.max_head_bytes = std::max<std::size_t>(s.http_max_head_bytes, 1);
  l.max_body_bytes = s.http_max_body_bytes;
  return l;
}

}  // namespace

HttpPeer peer_of(const tcp::endpoint& endpoint) {
  net::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  }
  HttpPeer peer;
  peer.address = address.to_string();
  peer.port = endpoint.port();
  peer.loopback = address.is_loopback();
  return peer;
}

void ServeCore::run_handler(types::Runtime& runtime, std::function<void()> work) {
  {
    std::lock_guard lock(mu);
    ++in_flight;
    if (threads_busy >= thread_bound()) {
      waiting.push_back(std::move(work));
      return;
    }
    ++threads_busy;
  }
  (void)runtime.spawn_blocking([core = shared_from_this(), work = std::move(work)]() mutable {
    core->drain_handlers(std::move(work));
  });
}

void ServeCore::start_waiting(types::Runtime& runtime) {
  std::function<void()> work;
  {
    std::lock_guard lock(mu);
    if (waiting.empty() || threads_busy >= thread_bound() || shutdown.stop_requested()) return;
    ++threads_busy;
    work = std::move(waiting.front());
    waiting.pop_front();
  }
  (void)runtime.spawn_blocking([core = shared_from_this(), work = std::move(work)]() mutable {
    core->drain_handlers(std::move(work));
  });
}

void ServeCore::drop_waiting() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu);
    dropped.swap(waiting);
    in_flight -= dropped.size();
    if (in_flight == 0) idle.notify_all();
  }
}

bool ServeCore::wait_handlers(Millis bound) {
  std::unique_lock lock(mu);
  return idle.wait_for(lock, bound, [&] { return in_flight == 0; });
}

void ServeCore::drain_handlers(std::function<void()> work) {
  for (;;) {
    work();
    // What the handler held goes before the lock is taken.
    work = nullptr;
    std::lock_guard lock(mu);
    if (--in_flight == 0) idle.notify_all();
    // Past the bound once the requests that waited are done: the thread
    // started for one of them ends.
    if (waiting.empty() || shutdown.stop_requested() || threads_busy > thread_bound()) {
      --threads_busy;
      return;
    }
    work = std::move(waiting.front());
    waiting.pop_front();
  }
}

HttpResponse serve_answer(ServeCore& core, HttpRequest& request) {
  // Its client went away (or the stream was reset) while it waited for a
  // thread: no one will read the answer, so the work is not begun. Waves of
  // clients that leave their requests queued had the pool make every one.
  if (request.stop.stop_requested()) return HttpResponse::empty(503);
  try {
    return core.handler(request);
  } catch (const std::exception& e) {
    spdlog::error("request handler failed: {}", e.what());
  } catch (...) {
    spdlog::error("request handler failed");
  }
  return HttpResponse::empty(500);
}

void shut_connection(tcp::socket& socket, net::steady_timer& deadline,
                     net::steady_timer& step_timer) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  deadline.cancel();
  step_timer.cancel();
}

namespace {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(tcp::acceptor acceptor, std::weak_ptr<ServeCore> core, ServeLimits limits,
           net::io_context& ioc)
      : acceptor_(std::move(acceptor)),
        backoff_(ioc),
        core_(std::move(core)),
        limits_(limits),
        ioc_(ioc) {}

  void accept() {
    acceptor_.async_accept(net::make_strand(ioc_),
                           [self = shared_from_this()](error_code ec, tcp::socket socket) {
                             self->on_accept(ec, std::move(socket));
                           });
  }

 private:
  void on_accept(error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or memory: retrying at once would only spin.
      delay_ = delay_.count() == 0 ? kServeFirstBackoff : std::min(delay_ * 2, kServeMaxBackoff);
      spdlog::warn("accept failed: {}; retrying in {} ms", ec.message(), delay_.count());
      backoff_.expires_after(delay_);
      backoff_.async_wait([self = shared_from_this()](error_code wait_ec) {
        if (!wait_ec) self->accept();
      });
      return;
    }
    delay_ = Millis(0);
    auto core = core_.lock();
    if (!core) return;
    error_code remote_ec;
    const auto remote = socket.remote_endpoint(remote_ec);
    if (remote_ec) {
      error_code ignored;
      socket.close(ignored);
      accept();
      return;
    }
    HttpPeer peer = peer_of(remote);
    if (auto slot = core->connections->admit(peer)) {
      serve(std::move(socket), std::move(slot), std::move(peer));
    } else {
      wait_for_room(std::move(socket), std::move(peer));
    }
    accept();
  }

  void serve(tcp::socket socket, std::unique_ptr<ConnectionSlot> slot, HttpPeer peer) {
    // A reply goes out in more than one write (a large body, HTTP/2 frames
    // in chunks); with Nagle's rule the last slice waited for the client's
    // delayed acknowledgement, some 40 ms a reply.
    error_code nodelay_ec;
    socket.set_option(tcp::no_delay(true), nodelay_ec);
    if (nodelay_ec) spdlog::debug("TCP_NODELAY not set: {}", nodelay_ec.message());
    serve_connection(ConnectionIo(std::move(socket), std::move(slot)), core_, limits_,
                     std::move(peer));
  }

  // A socket accepted while every open connection is in a handler: asked
  // again ever more slowly whether a place is free, as one is once a
  // handler ends; closed when none is by the end of the wait, or at once
  // past the waiters allowed.
  struct RoomWait {
    tcp::socket socket;
    net::steady_timer timer;
    HttpPeer peer;
    std::chrono::steady_clock::time_point until;
    Millis next = kServeRoomFirstRetry;
  };

  void wait_for_room(tcp::socket socket, HttpPeer peer) {
    if (waiting_.fetch_add(1, std::memory_order_relaxed) >= kServeRoomWaiters) {
      waiting_.fetch_sub(1, std::memory_order_relaxed);
      error_code ignored;
      socket.close(ignored);
      return;
    }
    net::steady_timer timer(socket.get_executor());
    retry_room(std::make_shared<RoomWait>(RoomWait{std::move(socket), std::move(timer),
                                                   std::move(peer),
                                                   std::chrono::steady_clock::now() + kServeRoomWait}));
  }

  void retry_room(std::shared_ptr<RoomWait> wait) {
    RoomWait& w = *wait;
    w.timer.expires_after(w.next);
    w.timer.async_wait([self = shared_from_this(), wait = std::move(wait)](error_code ec) mutable {
      std::unique_ptr<ConnectionSlot> slot;
      auto core = self->core_.lock();
      if (!ec && core) slot = core->connections->admit(wait->peer);
      if (!ec && core && !slot && std::chrono::steady_clock::now() + wait->next < wait->until) {
        wait->next = std::min(wait->next * 2, kServeRoomMaxRetry);
        self->retry_room(std::move(wait));
        return;
      }
      self->waiting_.fetch_sub(1, std::memory_order_relaxed);
      if (!slot) return;  // the socket closes with `wait`
      self->serve(std::move(wait->socket), std::move(slot), std::move(wait->peer));
    });
  }

  tcp::acceptor acceptor_;
  net::steady_timer backoff_;
  std::weak_ptr<ServeCore> core_;
  ServeLimits limits_;
  net::io_context& ioc_;
  Millis delay_{0};
  std::atomic<std::size_t> waiting_{0};
};

Result<std::vector<tcp::endpoint>, std::string> resolve_listen_address(const std::string& host,
                                                                       std::uint16_t port) {
  error_code ec;
  const auto literal = net::ip::make_address(host, ec);
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(literal, port)};
  // A name goes through the system resolver here, on the calling thread,
  // before any connection thread runs. Without the "configured addresses"
  // filter: it drops ::1 on a machine whose only IPv6 address is the
  // loopback, where a client of "localhost" still tries ::1 first.
  net::io_context resolver_context;
  tcp::resolver resolver(resolver_context);
  const auto results =
      resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
  if (ec) return err(ec.message());
  std::vector<tcp::endpoint> out;
  for (const auto& entry : results) {
    if (std::find(out.begin(), out.end(), entry.endpoint()) == out.end()) {
      out.push_back(entry.endpoint());
    }
  }
  if (out.empty()) return err(std::string("could not resolve to any address"));
  return out;
}

// An address the name has but no interface of this machine carries (::1
// with IPv6 off): clients cannot reach it either, so it is left out.
bool serve_address_absent(const error_code& ec) {
  return ec == net::error::address_family_not_supported ||
         ec == error_code(EADDRNOTAVAIL, boost::system::system_category());
}

Result<tcp::acceptor, error_code> listen_on(net::io_context& ioc, const tcp::endpoint& endpoint,
                                            bool v6_only) {
  tcp::acceptor acceptor(ioc);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  // Beside an IPv4 address of the same name, "::" must not take IPv4 too.
  if (!ec && v6_only && endpoint.address().is_v6()) acceptor.set_option(net::ip::v6_only(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kServeListenBacklog, ec);
  if (ec) return err(ec);
  return acceptor;
}

// One attempt at every address on one port; port 0 takes the first
// address's free port for the others.
Result<std::vector<tcp::acceptor>, error_code> listen_on_all(
    net::io_context& ioc, const std::vector<tcp::endpoint>& endpoints) {
  bool has_v4 = false;
  for (const auto& endpoint : endpoints) has_v4 = has_v4 || endpoint.address().is_v4();
  std::vector<tcp::acceptor> acceptors;
  std::uint16_t port = endpoints.front().port();
  error_code last_absent;
  for (tcp::endpoint endpoint : endpoints) {
    endpoint.port(port);
    auto acceptor = listen_on(ioc, endpoint, has_v4);
    if (!acceptor) {
      if (!serve_address_absent(acceptor.error())) return err(acceptor.error());
      last_absent = acceptor.error();
      continue;
    }
    if (port == 0) {
      error_code ec;
      port = acceptor->local_endpoint(ec).port();
      if (ec) return err(ec);
    }
    acceptors.push_back(std::move(*acceptor));
  }
  if (acceptors.empty()) return err(last_absent);
  return acceptors;
}

// Every address the host resolved to, so a client reaches the gateway
// whichever of them it tries first; an address in use or refused fails the
// whole, as a client of the name could reach another program there.
Result<std::vector<tcp::acceptor>, std::string> bind_every(
    net::io_context& ioc, const std::vector<tcp::endpoint>& endpoints) {
  // A free port of the first address may be taken on another; a few fresh
  // ports make that race rare enough to ignore.
  constexpr int kServeFreePortTries = 8;
  const bool any_port = endpoints.front().port() == 0;
  for (int attempt = 1;; ++attempt) {
    auto acceptors = listen_on_all(ioc, endpoints);
    if (acceptors) return std::move(*acceptors);
    const bool retry = any_port && endpoints.size() > 1 &&
                       acceptors.error() == net::error::address_in_use &&
                       attempt < kServeFreePortTries;
    if (!retry) return err(acceptors.error().message());
  }
}

void catch_signals(net::signal_set& signals, std::function<void(int)> on_signal) {
  signals.async_wait([&signals, on_signal = std::move(on_signal)](error_code ec, int number) {
    if (ec) return;
    on_signal(number);
    catch_signals(signals, on_signal);
  });
}

}  // namespace

namespace {

Result<void, std::string> serve_with(HttpHandler handler,
                                     std::function<bool(const HttpRequest&)> answers_inline,
                                     const ServeOptions& options) {
  if (types::Runtime::current() == nullptr) return err(std::string("the runtime is not running"));
  auto endpoints = resolve_listen_address(options.host, options.port);
  if (!endpoints) return err(std::move(endpoints).error());

  auto core = std::make_shared<ServeCore>();
  core->answers_inline = std::move(answers_inline);
  core->limits = limits_from_settings();
  core->connections = std::make_shared<ConnectionTable>(
      connection_cap(types::current_settings().http_max_connections, raise_open_file_limit()));
  core->held_replies =
      std::make_shared<H2cHeldReplies>(types::current_settings().http_max_held_reply_bytes);
  core->handler_threads = std::max<std::size_t>(options.handler_threads, 1);
  if (options.limiter) {
    core->waiting_threads = [limiter = options.limiter] { return limiter->line_waiting(); };
    options.limiter->set_line_entered(
        [weak = std::weak_ptr<ServeCore>(core), runtime = types::Runtime::current()] {
          if (const auto served = weak.lock()) served->start_waiting(*runtime);
        });
  }
  auto acceptors = bind_every(core->ioc, *endpoints);
  if (!acceptors) return err(std::move(acceptors).error());
  error_code ec;
  const auto bound = acceptors->front().local_endpoint(ec);
  if (ec) return err(ec.message());
  // Every request learns the address it was served on, so that what the
  // gateway publishes about itself never comes from what a caller wrote.
  std::string bound_address;
  if (!bound.address().is_unspecified()) bound_address = bound.address().to_string();
  core->handler = [inner = std::move(handler), bound_address,
                   bound_port = bound.port()](HttpRequest& request) {
    request.bound_address = bound_address;
    request.bound_port = bound_port;
    return inner(request);
  };

  for (auto& acceptor : *acceptors) {
    std::make_shared<Listener>(std::move(acceptor), core, core->limits, core->ioc)->accept();
  }
  std::optional<net::signal_set> signals;
  if (!options.signals.empty() && options.on_signal) {
    signals.emplace(core->ioc);
    for (const int number : options.signals) {
      error_code signal_ec;
      signals->add(number, signal_ec);
      if (signal_ec) spdlog::debug("signal {} not caught: {}", number, signal_ec.message());
    }
    catch_signals(*signals, options.on_signal);
  }
  if (options.on_listening) options.on_listening(bound.port());

  // What a connection's handler throws, past every catch of its own, ends
  // that connection (its timer or its peer closes it), never the listener.
  const auto run = [&] {
    for (;;) {
      try {
        core->ioc.run();
        return;
      } catch (const std::exception& e) {
        spdlog::error("a connection failed: {}", e.what());
      } catch (...) {
        spdlog::error("a connection failed");
      }
    }
  };
  {
    std::stop_callback stop_serving(options.stop, [&core] { core->ioc.stop(); });
    std::vector<std::thread> threads;
    for (int i = 1; i < kServeIoThreads; ++i) threads.emplace_back(run);
    run();
    for (auto& t : threads) t.join();
  }

  // Handlers still running are told to stop; should one outlast the wait,
  // the last of them releases the io_context.
  core->shutdown.request_stop();
  core->drop_waiting();
  if (!core->wait_handlers(Millis(10000))) {
    spdlog::warn("request handlers still running after the listener stopped");
  }
  if (!options.stop.stop_requested()) return err(std::string("the listener stopped"));
  return {};
}

}  // namespace

Result<void, std::string> serve_http(HttpHandler handler, const ServeOptions& options) {
  return serve_with(std::move(handler), nullptr, options);
}

std::size_t handler_threads_for(std::size_t permits) {
  return std::min(permits, kMostRequestsRunning) + kServeSpareHandlerThreads;
}

Result<void, std::string> serve_http(const HttpRouter& router, const ServeOptions& options) {
  ServeOptions bounded = options;
  bounded.handler_threads = handler_threads_for(router.request_permits());
  // A request waiting in the permits' line holds its handler thread: each
  // gets one more, so that the spare ones still answer the requests that
  // take no permit while the line is full.
  bounded.limiter = router.concurrency();
  return serve_with(
      HttpHandler([router](HttpRequest& request) { return router.handle(request); }),
      [router](const HttpRequest& request) { return router.answers_without_blocking(request); },
      bounded);
}

}  // namespace qx::server::http
