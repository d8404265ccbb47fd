// A connection that opened with the HTTP/2 preface: the socket's bytes go
// to the session and what it produces comes back, one write at a time.
// Requests run on the pool like HTTP/1.1's; the timers are HTTP/1.1's too:
// the keep-alive time while no stream is open, the head limit for each
// stream's head and then its whole body, the write limit from the last byte
// the client took or the last reply data its window let out.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-server/transport/http/connection_io.hpp"
#include "mcp-server/transport/http/h2c.hpp"
#include "mcp-server/transport/http/serve_core.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::server::http {

namespace {

namespace net = boost::asio;
using error_code = boost::system::error_code;
using Millis = std::chrono::milliseconds;

// Bytes of HTTP/2 frames written to the socket at once.
constexpr std::size_t kServeH2cWriteChunk = std::size_t{64} << 10;
constexpr std::size_t kServeH2cReadChunk = std::size_t{16} << 10;

class H2cConnection : public std::enable_shared_from_this<H2cConnection> {
 public:
  H2cConnection(ConnectionIo io, std::weak_ptr<ServeCore> core, ServeLimits limits, HttpPeer peer)
      : executor_(io.socket().get_executor()),
        io_(std::move(io)),
        deadline_(executor_),
        step_timer_(executor_),
        core_(std::move(core)),
        limits_(limits),
        peer_(std::move(peer)) {}

  void start(std::string received, std::stop_token shutdown,
             H2cSession::Clock::time_point accepted) {
    // In the strand step that handed the socket over: a close for room
    // posted before or after it closes this record.
    io_.close_for_room_with([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->close();
    });
    std::shared_ptr<H2cHeldReplies> held;
    if (auto core = core_.lock()) held = core->held_replies;
    session_.emplace(H2cLimits{.max_body_bytes = limits_.max_body_bytes,
                               .max_head_bytes = limits_.max_head_bytes,
                               .head_timeout = limits_.head_timeout,
                               .held_replies = std::move(held)},
                     peer_, std::move(shutdown),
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
  // the write time from the last reply data the window let out, or from
  // when the oldest reply still waiting was ready, whichever is later. A
  // new stream's reply moves none of it. While a handler of ours runs only
  // the heads and bodies are timed.
  void arm_for_reading() {
    if (closed_ || writing_) return;
    using Clock = H2cSession::Clock;
    const auto now = Clock::now();
    const auto idle_since = session_->idle_since();
    const auto due = session_->request_due();
    const auto waits_since = session_->replies_wait_since();
    // Streamed bodies between their steps wait on us, as a handler does.
    if (ConnectionSlot* slot = io_.slot()) {
      slot->waiting_on_us(!waits_since && session_->next_step_due().has_value());
    }
    std::optional<Clock::time_point> close_at;
    if (idle_since) close_at = *idle_since + limits_.keep_alive;
    if (handlers_running_ == 0 && waits_since) {
      const auto reply_due = std::max(reply_moved_, *waits_since) + limits_.write_timeout;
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
    io_.read_some(net::buffer(in_), [self = shared_from_this()](error_code ec, std::size_t n) {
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
    // Busy until its answer is in: a handler of ours runs for it. Taken
    // for room a moment before, the connection is closing instead: its
    // close is already posted, and closing here, inside the session's own
    // reading, would pull the streams from under it.
    if (ConnectionSlot* slot = io_.slot(); slot && !slot->handler_started()) return;
    ++handlers_running_;
    run_handler(std::move(core), *runtime, id, std::move(request), true);
  }

  // Requests wait for the pool: one whose reply would by then surely be
  // held past the gateway's bound is reset here, its work not done.
  void run_handler(std::shared_ptr<ServeCore> core, types::Runtime& runtime, std::int32_t id,
                   HttpRequest request, bool may_reset) {
    ServeCore& serving = *core;
    serving.run_handler(runtime, [core = std::move(core), self = shared_from_this(), &runtime, id,
                                  may_reset, request = std::move(request)]() mutable {
      auto executor = self->executor_;
      if (may_reset && core->held_replies && core->held_replies->full()) {
        net::post(executor, [conn = std::move(self), core = std::move(core), &runtime, id,
                             request = std::move(request)]() mutable {
          if (!conn->closed_ && !conn->session_->reset_if_held_past_budget(id)) {
            conn->run_handler(std::move(core), runtime, id, std::move(request), false);
            return;
          }
          if (!conn->handler_ended()) return;
          conn->flush();
          conn->arm_for_reading();
        });
        return;
      }
      HttpResponse response = serve_answer(*core, request);
      auto ticket = core->in_transit->enter(response.body.capacity(), request.stop);
      net::post(executor, [conn = std::move(self), id, ticket = std::move(ticket),
                           response = std::move(response)]() mutable {
        if (!conn->handler_ended()) return;
        conn->session_->respond(id, std::move(response));
        conn->flush();
        conn->arm_for_reading();
      });
    });
  }

  // False when the connection closed meanwhile.
  bool handler_ended() {
    --handlers_running_;
    if (ConnectionSlot* slot = io_.slot()) slot->handler_ended();
    return !closed_;
  }

  void flush() {
    if (closed_ || writing_) return;
    out_.clear();
    const std::uint64_t data_before = session_->reply_data_frames();
    if (!session_->produce(out_, kServeH2cWriteChunk)) {
      // What was produced before the failure still goes out.
      reading_ = false;
    }
    // Reply data the window let out, and with it, as the socket takes it,
    // the write time again; a head, a PING's answer or a SETTINGS moves
    // neither, as no window holds them back.
    const bool carries_data = session_->reply_data_frames() != data_before;
    if (carries_data) reply_moved_ = H2cSession::Clock::now();
    schedule_steps();
    if (out_.empty()) {
      if (!reading_ || session_->finished()) close();
      return;
    }
    writing_ = true;
    if (ConnectionSlot* slot = io_.slot()) slot->waiting_on_us(false);
    io_.write(
        {net::buffer(out_)}, deadline_, limits_.write_timeout,
        [self = shared_from_this()] { self->close(); },
        [self = shared_from_this(), carries_data](error_code ec) {
          self->writing_ = false;
          self->disarm();
          if (self->closed_) return;
          if (ec) {
            self->close();
            return;
          }
          if (carries_data) self->reply_moved_ = H2cSession::Clock::now();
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
      self->arm_for_reading();
    });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    if (session_) session_->abandon();
    io_.close(deadline_.timer(), step_timer_);
  }

  net::any_io_executor executor_;
  ConnectionIo io_;
  PhaseDeadline deadline_;
  net::steady_timer step_timer_;
  std::weak_ptr<ServeCore> core_;
  ServeLimits limits_;
  HttpPeer peer_;
  std::optional<H2cSession> session_;
  std::array<char, kServeH2cReadChunk> in_{};
  std::string out_;
  std::optional<H2cSession::Clock::time_point> step_armed_;
  // When the window last let reply data out: a reply's wait on its client
  // runs from it.
  H2cSession::Clock::time_point reply_moved_{};
  int handlers_running_ = 0;
  bool reading_ = true;
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace

void serve_h2c_connection(ConnectionIo io, std::weak_ptr<ServeCore> core, ServeLimits limits,
                          HttpPeer peer, std::string received, std::stop_token shutdown,
                          std::chrono::steady_clock::time_point accepted) {
  auto h2 = std::make_shared<H2cConnection>(std::move(io), std::move(core), limits,
                                            std::move(peer));
  h2->start(std::move(received), std::move(shutdown), accepted);
}

}  // namespace qx::server::http
