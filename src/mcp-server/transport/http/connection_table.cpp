#include "mcp-server/transport/http/connection_table.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace qx::server::http {

namespace {

namespace net = boost::asio;
using error_code = boost::system::error_code;

// Within this of its last byte a connection is moving bytes: it makes room
// only when every other that could is moving too.
constexpr std::chrono::milliseconds kServeMovingWithin{1000};

// Whether bytes wait in the socket's receive buffer.
bool sent_unread(int socket) {
  int waiting = 0;
  return socket >= 0 && ::ioctl(socket, FIONREAD, &waiting) == 0 && waiting > 0;
}

}  // namespace

ConnectionOrigin connection_origin(const HttpPeer& peer) {
  error_code ec;
  const auto address = net::ip::make_address(peer.address, ec);
  if (ec || !address.is_v6()) return {peer.address, peer.loopback};
  // Whoever holds an IPv6 address holds its whole /64.
  auto bytes = address.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return {net::ip::address_v6(bytes).to_string() + "/64", peer.loopback};
}

ConnectionSlot::ConnectionSlot(std::shared_ptr<ConnectionTable> table, ConnectionOrigin origin)
    : table_(std::move(table)),
      loopback_(origin.loopback),
      last_moved_(Clock::now().time_since_epoch().count()) {}

ConnectionSlot::~ConnectionSlot() { release(); }

bool ConnectionSlot::handler_started() {
  int handlers = handlers_.load(std::memory_order_acquire);
  do {
    if (handlers == kTakenForRoom) return false;
  } while (!handlers_.compare_exchange_weak(handlers, handlers + 1, std::memory_order_acq_rel));
  return true;
}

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
  if (slot.client_ != nullptr && --slot.client_->second == 0) {
    per_client_.erase(slot.client_->first);
  }
  slot.client_ = nullptr;
}

ConnectionSlot* ConnectionTable::take_for_room(ConnectionSlot::Clock::time_point now) {
  const auto moving_since = (now - kServeMovingWithin).time_since_epoch().count();
  struct Rank {
    bool loopback;
    bool moving;
    std::size_t held;
    ConnectionSlot::Clock::rep moved;
    // A remote one before this machine's, stalled before moving, then the
    // client holding the most, then the longest stalled.
    bool before(const Rank& other) const {
      if (loopback != other.loopback) return !loopback;
      if (moving != other.moving) return !moving;
      if (held != other.held) return held > other.held;
      return moved < other.moved;
    }
  };
  // A handler may start between the choice and the mark: the choice is
  // made again without that one.
  for (;;) {
    ConnectionSlot* chosen = nullptr;
    Rank chosen_rank{};
    bool chosen_unmoved = false;
    for (ConnectionSlot* open : open_) {
      if (open->handlers_.load(std::memory_order_acquire) != 0 || !open->close_) continue;
      // Waiting on us, it has not stalled at all.
      const bool on_us = open->on_us_.load(std::memory_order_relaxed);
      const auto moved = on_us ? now.time_since_epoch().count()
                               : open->last_moved_.load(std::memory_order_relaxed);
      const bool moved_once = open->moved_once_.load(std::memory_order_relaxed);
      const bool moving = on_us || (moved_once && moved > moving_since);
      const Rank rank{open->loopback_, moving,
                      open->client_ != nullptr ? open->client_->second : 0, moved};
      if (chosen != nullptr && !rank.before(chosen_rank)) continue;
      chosen = open;
      chosen_rank = rank;
      chosen_unmoved = !moved_once;
    }
    if (chosen == nullptr) return nullptr;
    // Accepted a moment ago, its request may be in before its first read
    // is: on a loaded machine the accepts of a burst run ahead of the reads,
    // and a caller that sent at once was closed in place of one left idle.
    // Asked once, as the read that follows would count it. A first read
    // may have just taken the bytes: it is told of before its system call
    // and ends after its mark, so asked after the socket, in this order, it
    // is seen running or its mark is. One that moved since it was ranked
    // as unmoved (its read done between the two) is ranked again: taken on
    // its old rank, a caller whose request was in was closed for room.
    if (chosen_unmoved) {
      const bool sent = sent_unread(chosen->socket_.load(std::memory_order_relaxed)) ||
                        chosen->first_read_.load(std::memory_order_seq_cst);
      if (sent) chosen->moved();
      if (sent || chosen->moved_once_.load(std::memory_order_seq_cst)) continue;
    }
    int idle = 0;
    if (chosen->handlers_.compare_exchange_strong(idle, ConnectionSlot::kTakenForRoom,
                                                  std::memory_order_acq_rel)) {
      return chosen;
    }
  }
}

std::unique_ptr<ConnectionSlot> ConnectionTable::admit(const HttpPeer& peer) {
  ConnectionOrigin origin = connection_origin(peer);
  auto slot = std::make_unique<ConnectionSlot>(shared_from_this(), origin);
  std::function<void()> close_stalled;
  {
    std::lock_guard lock(mu_);
    if (open_.size() >= cap_) {
      if (ConnectionSlot* stalled = take_for_room(ConnectionSlot::Clock::now())) {
        // Its place is the new one's from here, whenever its strand closes it.
        close_stalled = std::move(stalled->close_);
        forget(*stalled);
      }
    }
    if (open_.size() < cap_) {
      open_.insert(slot.get());
      auto& entry = *per_client_.try_emplace(std::move(origin.key), 0).first;
      ++entry.second;
      slot->client_ = &entry;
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

}  // namespace qx::server::http
