// Every byte either kind of connection moves passes through here, so what
// the connection table learns of a connection's progress is what its
// socket did: each completed read and each slice a write got taken,
// whether that slice was the first, the last or the only one. Nothing that
// did not move a byte counts: not the accept, not a write still waiting.
// It names Asio types, so only the gateway's connection files include it.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "mcp-server/transport/http/connection_table.hpp"
#include "mcp-server/transport/http/serve_core.hpp"
#include "mcp-server/transport/http/tcp_acked.hpp"

namespace qx::server::http {

class ConnectionIo {
 public:
  using error_code = boost::system::error_code;

  ConnectionIo(boost::asio::ip::tcp::socket socket, std::unique_ptr<ConnectionSlot> slot)
      : socket_(std::move(socket)), slot_(std::move(slot)) {
    if (slot_) slot_->watch(socket_.native_handle());
  }

  boost::asio::ip::tcp::socket& socket() { return socket_; }
  ConnectionSlot* slot() const { return slot_.get(); }

  // What the table runs to close this connection for room: `close` of
  // whichever record holds the socket when it runs, posted onto the
  // connection's own strand. The table is told once; the close lives here
  // and moves with the socket, so the record that takes the socket over
  // (HTTP/1.1 handing it to HTTP/2) puts its own in place within the strand
  // step that hands it over, and a close taken at any moment finds it.
  void close_for_room_with(std::function<void()> close) {
    if (!slot_) return;
    if (room_close_) {
      *room_close_ = std::move(close);
      return;
    }
    room_close_ = std::make_shared<std::function<void()>>(std::move(close));
    slot_->close_with([room_close = room_close_, executor = socket_.get_executor()] {
      boost::asio::post(executor, [room_close] { (*room_close)(); });
    });
  }

  // One read of what the socket has; `handler(ec, n)` as Asio's, never run
  // inside this call. Asio's own read takes the bytes wherever it likes (at
  // once when they are there, its completion posted behind other work), and
  // only its completion marks the connection: a connection that has not
  // moved yet reads here instead, its mark set around each read. Once a
  // connection has moved, a read that takes its bytes early only moves its
  // time by as much. A first read that finds its bytes there costs the one
  // system call Asio's does; one that waits for them asks epoll once more.
  template <class Buffers, class Handler>
  void read_some(const Buffers& buffers, Handler handler) {
    if (slot_ && !slot_->has_moved()) {
      first_read(buffers, std::move(handler));
      return;
    }
    socket_.async_read_some(buffers, [this, handler = std::move(handler)](error_code ec,
                                                                          std::size_t n) mutable {
      if (n > 0) moved();
      handler(ec, n);
    });
  }

  // Writes the whole of `buffers`, which stay alive until `handler(ec)`,
  // with `deadline` armed to expire `limit` after the last byte the client
  // took. Each slice the socket takes moves the connection. A write the
  // socket takes whole costs its one system call; only one that has to
  // wait asks the kernel what the client acknowledged, which from then on
  // decides whether a client still reads while the kernel keeps the
  // writer asleep. `handler` never runs inside this call.
  template <class Expire, class Handler>
  void write(std::initializer_list<boost::asio::const_buffer> buffers, PhaseDeadline& deadline,
             std::chrono::milliseconds limit, Expire expire, Handler handler) {
    pending_.assign(buffers.begin(), buffers.end());
    acked_.reset();
    deadline.arm_from_progress(limit, std::move(expire), [this] { return client_took(); });
    error_code ec;
    if (!socket_.non_blocking()) socket_.non_blocking(true, ec);
    const std::size_t n = ec ? 0 : socket_.write_some(pending_, ec);
    took(n, deadline);
    const bool waits = ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
    if (waits || (!ec && !pending_.empty())) {
      write_rest(deadline, std::move(handler));
      return;
    }
    pending_.clear();
    // Deferred, as Asio completes a write it made at once: the connection's
    // next step runs on this thread, without waking another.
    boost::asio::defer(socket_.get_executor(),
                       [handler = std::move(handler), ec]() mutable { handler(ec); });
  }

  // The place under the cap goes before the socket closes, so that the
  // table never asks a socket that is no longer this connection's.
  void close(boost::asio::steady_timer& deadline, boost::asio::steady_timer& step_timer) {
    if (slot_) slot_->release();
    shut_connection(socket_, deadline, step_timer);
  }

 private:
  void moved() {
    if (slot_) slot_->moved();
  }

  // A first read: what the socket holds now, at once, else once it is
  // readable, each read marked.
  template <class Buffers, class Handler>
  void first_read(const Buffers& buffers, Handler handler) {
    error_code ec;
    const std::size_t n = read_marked(buffers, ec);
    if (!would_wait(ec)) {
      boost::asio::defer(socket_.get_executor(),
                         [handler = std::move(handler), ec, n]() mutable { handler(ec, n); });
      return;
    }
    wait_to_read(buffers, std::move(handler));
  }

  template <class Buffers, class Handler>
  void wait_to_read(const Buffers& buffers, Handler handler) {
    socket_.async_wait(boost::asio::socket_base::wait_read,
                       [this, buffers, handler = std::move(handler)](error_code ec) mutable {
                         const std::size_t n = ec ? 0 : read_marked(buffers, ec);
                         // Readable and then not (another reader's wakeup):
                         // it waits again.
                         if (would_wait(ec)) {
                           wait_to_read(buffers, std::move(handler));
                           return;
                         }
                         handler(ec, n);
                       });
  }

  // One read that never waits, told to the table from before its system
  // call until the connection is marked moved.
  template <class Buffers>
  std::size_t read_marked(const Buffers& buffers, error_code& ec) {
    if (!socket_.non_blocking()) socket_.non_blocking(true, ec);
    if (ec) return 0;
    slot_->first_read(true);
    const std::size_t n = socket_.read_some(buffers, ec);
    if (n > 0) moved();
    slot_->first_read(false);
    return n;
  }

  static bool would_wait(const error_code& ec) {
    return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
  }

  void took(std::size_t n, PhaseDeadline& deadline) {
    if (n == 0) return;
    moved();
    deadline.progress();
    consume(n);
  }

  // The socket's buffer is full: the kernel's count of what the client
  // acknowledged, taken before each wait, tells whether it still reads.
  template <class Handler>
  void write_rest(PhaseDeadline& deadline, Handler handler) {
    acked_ = socket_bytes_acked(socket_.native_handle());
    socket_.async_write_some(
        pending_, [this, &deadline, handler = std::move(handler)](error_code ec,
                                                                  std::size_t n) mutable {
          took(n, deadline);
          if (ec || pending_.empty()) {
            pending_.clear();
            handler(ec);
            return;
          }
          write_rest(deadline, std::move(handler));
        });
  }

  void consume(std::size_t n) {
    std::size_t done = 0;
    while (done < pending_.size() && n >= pending_[done].size()) {
      n -= pending_[done].size();
      ++done;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
    if (!pending_.empty()) pending_.front() += n;
    while (!pending_.empty() && pending_.front().size() == 0) pending_.erase(pending_.begin());
  }

  // Whether the client acknowledged bytes since the last ask (or since the
  // write's buffer filled); counts as a byte moved when it did.
  bool client_took() {
    const auto acked = socket_bytes_acked(socket_.native_handle());
    if (!acked) return false;
    const bool more = acked_ && *acked > *acked_;
    acked_ = acked;
    if (more) moved();
    return more;
  }

  boost::asio::ip::tcp::socket socket_;
  // After the socket: it goes first, before the descriptor closes.
  std::unique_ptr<ConnectionSlot> slot_;
  // Read and replaced only on the connection's strand, once the table is
  // told of it.
  std::shared_ptr<std::function<void()>> room_close_;
  std::vector<boost::asio::const_buffer> pending_;
  std::optional<std::uint64_t> acked_;
};

// An accepted socket: HTTP/1.1 unless its first bytes are the HTTP/2
// preface.
void serve_connection(ConnectionIo io, std::weak_ptr<ServeCore> core, ServeLimits limits,
                      HttpPeer peer);

// A socket accepted at `accepted` whose first bytes, `received`, were the
// HTTP/2 preface.
void serve_h2c_connection(ConnectionIo io, std::weak_ptr<ServeCore> core, ServeLimits limits,
                          HttpPeer peer, std::string received, std::stop_token shutdown,
                          std::chrono::steady_clock::time_point accepted);

}  // namespace qx::server::http
