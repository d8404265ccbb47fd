// HTTP/2 without TLS, by prior knowledge: a connection whose first bytes are
// the client preface. The session here does no I/O of its own: the listener
// feeds it what the socket read, writes what it produces, runs each request
// it hands out on the pool and gives the reply back, so the connection
// keeps one thread model whichever protocol it speaks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mcp-server/transport/http/message.hpp"

namespace qx::server::http {

inline constexpr std::string_view kH2cClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// What replies held behind shut windows take, summed over every HTTP/2
// connection of a gateway: each connection's own bound alone let many of
// them hold far more together.
class H2cHeldReplies {
 public:
  explicit H2cHeldReplies(std::size_t cap) : cap_(cap) {}

  // Takes `bytes` more when they fit.
  bool take(std::size_t bytes) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    do {
      if (bytes > cap_ || held > cap_ - bytes) {
        // One larger than the whole bound says nothing of its room.
        if (bytes <= cap_) refused_.store(bytes, std::memory_order_relaxed);
        return false;
      }
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    refused_.store(0, std::memory_order_relaxed);
    return true;
  }
  // No room for a reply like the last one refused, and none taken since:
  // until as much is given back, a reply sure to wait would be refused too.
  bool full() const {
    const std::size_t held = held_.load(std::memory_order_relaxed);
    const std::size_t refused = refused_.load(std::memory_order_relaxed);
    return refused > 0 && (held >= cap_ || cap_ - held < refused);
  }
  // A held reply grew or shrank while it waits: it keeps its place.
  void change(std::size_t from, std::size_t to) {
    if (to >= from) {
      held_.fetch_add(to - from, std::memory_order_relaxed);
    } else {
      held_.fetch_sub(from - to, std::memory_order_relaxed);
    }
  }
  std::size_t held() const { return held_.load(std::memory_order_relaxed); }

 private:
  const std::size_t cap_;
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> refused_{0};
};

struct H2cLimits {
  std::size_t max_body_bytes = std::size_t{2} << 20;
  // Names and values of one request's header block and its trailer, as
  // HTTP/1.1's head and trailer.
  std::size_t max_head_bytes = std::size_t{16} << 10;
  // A stream's head, and after it its whole body, each have this long to
  // arrive, as HTTP/1.1's have.
  std::chrono::milliseconds head_timeout{30000};
  // Reply bytes held for streams whose client's window lets nothing more
  // out, the oldest such reply included (kept whatever its size): a stream
  // whose reply would pass it is reset.
  std::size_t max_held_reply_bytes = std::size_t{1} << 20;
  // The gateway's bound over all its connections, counting the buffers a
  // held reply keeps; a stream whose reply would first be held past it is
  // reset too, the oldest of its connection included, and one whose window
  // is shut while the bound is full is reset before its handler runs. None:
  // no bound beyond the connection's own.
  std::shared_ptr<H2cHeldReplies> held_replies;
};

class H2cSession {
 public:
  using Clock = std::chrono::steady_clock;
  // A complete request (or one whose body went past the limit), for the
  // listener to answer with `respond`. Called from inside `receive`.
  using Dispatch = std::function<void(std::int32_t stream_id, HttpRequest request)>;

  // `shutdown` stops the work of every request still held; the first
  // stream's head is due the head's time after `accepted`, the preface
  // within it.
  H2cSession(H2cLimits limits, HttpPeer peer, std::stop_token shutdown, Dispatch dispatch,
             Clock::time_point accepted);
  ~H2cSession();
  H2cSession(const H2cSession&) = delete;
  H2cSession& operator=(const H2cSession&) = delete;

  // Bytes from the socket, the preface first. False when the peer broke the
  // protocol: what `produce` still gives (the GOAWAY) is the last to write.
  bool receive(std::string_view bytes);
  // Appends what is ready to write, up to about `max` bytes. False on an
  // internal failure, after which nothing more can be written.
  bool produce(std::string& out, std::size_t max);
  // The reply to a dispatched stream; one the client reset is dropped.
  void respond(std::int32_t stream_id, HttpResponse response);
  // A dispatched stream whose reply would now first be held past the
  // gateway's bound is reset, before its handler runs: true then, or when
  // the stream is gone; false when it is to be answered.
  bool reset_if_held_past_budget(std::int32_t stream_id);

  // Streamed bodies wait between their steps: the earliest step due, and
  // running the ones due by `now`.
  std::optional<Clock::time_point> next_step_due() const;
  void run_due_steps(Clock::time_point now);

  // The earliest time by which a client owes the rest of what it is
  // sending (the first stream's head, a stream's head, its body, or a
  // refused body's rest); none when no stream is part-way in.
  std::optional<Clock::time_point> request_due() const;
  // Ends what is late by `now`: a body cut off is answered 408, a refused
  // body's rest is reset. False when a head or a trailer is late part-way
  // through its header block, or when the first stream's head never
  // began, which ends the connection, as a block cannot be left half read.
  bool end_late_requests(Clock::time_point now);
  // While no stream is open (the connection waits for the next request),
  // since when: the last stream's end, or the preface. What else the client
  // sends (a PING, a SETTINGS) does not move it.
  std::optional<Clock::time_point> idle_since() const;
  // Since when a reply has been out of our hands and waiting on the client
  // (on its window, or on the socket taking what was produced): the
  // oldest such reply's readiness. None when no reply waits; a streamed
  // body waiting for its own next step does not.
  std::optional<Clock::time_point> replies_wait_since() const;
  // DATA frames of replies produced so far: a count that grows whenever a
  // client's window lets a reply's bytes out. Heads are not flow-
  // controlled, so they never count.
  std::uint64_t reply_data_frames() const;
  // Neither side will send more: the connection may close.
  bool finished() const;
  // The connection is gone: every request still running is told to stop.
  void abandon();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qx::server::http
