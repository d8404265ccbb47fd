#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/status.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-server/transport/http/connection_io.hpp"
#include "mcp-server/transport/http/h2c.hpp"
#include "mcp-server/transport/http/http1_request_reader.hpp"
#include "mcp-server/transport/http/serve_core.hpp"
#include "mcp-types/runtime/runtime.hpp"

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

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ConnectionIo io, std::weak_ptr<ServeCore> core, ServeLimits limits, HttpPeer peer)
      : executor_(io.socket().get_executor()),
        io_(std::move(io)),
        deadline_(executor_),
        step_timer_(executor_),
        core_(std::move(core)),
        limits_(limits),
        peer_(std::move(peer)),
        reader_(Http1ReadLimits{limits.max_head_bytes, limits.max_body_bytes}) {}

  void start() {
    accepted_ = std::chrono::steady_clock::now();
    io_.close_for_room_with([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->close();
    });
    // One deadline from accept covers the preface and the first head,
    // however their bytes are split.
    arm(limits_.head_timeout);
    sniff_preface();
  }

 private:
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
    io_.read_some(buffer_.prepare(kH2cClientPreface.size() - n),
                  [self = shared_from_this()](error_code ec, std::size_t got_now) {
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
    // This record's part ends here; the socket lives on in the HTTP/2 one,
    // and with it the close for room.
    closed_ = true;
    if (core->handing_over) core->handing_over();
    serve_h2c_connection(std::move(io_), core_, limits_, peer_, std::move(received),
                         core->shutdown.get_token(), accepted_);
  }

  void arm(Millis limit) {
    deadline_.arm(limit, [self = shared_from_this()] { self->close(); });
  }
  void disarm() { deadline_.disarm(); }
  // Writes `buffers` with the write time from the last byte the client
  // took, then runs `then` if the write went through.
  template <class Then>
  void write_out(std::initializer_list<net::const_buffer> buffers, Then then) {
    io_.write(
        buffers, deadline_, limits_.write_timeout, [self = shared_from_this()] { self->close(); },
        [self = shared_from_this(), then = std::move(then)](error_code ec) mutable {
          if (!self->step_went_through(ec)) return;
          then();
        });
  }
  // Ends a timed step: false when the connection is done with, closed
  // before or by the step's own failure.
  bool step_went_through(error_code ec) {
    disarm();
    if (closed_) return false;
    if (ec) {
      close();
      return false;
    }
    return true;
  }

  void read_request() {
    if (closed_) return;
    if (!first_request_ && buffer_.size() == 0) {
      // Between requests the client has the keep-alive time to start the
      // next one; the head's own limit starts with its first byte.
      arm(limits_.keep_alive);
      io_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
        if (!self->step_went_through(ec)) return;
        self->read_head();
      });
      return;
    }
    read_head();
  }

  void read_head() {
    reader_.start();
    if (!first_request_) arm(limits_.head_timeout);
    parse_head();
  }

  std::string_view buffered() const {
    return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
  }

  // Beast's own read loops would let what its parser throws escape into
  // the io_context, which ends every listener; the reader parses where the
  // connection can answer for it.
  void parse_head() {
    if (closed_) return;
    if (buffer_.size() > 0) {
      buffer_.consume(reader_.feed(buffered()));
      if (reader_.state() != Http1ReadState::head) {
        disarm();
        on_head();
        return;
      }
    }
    read_more([self = shared_from_this()] { self->parse_head(); });
  }

  // Reads what the socket has into the buffer, then runs `then`; the end of
  // input or an error ends the connection, as it would part-way through a
  // request.
  void read_more(std::function<void()> then) {
    io_.read_some(
        buffer_.prepare(read_size()),
        [self = shared_from_this(), then = std::move(then)](error_code ec, std::size_t n) {
          self->buffer_.commit(n);
          if (self->closed_) return;
          if (self->body_late_) {
            self->refuse(408);
            return;
          }
          if (ec) {
            self->close();
            return;
          }
          then();
        });
  }

  // How much one read takes: what the buffer has room for, and for a body
  // as much as the body already holds room for, up to kServeReadChunk. The
  // buffer's room alone never grows, so a body of megabytes was read a few
  // hundred bytes a call, a system call and a wakeup each; a small body
  // still grows the buffer by no more than itself.
  std::size_t read_size() {
    const std::size_t room = beast::read_size(buffer_, kServeReadChunk);
    if (reader_.state() != Http1ReadState::body) return room;
    return std::max(room, std::min(reader_.body_room(), kServeReadChunk));
  }

  void on_head() {
    if (closed_) return;
    if (reader_.state() == Http1ReadState::refused) {
      refuse(reader_.refusal());
      return;
    }
    if (reader_.state() == Http1ReadState::done) {
      dispatch();
      return;
    }
    if (reader_.expects_continue()) {
      out_ = "HTTP/1.1 100 Continue\r\n\r\n";
      write_out({net::buffer(out_)}, [self = shared_from_this()] { self->read_body(); });
      return;
    }
    read_body();
  }

  // The whole body has the head's time limit: a body that drips a few
  // bytes at a time passes any limit on a single read. A client cut off
  // there is still sending and can read why: its pending read ends, and
  // answers 408 in place of what it read.
  void read_body() {
    deadline_.arm(limits_.head_timeout, [self = shared_from_this()] {
      self->body_late_ = true;
      error_code ignored;
      self->io_.socket().cancel(ignored);
    });
    parse_body();
  }

  void parse_body() {
    if (closed_) return;
    if (buffer_.size() > 0) {
      buffer_.consume(reader_.feed(buffered()));
      if (reader_.state() == Http1ReadState::refused) {
        refuse(reader_.refusal());
        return;
      }
      if (reader_.state() == Http1ReadState::done) {
        disarm();
        dispatch();
        return;
      }
    }
    read_more([self = shared_from_this()] { self->parse_body(); });
  }

  HttpRequest take_request() {
    Http1Request read = reader_.take_request();
    HttpRequest request = std::move(read.request);
    request.peer = peer_;
    keep_alive_ = read.keep_alive;
    head_request_ = request.method == "HEAD";
    http10_ = request.version == 10;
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
    // Busy from here until its answer is in: a handler of ours runs for it.
    // Taken for room a moment before, the connection is closing instead.
    if (ConnectionSlot* slot = io_.slot(); slot && !slot->handler_started()) {
      close();
      return;
    }
    start_monitor();
    ServeCore& serving = *core;
    serving.run_handler(*runtime, [core = std::move(core), self = shared_from_this(),
                                   request = std::move(request)]() mutable {
      HttpResponse response = serve_answer(*core, request);
      auto ticket = core->in_transit->enter(response.body.capacity(), request.stop);
      auto executor = self->executor_;
      net::post(executor, [conn = std::move(self), ticket = std::move(ticket),
                           response = std::move(response)]() mutable {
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
    io_.read_some(buffer_.prepare(kServeMonitorSlack),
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
    io_.socket().cancel(ignored);
  }

  void on_response(HttpResponse response) {
    if (closed_) {
      handler_ended();
      return;
    }
    // Busy until its reply is being written: taken for room in the hop
    // between, the reply was lost. A connection closed meanwhile has left
    // the table, busy or not.
    stop_monitor([self = shared_from_this(), r = std::move(response)]() mutable {
      self->handler_ended();
      self->write_response(std::move(r));
    });
  }

  void handler_ended() {
    if (ConnectionSlot* slot = io_.slot()) slot->handler_ended();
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

    write_out({net::buffer(out_), net::buffer(body_)}, [self = shared_from_this()] {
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
    // Until its next event is written the stream waits on us, not on its
    // client, as a handler does.
    waiting_on_us(true);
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
    waiting_on_us(false);
    write_out({net::buffer(out_), net::buffer(body_)},
              [self = shared_from_this()] { self->stream_next(); });
  }

  void end_stream() {
    waiting_on_us(false);
    stream_.reset();
    if (!chunked_) {
      close();
      return;
    }
    out_ = "0\r\n\r\n";
    write_out({net::buffer(out_)}, [self = shared_from_this()] {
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
    out_ = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
           "\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
    write_out({net::buffer(out_)}, [self = shared_from_this()] { self->linger_close(); });
  }

  void linger_close() {
    error_code ignored;
    io_.socket().shutdown(tcp::socket::shutdown_send, ignored);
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
    io_.read_some(buffer_.prepare(16384),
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
    io_.close(deadline_.timer(), step_timer_);
  }

  void waiting_on_us(bool waiting) {
    if (ConnectionSlot* slot = io_.slot()) slot->waiting_on_us(waiting);
  }

  net::any_io_executor executor_;
  ConnectionIo io_;
  PhaseDeadline deadline_;
  net::steady_timer step_timer_;
  std::weak_ptr<ServeCore> core_;
  ServeLimits limits_;
  HttpPeer peer_;
  std::chrono::steady_clock::time_point accepted_{};

  beast::flat_buffer buffer_;
  Http1RequestReader reader_;
  std::string out_;
  std::string body_;
  std::shared_ptr<ResponseStream> stream_;
  std::shared_ptr<std::stop_source> current_stop_;
  std::optional<std::stop_callback<std::function<void()>>> shutdown_link_;
  std::function<void()> after_monitor_;

  std::size_t drained_ = 0;
  bool first_request_ = true;
  bool body_late_ = false;
  bool keep_alive_ = false;
  bool head_request_ = false;
  bool http10_ = false;
  bool chunked_ = false;
  bool monitoring_ = false;
  bool closed_ = false;
};

}  // namespace

void serve_connection(ConnectionIo io, std::weak_ptr<ServeCore> core, ServeLimits limits,
                      HttpPeer peer) {
  std::make_shared<Connection>(std::move(io), std::move(core), limits, std::move(peer))->start();
}

}  // namespace qx::server::http
