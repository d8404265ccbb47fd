// The session manager's registry: values per caller key, bounded because
// the gateway's callers pick their own session ids and credential texts.
// Only manager.cpp includes it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "mcp-client/caller_key.hpp"
#include "mcp-types/digest/keyed_hash.hpp"

namespace qx::session {

// How many sessions are kept, from the one setting: each side (this
// machine, remote) keeps that many of its own, so that no remote caller's
// new session can push out one opened from this machine. Within the remote
// side one caller key (a credential, whatever sessions it names) keeps at
// most a quarter, so that one key cannot take the side. This machine's
// callers share their side whole: its agents without a key are one caller
// key between them.
struct SessionBounds {
  std::size_t per_side = 1;
  std::size_t remote_share = 1;

  static SessionBounds of_setting(std::size_t max_sessions) {
    SessionBounds bounds;
    bounds.per_side = std::max<std::size_t>(1, max_sessions);
    bounds.remote_share = std::max<std::size_t>(1, bounds.per_side / 4);
    return bounds;
  }
  std::size_t share(client::CallerKey::Side side) const {
    return side == client::CallerKey::Side::Remote ? remote_share : per_side;
  }
};

// Keyed per table, so that callers who pick credential texts cannot aim
// them all at one shard or bucket.
class KeyedCallerHash {
 public:
  std::uint64_t operator()(const client::CallerKey& key) const {
    return types::siphash13(key_, client::caller_key_bytes(key));
  }

 private:
  types::SipHashKey key_ = types::random_siphash_key();
};

// Shards picked by the keyed hash of the caller (the key without its
// session), each a table behind its own short-held lock, so that all of one
// caller's sessions, and their order, sit under one lock. Lookups insert,
// so every access is exclusive.
//
// Counts per side across all shards hold each side's bound exactly. An
// insertion past the caller's share drops that caller's own least recently
// used; past its side's bound, the least recently used of the same side in
// its own shard, or, when that shard holds no other, the oldest of the next
// shard that does. Neither ever drops the process's own session, the one
// just inserted or one of the other side. A dropped caller's next request
// starts a fresh session.
template <class V>
class SessionTable {
  using Key = client::CallerKey;
  using Side = Key::Side;

 public:
  // Asked at each insertion, so that tests can lower the setting.
  using BoundsSource = std::function<SessionBounds()>;

  explicit SessionTable(BoundsSource bounds) : bounds_(std::move(bounds)) {
    shards_.reserve(kShards);
    for (std::size_t i = 0; i < kShards; ++i) shards_.push_back(std::make_unique<Shard>(&hash_));
  }

  // `make` gives what a new value is made of.
  template <class Make>
  std::shared_ptr<V> lookup_or_create(const Key& key, const Make& make) {
    Shard& shard = shard_of(key);
    std::vector<std::shared_ptr<V>> evicted;  // released after the locks
    std::shared_ptr<V> value;
    SessionBounds bounds;
    std::atomic<std::size_t>& side_total = totals_[side_index(key.side)];
    {
      std::lock_guard lock(shard.mu);
      auto it = shard.table.find(key);
      if (it != shard.table.end()) {
        Entry& entry = it->second;
        Order& side = shard.by_side[side_index(key.side)];
        side.splice(side.begin(), side, entry.in_side);
        entry.caller->splice(entry.caller->begin(), *entry.caller, entry.in_caller);
        return entry.value;
      }
      bounds = bounds_();
      it = shard.table.emplace(key, Entry{std::make_shared<V>(make())}).first;
      Entry& entry = it->second;
      const Key* stored = &it->first;
      Order& side = shard.by_side[side_index(key.side)];
      side.push_front(stored);
      entry.in_side = side.begin();
      entry.caller = &shard.callers[caller_of(key)];
      entry.caller->push_front(stored);
      entry.in_caller = entry.caller->begin();
      value = entry.value;
      side_total.fetch_add(1, std::memory_order_relaxed);

      if (entry.caller->size() > bounds.share(key.side)) {
        (void)drop_oldest_of(shard, *entry.caller, key, evicted);
      }
      while (side_total.load(std::memory_order_relaxed) > bounds.per_side &&
             drop_oldest_of(shard, side, key, evicted)) {
      }
    }
    // One shard lock at a time: the others are visited after this one's
    // is released.
    for (std::size_t i = 1;
         i < kShards && side_total.load(std::memory_order_relaxed) > bounds.per_side; ++i) {
      Shard& other = *shards_[(index_of(key) + i) % kShards];
      std::lock_guard lock(other.mu);
      Order& side = other.by_side[side_index(key.side)];
      while (side_total.load(std::memory_order_relaxed) > bounds.per_side &&
             drop_oldest_of(other, side, key, evicted)) {
      }
    }
    return value;
  }

  // No insertion and no change of recency: a read that need not make an
  // entry.
  std::shared_ptr<V> find(const Key& key) {
    Shard& shard = shard_of(key);
    std::lock_guard lock(shard.mu);
    auto it = shard.table.find(key);
    return it == shard.table.end() ? nullptr : it->second.value;
  }

  // The removed value comes back so that it is released after the lock.
  std::shared_ptr<V> remove(const Key& key) {
    Shard& shard = shard_of(key);
    std::lock_guard lock(shard.mu);
    auto it = shard.table.find(key);
    if (it == shard.table.end()) return nullptr;
    return erase(shard, it);
  }

  std::size_t size() {
    std::size_t n = 0;
    for (auto& shard : shards_) {
      std::lock_guard lock(shard->mu);
      n += shard->table.size();
    }
    return n;
  }

 private:
  static constexpr unsigned kShardBits = 4;
  static constexpr std::size_t kShards = std::size_t{1} << kShardBits;

  // Places in an order name the key stored in the table, whose address a
  // node keeps while it lives.
  using Order = std::list<const Key*>;  // most recently used first

  struct Hasher {
    const KeyedCallerHash* hash;
    std::size_t operator()(const Key& key) const { return static_cast<std::size_t>((*hash)(key)); }
  };
  struct Entry {
    std::shared_ptr<V> value;
    typename Order::iterator in_side{};    // its place in its side's order
    Order* caller = nullptr;               // its caller's order
    typename Order::iterator in_caller{};  // its place there
  };
  struct Shard {
    explicit Shard(const KeyedCallerHash* hash)
        : table(0, Hasher{hash}), callers(0, Hasher{hash}) {}
    std::mutex mu;
    std::unordered_map<Key, Entry, Hasher> table;
    std::array<Order, 2> by_side;
    // By caller: the key without its session.
    std::unordered_map<Key, Order, Hasher> callers;
  };

  static std::size_t side_index(Side side) { return side == Side::Remote ? 1 : 0; }
  static Key caller_of(const Key& key) { return Key{key.kind, key.text, std::nullopt, key.side}; }

  std::shared_ptr<V> erase(Shard& shard,
                           typename std::unordered_map<Key, Entry, Hasher>::iterator it) {
    const Key& key = it->first;
    Entry& entry = it->second;
    std::shared_ptr<V> removed = std::move(entry.value);
    shard.by_side[side_index(key.side)].erase(entry.in_side);
    entry.caller->erase(entry.in_caller);
    if (entry.caller->empty()) shard.callers.erase(caller_of(key));
    totals_[side_index(key.side)].fetch_sub(1, std::memory_order_relaxed);
    shard.table.erase(it);
    return removed;
  }

  // Drops the least recently used of `order` (a side's or a caller's, in
  // this shard) other than the process's own and `keep`; false when there
  // is none. The shard's lock is held.
  bool drop_oldest_of(Shard& shard, const Order& order, const Key& keep,
                      std::vector<std::shared_ptr<V>>& evicted) {
    for (auto oldest = order.end(); oldest != order.begin();) {
      --oldest;
      const Key& key = **oldest;
      if (key.kind == Key::Kind::Local || key == keep) continue;
      evicted.push_back(erase(shard, shard.table.find(key)));
      return true;
    }
    return false;
  }

  std::size_t index_of(const Key& key) const {
    return static_cast<std::size_t>(hash_(caller_of(key)) >> (64 - kShardBits));
  }
  Shard& shard_of(const Key& key) { return *shards_[index_of(key)]; }

  BoundsSource bounds_;
  KeyedCallerHash hash_;
  std::vector<std::unique_ptr<Shard>> shards_;
  // Entries of each side in all shards; changed only under the lock of the
  // shard whose table changes.
  std::array<std::atomic<std::size_t>, 2> totals_{};
};

}  // namespace qx::session
