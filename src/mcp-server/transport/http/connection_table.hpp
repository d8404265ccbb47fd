// The connections open at once and which of them gives room for a new
// one. It names no Asio type: what a connection does with its place is its
// socket's business (connection_io.hpp).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "mcp-server/transport/http/message.hpp"

namespace qx::server::http {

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
  // The socket whose receive buffer tells, before the connection's first
  // read, whether its client has sent anything. Its place is given up
  // before the socket closes, so the table never asks a descriptor that is
  // no longer this connection's.
  void watch(int socket) { socket_.store(socket, std::memory_order_relaxed); }
  // Until it has moved, the table judges a connection by what its socket
  // holds; bytes a read took out of it are ours before they mark it moved.
  // A first read is told around its system call, so the table counts them
  // moved while they are on their way from the one to the other.
  [[nodiscard]] bool has_moved() const { return moved_once_.load(std::memory_order_relaxed); }
  void first_read(bool running) { first_read_.store(running, std::memory_order_seq_cst); }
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
  // client: it counts as moving until one of its writes waits. Its stall
  // starts when our wait ends, not at the write before it: an event's write
  // begun a second after the last one's end counted as a second stalled, and
  // on a loaded machine the stream was closed for room while it was written.
  void waiting_on_us(bool waiting) {
    if (!waiting && on_us_.exchange(false, std::memory_order_relaxed)) {
      moved();
      return;
    }
    on_us_.store(waiting, std::memory_order_relaxed);
  }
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
  std::atomic<bool> first_read_{false};
  std::atomic<int> socket_{-1};
  // All three under the table's lock.
  std::function<void()> close_;
  // The open connections of its client, with the client's key.
  std::pair<const std::string, std::size_t>* client_ = nullptr;
  bool open_ = true;
};

// The connections open at once, below the open-file limit. Past the cap a
// new one takes the place of one that waits on its client: a remote one
// before one of this machine's, then one that moved no byte in the last
// second before one that is moving (bytes its client sent that we have not
// read yet have moved), then one of the client holding the most
// connections, then the one stalled longest. When every one is in a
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

}  // namespace qx::server::http
