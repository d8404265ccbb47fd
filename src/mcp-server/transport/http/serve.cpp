#include "mcp-server/transport/http/serve.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mcp-server/transport/http/chunked_body.hpp"
#include "mcp-server/transport/http/h2c.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::server::http {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Millis = std::chrono::milliseconds;

// Bytes a request may send past its head while its handler runs (a
// pipelined next request); beyond that the connection stops reading until
// the reply is out.
constexpr std::size_t kServeMonitorSlack = 4096;
// Most bytes one read of a request takes from the socket.
constexpr std::size_t kServeReadChunk = 65536;
// A refused request's unread rest is drained for at most this long and this
// much before the socket closes, so that the client reads the refusal
// instead of a reset.
constexpr Millis kServeLingerTime{2000};
constexpr std::size_t kServeLingerBytes = std::size_t{8} << 20;
constexpr Millis kServeFirstBackoff{50};
constexpr Millis kServeMaxBackoff{1000};
constexpr int kServeIoThreads = 2;
constexpr int kServeListenBacklog = 128;
// Handler threads beyond the permits: they answer what needs no permit (a
// refusal, "Server busy" among them) while every permit is held.
constexpr std::size_t kServeSpareHandlerThreads = 2;
// A permit count past this runs at most this many requests at once; the
// rest of the blocking pool stays for the work those requests hand it.
constexpr std::size_t kServeMaxPermitThreads = 256;

struct ServeLimits {
  Millis head_timeout{30000};
  Millis keep_alive{60000};
  Millis write_timeout{30000};
  std::size_t max_head_bytes = std::size_t{16} << 10;
  std::size_t max_body_bytes = std::size_t{2} << 20;
};

Millis positive_millis(std::uint64_t value) {
  const auto capped = std::min<std::uint64_t>(value, std::uint64_t{1} << 40);
  return Millis(static_cast<Millis::rep>(std::max<std::uint64_t>(capped, 1)));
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

// What every connection shares. Pool tasks hold it so that the io_context
// they post their replies to outlives them; connections do not, so nothing
// queued inside the io_context keeps it alive. Handlers waiting for a thread
// hold it too, from its own queue: the stop drops them.
struct ServeCore : std::enable_shared_from_this<ServeCore> {
  HttpHandler handler;
  // Requests the handler answers without blocking; none when unset.
  std::function<bool(const HttpRequest&)> answers_inline;
  ServeLimits limits;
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
  net::io_context ioc{kServeIoThreads};

  // Runs `work` on the pool now, or once a busy handler thread is free.
  void run_handler(types::Runtime& runtime, std::function<void()> work) {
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

  // Drops the handlers that never started (the listener has stopped), so
  // that nothing they hold outlives the io_context.
  void drop_waiting() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mu);
      dropped.swap(waiting);
      in_flight -= dropped.size();
      if (in_flight == 0) idle.notify_all();
    }
  }

  bool wait_handlers(Millis bound) {
    std::unique_lock lock(mu);
    return idle.wait_for(lock, bound, [&] { return in_flight == 0; });
  }

 private:
  void drain_handlers(std::function<void()> work) {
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
};

bool serve_iequals(std::string_view a, std::string_view b) { return header_name_equals(a, b); }

// A header that would break the framing of the reply (a line break in a
// value, a name that is no token) is left out rather than written.
bool writable_header(const HttpHeader& h) {
  if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(), is_token_char)) return false;
  return h.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

std::string reason_phrase(int status) {
  const auto text = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)));
  if (text.empty() || text.front() == '<') return "Unknown";
  return std::string(text);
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

// Bytes of HTTP/2 frames written to the socket at once.
constexpr std::size_t kServeH2cWriteChunk = std::size_t{64} << 10;
constexpr std::size_t kServeH2cReadChunk = std::size_t{16} << 10;

// A connection that opened with the HTTP/2 preface: the socket's bytes go
// to the session and what it produces comes back, one write at a time.
// Requests run on the pool like HTTP/1.1's; the timers are HTTP/1.1's too:
// the keep-alive time while no stream is open, the head limit while a
// request is part-way in, the write limit on every write.
// The handler's answer; what it throws is a 500, logged, never the
// connection's end.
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

// Both kinds of connection end alike at the socket: nothing more is read or
// written, and neither of their timers fires again.
void shut_connection(tcp::socket& socket, net::steady_timer& deadline,
                     net::steady_timer& step_timer) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  deadline.cancel();
  step_timer.cancel();
}

class H2cConnection : public std::enable_shared_from_this<H2cConnection> {
 public:
  H2cConnection(tcp::socket socket, std::weak_ptr<ServeCore> core, ServeLimits limits,
                HttpPeer peer)
      : executor_(socket.get_executor()),
        socket_(std::move(socket)),
        deadline_(executor_),
        step_timer_(executor_),
        core_(std::move(core)),
        limits_(limits),
        peer_(std::move(peer)) {}

  void start(std::string received, std::stop_token shutdown) {
    session_.emplace(H2cLimits{limits_.max_body_bytes, limits_.max_head_bytes}, peer_,
                     std::move(shutdown),
                     [this](std::int32_t id, HttpRequest request) { dispatch(id, std::move(request)); });
    reading_ = session_->receive(received);
    flush();
    if (reading_) read();
  }

 private:
  void arm(Millis limit) {
    const std::uint64_t generation = ++deadline_generation_;
    deadline_.expires_after(limit);
    deadline_.async_wait([self = shared_from_this(), generation](error_code ec) {
      if (ec || generation != self->deadline_generation_) return;
      self->close();
    });
  }
  void disarm() {
    ++deadline_generation_;
    deadline_.cancel();
  }
  // Between writes: a client that owes part of a request has the head
  // limit for its next bytes; one with nothing open has the keep-alive
  // time; one waiting for replies has no limit of its own.
  void arm_for_reading() {
    if (writing_ || closed_) return;
    if (session_->receiving_request()) {
      arm(limits_.head_timeout);
    } else if (session_->idle()) {
      arm(limits_.keep_alive);
    } else {
      disarm();
    }
  }

  void read() {
    socket_.async_read_some(net::buffer(in_), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (self->closed_) return;
      if (ec) {
        self->close();
        return;
      }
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
    ServeCore& serving = *core;
    serving.run_handler(*runtime, [core = std::move(core), self = shared_from_this(), id,
                                   request = std::move(request)]() mutable {
      HttpResponse response = serve_answer(*core, request);
      auto executor = self->executor_;
      net::post(executor, [conn = std::move(self), id, response = std::move(response)]() mutable {
        if (conn->closed_) return;
        conn->session_->respond(id, std::move(response));
        conn->flush();
      });
    });
  }

  void flush() {
    if (closed_ || writing_) return;
    out_.clear();
    if (!session_->produce(out_, kServeH2cWriteChunk)) {
      // What was produced before the failure still goes out.
      reading_ = false;
    }
    schedule_steps();
    if (out_.empty()) {
      if (!reading_ || session_->finished()) close();
      return;
    }
    writing_ = true;
    arm(limits_.write_timeout);
    net::async_write(socket_, net::buffer(out_), [self = shared_from_this()](error_code ec, std::size_t) {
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
    shut_connection(socket_, deadline_, step_timer_);
  }

  net::any_io_executor executor_;
  tcp::socket socket_;
  net::steady_timer deadline_;
  net::steady_timer step_timer_;
  std::weak_ptr<ServeCore> core_;
  ServeLimits limits_;
  HttpPeer peer_;
  std::optional<H2cSession> session_;
  std::array<char, kServeH2cReadChunk> in_{};
  std::string out_;
  std::optional<H2cSession::Clock::time_point> step_armed_;
  std::uint64_t deadline_generation_ = 0;
  bool reading_ = true;
  bool writing_ = false;
  bool closed_ = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::weak_ptr<ServeCore> core, ServeLimits limits)
      : executor_(socket.get_executor()),
        socket_(std::move(socket)),
        deadline_(executor_),
        step_timer_(executor_),
        core_(std::move(core)),
        limits_(limits) {}

  void start() {
    error_code ec;
    const auto remote = socket_.remote_endpoint(ec);
    if (ec) {
      close();
      return;
    }
    peer_ = peer_of(remote);
    sniff_preface();
  }

 private:
  using Parser = bhttp::request_parser<bhttp::string_body>;

  // The first bytes decide the protocol: the HTTP/2 preface, or anything
  // else for the HTTP/1.1 parser, which reads on from what came here.
  void sniff_preface() {
    const std::string_view got(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    const std::size_t n = std::min(got.size(), kH2cClientPreface.size());
    if (got.substr(0, n) != kH2cClientPreface.substr(0, n)) {
      read_request();
      return;
    }
    if (n == kH2cClientPreface.size()) {
      switch_to_h2c(std::string(got));
      return;
    }
    arm(limits_.head_timeout);
    socket_.async_read_some(buffer_.prepare(kH2cClientPreface.size() - n),
                            [self = shared_from_this()](error_code ec, std::size_t got_now) {
                              self->disarm();
                              self->buffer_.commit(got_now);
                              if (self->closed_) return;
                              if (ec) {
                                self->close();
                                return;
                              }
                              self->sniff_preface();
                            });
  }

  void switch_to_h2c(std::string received) {
    auto core = core_.lock();
    if (!core) {
      close();
      return;
    }
    buffer_.clear();
    disarm();
    // This record's part ends here; the socket lives on in the HTTP/2 one.
    closed_ = true;
    auto h2 = std::make_shared<H2cConnection>(std::move(socket_), core_, limits_, peer_);
    h2->start(std::move(received), core->shutdown.get_token());
  }

  // One timer bounds whichever phase runs: idle wait, head, body or write.
  void arm(Millis limit) {
    const std::uint64_t generation = ++deadline_generation_;
    deadline_.expires_after(limit);
    deadline_.async_wait([self = shared_from_this(), generation](error_code ec) {
      if (ec || generation != self->deadline_generation_) return;
      self->close();
    });
  }
  void disarm() {
    ++deadline_generation_;
    deadline_.cancel();
  }

  void read_request() {
    if (closed_) return;
    if (!first_request_ && buffer_.size() == 0) {
      // Between requests the client has the keep-alive time to start the
      // next one; the head's own limit starts with its first byte.
      arm(limits_.keep_alive);
      socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
        self->disarm();
        if (self->closed_) return;
        if (ec) {
          self->close();
          return;
        }
        self->read_head();
      });
      return;
    }
    read_head();
  }

  void read_head() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(limits_.max_head_bytes, std::numeric_limits<std::uint32_t>::max())));
    parser_->body_limit(static_cast<std::uint64_t>(limits_.max_body_bytes));
    over_limit_ = false;
    head_bytes_ = 0;
    request_chunks_.reset();
    arm(limits_.head_timeout);
    parse_head();
  }

  // Beast's own read loops would let what its parser throws escape into
  // the io_context, which ends every listener; this one parses where the
  // connection can answer for it.
  void parse_head() {
    if (closed_) return;
    if (buffer_.size() > 0) {
      error_code ec;
      const auto used = put_buffered(ec);
      if (!used) return;
      head_bytes_ += *used;
      if (ec != bhttp::error::need_more) {
        disarm();
        on_head(ec);
        return;
      }
    }
    read_more([self = shared_from_this()] { self->parse_head(); });
  }

  // Reads what the socket has into the buffer, then runs `then`; the end of
  // input or an error ends the connection, as it would part-way through a
  // request.
  void read_more(std::function<void()> then) {
    socket_.async_read_some(
        buffer_.prepare(beast::read_size(buffer_, kServeReadChunk)),
        [self = shared_from_this(), then = std::move(then)](error_code ec, std::size_t n) {
          self->buffer_.commit(n);
          if (self->closed_) return;
          if (ec) {
            self->close();
            return;
          }
          then();
        });
  }

  // What the parser took of the buffer; none once it threw, which has been
  // refused: Beast throws on a field longer than its fields can hold (64
  // KiB), which a head limit raised past that lets in.
  std::optional<std::size_t> put_buffered(error_code& ec) {
    try {
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      return used;
    } catch (const std::length_error&) {
      refuse(431);
    } catch (const std::exception& e) {
      spdlog::debug("request refused: {}", e.what());
      refuse(400);
    }
    return std::nullopt;
  }

  void on_head(error_code ec) {
    if (closed_) return;
    if (ec == bhttp::error::header_limit) {
      refuse(431);
      return;
    }
    if (ec == bhttp::error::body_limit) {
      // The announced length is past the limit: the head is complete and
      // the body is never read.
      over_limit_ = true;
      dispatch();
      return;
    }
    if (ec) {
      refuse(400);
      return;
    }
    const auto& head = parser_->get();
    // Beast frames a body whose codings do not end in chunked by its
    // Content-Length, or as none: the rest would run as a request of its
    // own that no one sent.
    if (!parser_->chunked() && head.find(bhttp::field::transfer_encoding) != head.end()) {
      refuse(400);
      return;
    }
    if (parser_->is_done()) {
      dispatch();
      return;
    }
    const auto expect = head[bhttp::field::expect];
    if (head.version() >= 11 &&
        serve_iequals(std::string_view(expect.data(), expect.size()), "100-continue")) {
      out_ = "HTTP/1.1 100 Continue\r\n\r\n";
      arm(limits_.write_timeout);
      net::async_write(socket_, net::buffer(out_),
                       [self = shared_from_this()](error_code wec, std::size_t) {
                         self->disarm();
                         if (self->closed_) return;
                         if (wec) {
                           self->close();
                           return;
                         }
                         self->read_body();
                       });
      return;
    }
    read_body();
  }

  // The whole body has the head's time limit: a body that drips a few
  // bytes at a time passes any limit on a single read.
  void read_body() {
    arm(limits_.head_timeout);
    if (parser_->chunked()) {
      // The trailer counts against the head limit with the head.
      request_chunks_.emplace(ChunkedLimits{
          .max_line_bytes = limits_.max_head_bytes,
          .max_trailer_bytes =
              limits_.max_head_bytes - std::min(head_bytes_, limits_.max_head_bytes),
          .max_body_bytes = limits_.max_body_bytes,
      });
    }
    parse_body();
  }

  void parse_body() {
    if (closed_) return;
    while (buffer_.size() > 0) {
      if (request_chunks_) {
        const auto bytes = static_cast<const char*>(buffer_.data().data());
        buffer_.consume(request_chunks_->feed(std::string_view(bytes, buffer_.size())));
        switch (request_chunks_->status()) {
          case ChunkedStatus::more:
            continue;
          case ChunkedStatus::done:
            break;
          case ChunkedStatus::body_too_large:
            over_limit_ = true;
            break;
          case ChunkedStatus::framing_too_large:
            refuse(431);
            return;
          case ChunkedStatus::malformed:
            refuse(400);
            return;
        }
      } else {
        error_code ec;
        if (!put_buffered(ec)) return;
        if (ec == bhttp::error::need_more) break;
        if (ec == bhttp::error::body_limit) {
          over_limit_ = true;
        } else if (ec) {
          refuse(400);
          return;
        } else if (!parser_->is_done()) {
          continue;
        }
      }
      disarm();
      dispatch();
      return;
    }
    read_more([self = shared_from_this()] { self->parse_body(); });
  }

  HttpRequest take_request() {
    auto& message = parser_->get();
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    request.version = message.version() >= 11 ? 11 : 10;
    for (const auto& field : message) {
      request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    request.body_over_limit = over_limit_;
    if (!over_limit_) {
      request.body = request_chunks_ ? request_chunks_->take_body() : std::move(message.body());
    }
    request_chunks_.reset();
    request.peer = peer_;
    keep_alive_ = !over_limit_ && message.keep_alive();
    head_request_ = request.method == "HEAD";
    http10_ = request.version == 10;
    parser_.reset();
    return request;
  }

  void dispatch() {
    HttpRequest request = take_request();
    auto core = core_.lock();
    auto* runtime = types::Runtime::current();
    if (!core || runtime == nullptr) {
      close();
      return;
    }
    // Most of a short answer's time went to the hop onto the pool, the hop
    // back and the monitor read cancelled in between; a request the router
    // knows never blocks (health, metrics, the documents, a ping, a
    // notification) is therefore answered here on the connection's thread.
    if (core->answers_inline && core->answers_inline(request)) {
      write_response(serve_answer(*core, request));
      return;
    }
    current_stop_ = std::make_shared<std::stop_source>();
    request.stop = current_stop_->get_token();
    // A server told to stop ends the work of every request it still holds.
    shutdown_link_.emplace(core->shutdown.get_token(),
                           [stop = current_stop_] { stop->request_stop(); });
    start_monitor();
    ServeCore& serving = *core;
    serving.run_handler(*runtime, [core = std::move(core), self = shared_from_this(),
                                   request = std::move(request)]() mutable {
      HttpResponse response = serve_answer(*core, request);
      auto executor = self->executor_;
      net::post(executor, [conn = std::move(self), response = std::move(response)]() mutable {
        conn->on_response(std::move(response));
      });
    });
  }

  // A read stays pending while a handler runs or a stream is written: end
  // of input or a reset means the client went away, which stops the
  // request's work and ends the connection.
  void start_monitor() {
    if (closed_ || monitoring_) return;
    if (buffer_.size() >= limits_.max_head_bytes + kServeMonitorSlack) return;
    monitoring_ = true;
    socket_.async_read_some(buffer_.prepare(kServeMonitorSlack),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              self->monitoring_ = false;
                              self->buffer_.commit(n);
                              self->on_monitor(ec);
                            });
  }

  void on_monitor(error_code ec) {
    if (closed_) return;
    if (after_monitor_) {
      auto then = std::move(after_monitor_);
      after_monitor_ = nullptr;
      if (ec && ec != net::error::operation_aborted) {
        close();
        return;
      }
      then();
      return;
    }
    if (ec) {
      close();
      return;
    }
    start_monitor();
  }

  // Runs `then` once no monitor read is pending.
  void stop_monitor(std::function<void()> then) {
    if (!monitoring_) {
      then();
      return;
    }
    after_monitor_ = std::move(then);
    error_code ignored;
    socket_.cancel(ignored);
  }

  void on_response(HttpResponse response) {
    if (closed_) return;
    stop_monitor([self = shared_from_this(), r = std::move(response)]() mutable {
      self->write_response(std::move(r));
    });
  }

  void write_response(HttpResponse response) {
    if (closed_) return;
    const bool bodiless = head_request_ || status_without_body(response.status);
    chunked_ = false;
    if (response.stream && !bodiless) {
      stream_ = std::move(response.stream);
      if (http10_) {
        // HTTP/1.0 has no chunked coding: the end of the body is the end
        // of the connection.
        keep_alive_ = false;
      } else {
        chunked_ = true;
      }
    }

    std::optional<std::uint64_t> length;
    if (!stream_ && !status_without_body(response.status)) {
      length = response.body.size();
      if (head_request_ && response.body.empty()) {
        if (auto announced = response.header("content-length")) {
          if (auto n = parse_content_length(*announced)) length = n;
        }
      }
    }

    out_ = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) +
           "\r\n";
    for (const auto& h : response.headers) {
      if (serve_iequals(h.name, "content-length") || serve_iequals(h.name, "transfer-encoding") ||
          serve_iequals(h.name, "connection")) {
        continue;
      }
      if (!writable_header(h)) {
        spdlog::debug("reply header {} left out: not writable", h.name);
        continue;
      }
      out_ += h.name;
      out_ += ": ";
      out_ += h.value;
      out_ += "\r\n";
    }
    if (length) out_ += "content-length: " + std::to_string(*length) + "\r\n";
    if (chunked_) out_ += "transfer-encoding: chunked\r\n";
    if (!keep_alive_) {
      out_ += "connection: close\r\n";
    } else if (http10_) {
      out_ += "connection: keep-alive\r\n";
    }
    out_ += "\r\n";
    if (!bodiless && !stream_) body_ = std::move(response.body);

    std::vector<net::const_buffer> buffers{net::buffer(out_)};
    if (!body_.empty()) buffers.push_back(net::buffer(body_));
    arm(limits_.write_timeout);
    net::async_write(socket_, buffers, [self = shared_from_this()](error_code ec, std::size_t) {
      self->disarm();
      if (self->closed_) return;
      if (ec) {
        self->close();
        return;
      }
      if (self->stream_) {
        self->start_monitor();
        self->stream_next();
      } else {
        self->finish_response();
      }
    });
  }

  void stream_next() {
    if (closed_ || !stream_) return;
    std::optional<StreamStep> step;
    try {
      step = stream_->next();
    } catch (const std::exception& e) {
      spdlog::error("response stream failed: {}", e.what());
    } catch (...) {
      spdlog::error("response stream failed");
    }
    if (!step) {
      end_stream();
      return;
    }
    if (step->wait.count() <= 0) {
      // Posted, not called: a stream of empty steps must not grow the stack.
      net::post(executor_, [self = shared_from_this(), bytes = std::move(step->bytes)]() mutable {
        self->write_step(std::move(bytes));
      });
      return;
    }
    step_timer_.expires_after(step->wait);
    step_timer_.async_wait(
        [self = shared_from_this(), bytes = std::move(step->bytes)](error_code ec) mutable {
          if (ec || self->closed_) return;
          self->write_step(std::move(bytes));
        });
  }

  void write_step(std::string bytes) {
    if (closed_) return;
    if (bytes.empty()) {
      // An empty chunk would end the body.
      stream_next();
      return;
    }
    if (chunked_) {
      char size[32];
      const int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
      out_.assign(size, static_cast<std::size_t>(n));
      body_ = std::move(bytes);
      body_ += "\r\n";
    } else {
      out_.clear();
      body_ = std::move(bytes);
    }
    std::vector<net::const_buffer> buffers;
    if (!out_.empty()) buffers.push_back(net::buffer(out_));
    buffers.push_back(net::buffer(body_));
    arm(limits_.write_timeout);
    net::async_write(socket_, buffers, [self = shared_from_this()](error_code ec, std::size_t) {
      self->disarm();
      if (self->closed_) return;
      if (ec) {
        self->close();
        return;
      }
      self->stream_next();
    });
  }

  void end_stream() {
    stream_.reset();
    if (!chunked_) {
      close();
      return;
    }
    out_ = "0\r\n\r\n";
    arm(limits_.write_timeout);
    net::async_write(socket_, net::buffer(out_),
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       self->disarm();
                       if (self->closed_) return;
                       if (ec) {
                         self->close();
                         return;
                       }
                       self->stop_monitor([self] { self->finish_response(); });
                     });
  }

  void finish_response() {
    if (closed_) return;
    current_stop_.reset();
    shutdown_link_.reset();
    std::string().swap(out_);
    std::string().swap(body_);
    if (!keep_alive_) {
      linger_close();
      return;
    }
    first_request_ = false;
    read_request();
  }

  // A refusal written by the listener itself, before any handler.
  void refuse(int status) {
    keep_alive_ = false;
    parser_.reset();
    out_ = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
           "\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
    arm(limits_.write_timeout);
    net::async_write(socket_, net::buffer(out_),
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       self->disarm();
                       if (self->closed_) return;
                       if (ec) {
                         self->close();
                         return;
                       }
                       self->linger_close();
                     });
  }

  void linger_close() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    arm(std::min(limits_.head_timeout, kServeLingerTime));
    drain();
  }

  void drain() {
    if (closed_) return;
    if (drained_ >= kServeLingerBytes) {
      close();
      return;
    }
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(16384),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec) {
                                self->close();
                                return;
                              }
                              self->drain();
                            });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    if (current_stop_) current_stop_->request_stop();
    shutdown_link_.reset();
    current_stop_.reset();
    stream_.reset();
    after_monitor_ = nullptr;
    shut_connection(socket_, deadline_, step_timer_);
  }

  net::any_io_executor executor_;
  tcp::socket socket_;
  net::steady_timer deadline_;
  net::steady_timer step_timer_;
  std::weak_ptr<ServeCore> core_;
  ServeLimits limits_;
  HttpPeer peer_;

  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::optional<ChunkedBodyDecoder> request_chunks_;
  std::size_t head_bytes_ = 0;
  std::string out_;
  std::string body_;
  std::shared_ptr<ResponseStream> stream_;
  std::shared_ptr<std::stop_source> current_stop_;
  std::optional<std::stop_callback<std::function<void()>>> shutdown_link_;
  std::function<void()> after_monitor_;

  std::uint64_t deadline_generation_ = 0;
  std::size_t drained_ = 0;
  bool first_request_ = true;
  bool over_limit_ = false;
  bool keep_alive_ = false;
  bool head_request_ = false;
  bool http10_ = false;
  bool chunked_ = false;
  bool monitoring_ = false;
  bool closed_ = false;
};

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
    // A reply goes out in more than one write (a large body, HTTP/2 frames
    // in chunks); with Nagle's rule the last piece waited for the client's
    // delayed acknowledgement, some 40 ms a reply.
    error_code nodelay_ec;
    socket.set_option(tcp::no_delay(true), nodelay_ec);
    if (nodelay_ec) spdlog::debug("TCP_NODELAY not set: {}", nodelay_ec.message());
    std::make_shared<Connection>(std::move(socket), core_, limits_)->start();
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
