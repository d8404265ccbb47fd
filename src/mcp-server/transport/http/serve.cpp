#include "mcp-server/transport/http/serve.hpp"

#include <spdlog/spdlog.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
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
// A permit count past this runs at most this many requests at once; the
// rest of the blocking pool stays for the work those requests hand it.
constexpr std::size_t kServeMaxPermitThreads = 256;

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

// Within this of its last byte a connection is moving bytes: it makes room
// only when every other that could is moving too.
constexpr Millis kServeMovingWithin{1000};

ConnectionSlot::ConnectionSlot(std::shared_ptr<ConnectionTable> table)
    : table_(std::move(table)), last_moved_(Clock::now().time_since_epoch().count()) {}

ConnectionSlot::~ConnectionSlot() { release(); }

void ConnectionSlot::close_with(std::function<void()> close) {
  std::lock_guard lock(table_->mu_);
  if (open_) close_ = std::move(close);
}

void ConnectionSlot::release() {
  std::lock_guard lock(table_->mu_);
  if (open_) table_->forget(*this);
}

void ConnectionTable::forget(ConnectionSlot& slot) {
  slot.open_ = false;
  slot.close_ = nullptr;
  open_.erase(&slot);
  if (slot.address_ != nullptr && --slot.address_->second == 0) {
    per_address_.erase(slot.address_->first);
  }
  slot.address_ = nullptr;
}

ConnectionSlot* ConnectionTable::stalled_for_room(ConnectionSlot::Clock::time_point now) const {
  const auto moving_since = (now - kServeMovingWithin).time_since_epoch().count();
  ConnectionSlot* chosen = nullptr;
  bool chosen_moving = false;
  std::size_t chosen_held = 0;
  ConnectionSlot::Clock::rep chosen_moved = 0;
  for (ConnectionSlot* open : open_) {
    if (open->handlers_.load(std::memory_order_relaxed) > 0 || !open->close_) continue;
    const auto moved = open->last_moved_.load(std::memory_order_relaxed);
    const bool moving = moved > moving_since;
    const std::size_t held = open->address_ != nullptr ? open->address_->second : 0;
    // Stalled before moving, then the address that holds the most, then
    // the longest stalled.
    const bool better = chosen == nullptr || (moving != chosen_moving ? !moving
                                              : held != chosen_held   ? held > chosen_held
                                                                      : moved < chosen_moved);
    if (!better) continue;
    chosen = open;
    chosen_moving = moving;
    chosen_held = held;
    chosen_moved = moved;
  }
  return chosen;
}

std::unique_ptr<ConnectionSlot> ConnectionTable::admit(const std::string& address) {
  auto slot = std::make_unique<ConnectionSlot>(shared_from_this());
  std::function<void()> close_stalled;
  {
    std::lock_guard lock(mu_);
    if (open_.size() >= cap_) {
      if (ConnectionSlot* stalled = stalled_for_room(ConnectionSlot::Clock::now())) {
        // Its place is the new one's from here, whenever its strand closes it.
        close_stalled = std::move(stalled->close_);
        forget(*stalled);
      }
    }
    if (open_.size() < cap_) {
      open_.insert(slot.get());
      auto& entry = *per_address_.try_emplace(address, 0).first;
      ++entry.second;
      slot->address_ = &entry;
    } else {
      // Every one is in a handler of ours: the new one is refused, its slot
      // let go after this lock, which letting go takes.
      slot->open_ = false;
    }
  }
  if (!slot->open_) return nullptr;
  if (close_stalled) close_stalled();
  return slot;
}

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
    if (threads_busy >= handler_threads) {
      waiting.push_back(std::move(work));
      return;
    }
    ++threads_busy;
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
    if (waiting.empty() || shutdown.stop_requested()) {
      --threads_busy;
      return;
    }
    work = std::move(waiting.front());
    waiting.pop_front();
  }
}

HttpResponse serve_answer(ServeCore& core, HttpRequest& request) {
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

// Bytes of HTTP/2 frames written to the socket at once.
constexpr std::size_t kServeH2cWriteChunk = std::size_t{64} << 10;
constexpr std::size_t kServeH2cReadChunk = std::size_t{16} << 10;

// A connection that opened with the HTTP/2 preface: the socket's bytes go
// to the session and what it produces comes back, one write at a time.
// Requests run on the pool like HTTP/1.1's; the timers are HTTP/1.1's too:
// the keep-alive time while no stream is open, the head limit for each
// stream's head and then its whole body, the write limit from the last byte
// the socket took or the client's window let out.
class H2cConnection : public std::enable_shared_from_this<H2cConnection> {
 public:
  H2cConnection(tcp::socket socket, std::weak_ptr<ServeCore> core, ServeLimits limits,
                HttpPeer peer, std::unique_ptr<ConnectionSlot> slot)
      : executor_(socket.get_executor()),
        socket_(std::move(socket)),
        deadline_(executor_),
        step_timer_(executor_),
        core_(std::move(core)),
        limits_(limits),
        peer_(std::move(peer)),
        slot_(std::move(slot)) {}

  void start(std::string received, std::stop_token shutdown,
             H2cSession::Clock::time_point accepted) {
    if (slot_) {
      slot_->close_with([weak = weak_from_this(), executor = executor_] {
        net::post(executor, [weak] {
          if (auto self = weak.lock()) self->close();
        });
      });
    }
    session_.emplace(
        H2cLimits{limits_.max_body_bytes, limits_.max_head_bytes, limits_.head_timeout}, peer_,
        std::move(shutdown),
        [this](std::int32_t id, HttpRequest request) { dispatch(id, std::move(request)); },
        accepted);
    reading_ = session_->receive(received);
    flush();
    arm_for_reading();
    if (reading_) read();
  }

 private:
  void arm(Millis limit) {
    deadline_.arm(limit, [self = shared_from_this()] { self->close(); });
  }
  void disarm() { deadline_.disarm(); }
  // Between writes, the earliest of the client's waits: a stream's head
  // or body due (the first head from the accept), which no read moves; with
  // nothing open, the keep-alive time from its last stream's end (or the
  // preface), which no PING moves either; and a reply waiting on its window
  // the write time from the last reply bytes the window let out or our last
  // handler's end. While a handler of ours runs only the heads and bodies
  // are timed.
  void arm_for_reading() {
    if (closed_ || writing_) return;
    using Clock = H2cSession::Clock;
    const auto now = Clock::now();
    const auto idle_since = session_->idle_since();
    const auto due = session_->request_due();
    std::optional<Clock::time_point> close_at;
    if (idle_since) close_at = *idle_since + limits_.keep_alive;
    if (handlers_running_ == 0 && session_->replies_wait()) {
      const auto reply_due = std::max(reply_moved_, handler_ended_) + limits_.write_timeout;
      if (!close_at || reply_due < *close_at) close_at = reply_due;
    }
    const auto left = [now](Clock::time_point at) {
      return std::max(std::chrono::ceil<Millis>(at - now), Millis(0));
    };
    if (close_at && (!due || *close_at <= *due)) {
      arm(left(*close_at));
    } else if (due) {
      deadline_.arm(left(*due), [self = shared_from_this()] {
        if (!self->session_->end_late_requests(H2cSession::Clock::now())) {
          self->close();
          return;
        }
        self->flush();
        self->arm_for_reading();
      });
    } else {
      disarm();
    }
  }

  void read() {
    socket_.async_read_some(
        net::buffer(in_), [self = shared_from_this()](error_code ec, std::size_t n) {
          if (self->closed_) return;
          if (ec) {
            self->close();
            return;
          }
          if (self->slot_) self->slot_->moved();
          self->reading_ = self->session_->receive(std::string_view(self->in_.data(), n));
          self->flush();
          self->arm_for_reading();
          if (self->reading_) self->read();
        });
  }

  void dispatch(std::int32_t id, HttpRequest request) {
    auto core = core_.lock();
    auto* runtime = types::Runtime::current();
    if (!core || runtime == nullptr) {
      session_->respond(id, HttpResponse::empty(503));
      return;
    }
    // As on HTTP/1.1: what never blocks is answered here, without the two
    // hops; the read loop writes it out after this frame.
    if (core->answers_inline && core->answers_inline(request)) {
      session_->respond(id, serve_answer(*core, request));
      return;
    }
    // Busy until its answer is in: a handler of ours runs for it.
    ++handlers_running_;
    if (slot_) slot_->handler_started();
    ServeCore& serving = *core;
    serving.run_handler(*runtime, [core = std::move(core), self = shared_from_this(), id,
                                   request = std::move(request)]() mutable {
      HttpResponse response = serve_answer(*core, request);
      auto executor = self->executor_;
      net::post(executor, [conn = std::move(self), id, response = std::move(response)]() mutable {
        --conn->handlers_running_;
        conn->handler_ended_ = H2cSession::Clock::now();
        if (conn->slot_) conn->slot_->handler_ended();
        if (conn->closed_) return;
        conn->session_->respond(id, std::move(response));
        conn->flush();
        conn->arm_for_reading();
      });
    });
  }

  void flush() {
    if (closed_ || writing_) return;
    out_.clear();
    const std::uint64_t frames_before = session_->reply_frames();
    if (!session_->produce(out_, kServeH2cWriteChunk)) {
      // What was produced before the failure still goes out.
      reading_ = false;
    }
    // Reply bytes the window let out, and with them, as the socket takes
    // them, the write time again; a PING's answer moves neither.
    const bool carries_reply = session_->reply_frames() != frames_before;
    if (carries_reply) reply_moved_ = H2cSession::Clock::now();
    schedule_steps();
    if (out_.empty()) {
      if (!reading_ || session_->finished()) close();
      return;
    }
    writing_ = true;
    deadline_.arm_from_progress(limits_.write_timeout,
                                [self = shared_from_this()] { self->close(); });
    write_as_taken(
        socket_, net::buffer(out_),
        [this, carries_reply] {
          deadline_.progress();
          if (slot_) slot_->moved();
          if (carries_reply) reply_moved_ = H2cSession::Clock::now();
        },
        [self = shared_from_this()](error_code ec, std::size_t) {
          self->writing_ = false;
          self->disarm();
          if (self->closed_) return;
          if (ec) {
            self->close();
            return;
          }
          self->flush();
          self->arm_for_reading();
        });
  }

  void schedule_steps() {
    const auto due = session_->next_step_due();
    if (!due) return;
    if (step_armed_ && *step_armed_ <= *due) return;
    step_armed_ = due;
    step_timer_.expires_at(*due);
    step_timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->closed_) return;
      self->step_armed_.reset();
      self->session_->run_due_steps(H2cSession::Clock::now());
      self->flush();
      self->schedule_steps();
    });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    if (session_) session_->abandon();
    shut_connection(socket_, deadline_.timer(), step_timer_);
    if (slot_) slot_->release();
  }

  net::any_io_executor executor_;
  tcp::socket socket_;
  PhaseDeadline deadline_;
  net::steady_timer step_timer_;
  std::weak_ptr<ServeCore> core_;
  ServeLimits limits_;
  HttpPeer peer_;
  std::unique_ptr<ConnectionSlot> slot_;
  std::optional<H2cSession> session_;
  std::array<char, kServeH2cReadChunk> in_{};
  std::string out_;
  std::optional<H2cSession::Clock::time_point> step_armed_;
  // When the window last let reply bytes out, and when our last handler
  // for this connection ended: a reply's wait on its client runs from the
  // later.
  H2cSession::Clock::time_point reply_moved_{};
  H2cSession::Clock::time_point handler_ended_{};
  int handlers_running_ = 0;
  bool reading_ = true;
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace

void serve_h2c_connection(tcp::socket socket, std::weak_ptr<ServeCore> core, ServeLimits limits,
                          HttpPeer peer, std::string received, std::stop_token shutdown,
                          std::unique_ptr<ConnectionSlot> slot,
                          std::chrono::steady_clock::time_point accepted) {
  auto h2 = std::make_shared<H2cConnection>(std::move(socket), std::move(core), limits,
                                            std::move(peer), std::move(slot));
  h2->start(std::move(received), std::move(shutdown), accepted);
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
    HttpPeer peer = remote_ec ? HttpPeer{} : peer_of(remote);
    auto slot = remote_ec ? nullptr : core->connections->admit(peer.address);
    if (!slot) {
      error_code ignored;
      socket.close(ignored);
      accept();
      return;
    }
    // A reply goes out in more than one write (a large body, HTTP/2 frames
    // in chunks); with Nagle's rule the last slice waited for the client's
    // delayed acknowledgement, some 40 ms a reply.
    error_code nodelay_ec;
    socket.set_option(tcp::no_delay(true), nodelay_ec);
    if (nodelay_ec) spdlog::debug("TCP_NODELAY not set: {}", nodelay_ec.message());
    serve_connection(std::move(socket), core_, limits_, std::move(peer), std::move(slot));
    accept();
  }

  tcp::acceptor acceptor_;
  net::steady_timer backoff_;
  std::weak_ptr<ServeCore> core_;
  ServeLimits limits_;
  net::io_context& ioc_;
  Millis delay_{0};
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
  core->handler_threads = std::max<std::size_t>(options.handler_threads, 1);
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
  return std::min(permits, kServeMaxPermitThreads) + kServeSpareHandlerThreads;
}

Result<void, std::string> serve_http(const HttpRouter& router, const ServeOptions& options) {
  ServeOptions bounded = options;
  bounded.handler_threads = handler_threads_for(router.request_permits());
  return serve_with(
      HttpHandler([router](HttpRequest& request) { return router.handle(request); }),
      [router](const HttpRequest& request) { return router.answers_without_blocking(request); },
      bounded);
}

}  // namespace qx::server::http
