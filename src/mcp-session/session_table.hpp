// The session manager's registry: values per caller key, bounded because
// the gateway's callers pick their own session ids and credential texts.
// Only manager.cpp and its bench include it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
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
// used. Past its side's bound, the least recently used session of the
// caller holding the most sessions on that side goes, wherever its shard:
// keys cost a caller nothing, so a rule that looked only at the inserting
// caller's shard let enough made-up keys reach every shard and push out a
// caller holding one session. Now a caller holding fewer sessions than any
// other never loses one to another's insertions; among callers holding
// equally many, the one used least recently of a few of them gives. No
// rule ever drops the process's own session, the one just inserted or one
// of the other side. A dropped caller's next request starts a fresh
// session.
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
    const std::size_t index = index_of(key);
    Shard& shard = *shards_[index];
    std::vector<std::shared_ptr<V>> evicted;  // released after the locks
    std::shared_ptr<V> value;
    SessionBounds bounds;
    const std::size_t side = side_index(key.side);
    const Caller* inserting = nullptr;
    {
      std::lock_guard lock(shard.mu);
      auto it = shard.table.find(key);
      if (it != shard.table.end()) {
        Entry& entry = it->second;
        Caller& caller = *entry.caller;
        caller.sessions.splice(caller.sessions.begin(), caller.sessions, entry.in_caller);
        caller.touch();
        return entry.value;
      }
      bounds = bounds_();
      it = shard.table.emplace(key, Entry{std::make_shared<V>(make())}).first;
      Entry& entry = it->second;
      auto [at, fresh] = shard.callers.try_emplace(caller_of(key));
      Caller& caller = at->second;
      if (fresh) {
        caller.key = &at->first;
        caller.shard = index;
        caller.ranked = key.kind != Key::Kind::Local;
      }
      caller.sessions.push_front(&it->first);
      entry.in_caller = caller.sessions.begin();
      entry.caller = &caller;
      caller.touch();
      value = entry.value;
      totals_[side].fetch_add(1, std::memory_order_relaxed);
      if (caller.ranked) ranks_[side].count_changed(caller, caller.sessions.size());
      inserting = &caller;

      if (caller.sessions.size() > bounds.share(key.side)) {
        (void)drop_oldest_of(shard, caller, key, evicted);
      }
    }
    // One shard lock at a time: the one holding the room's giver is taken
    // after this one is released.
    for (std::size_t tries = 0;
         tries < kRoomTries && totals_[side].load(std::memory_order_relaxed) > bounds.per_side;
         ++tries) {
      const std::optional<Giver> giver = ranks_[side].giver(inserting);
      if (!giver) break;
      Shard& other = *shards_[giver->shard];
      std::lock_guard lock(other.mu);
      auto found = other.callers.find(giver->caller);
      if (found != other.callers.end()) (void)drop_oldest_of(other, found->second, key, evicted);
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

  // What the service answered the calls of one request in the key's
  // session. A session the service accepted a call in stays as any other;
  // one of a caller who brought its own API key, whose calls the service
  // has only ever refused as unauthenticated, is not kept, so that keys the
  // service refuses hold no room once their requests end; the room such a
  // session made as it came in was made before the service answered. (Every
  // other caller, a verified token's too, calls with the process's own
  // credential, whose refusal says nothing of the caller.) The removed
  // value comes back, as from remove.
  std::shared_ptr<V> settle(const Key& key, bool accepted, bool unauthenticated) {
    if (key.kind != Key::Kind::ApiKey || key.text.empty()) return nullptr;
    Shard& shard = shard_of(key);
    std::lock_guard lock(shard.mu);
    auto it = shard.table.find(key);
    if (it == shard.table.end()) return nullptr;
    if (accepted) {
      it->second.accepted = true;
      return nullptr;
    }
    if (!unauthenticated || it->second.accepted) return nullptr;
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
  // Callers of equal count weighed against each other for the room.
  static constexpr std::size_t kWeighed = 8;
  // A giver chosen may lose its sessions to its own request before its
  // shard is locked; the next choice is then tried, a few times at most.
  static constexpr std::size_t kRoomTries = 8;

  // Places in an order name the key stored in the table, whose address a
  // node keeps while it lives.
  using Order = std::list<const Key*>;  // most recently used first

  struct Hasher {
    const KeyedCallerHash* hash;
    std::size_t operator()(const Key& key) const { return static_cast<std::size_t>((*hash)(key)); }
  };

  // One caller's sessions in its shard, and its place among its side's
  // callers by how many it holds. `key`, `shard` and `ranked` are set
  // before it is ranked and never change after; `sessions` is its shard's
  // lock's; the ranking's links and count are the ranking's lock's.
  struct Caller {
    const Key* key = nullptr;
    std::size_t shard = 0;
    bool ranked = false;  // the process's own never gives room
    Order sessions;
    // The coarse monotonic clock, in nanoseconds: it only orders callers
    // used milliseconds apart, and costs a lookup least.
    std::atomic<std::int64_t> used{0};

    std::size_t count = 0;  // as ranked
    Caller* newer = nullptr;
    Caller* older = nullptr;

    void touch() {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
      used.store(std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec,
                 std::memory_order_relaxed);
    }
  };
  struct Entry {
    std::shared_ptr<V> value;
    Caller* caller = nullptr;
    typename Order::iterator in_caller{};  // its place in its caller's order
    bool accepted = false;                 // the service accepted a call in it
  };
  struct Shard {
    explicit Shard(const KeyedCallerHash* hash)
        : table(0, Hasher{hash}), callers(0, Hasher{hash}) {}
    std::mutex mu;
    std::unordered_map<Key, Entry, Hasher> table;
    // By caller: the key without its session.
    std::unordered_map<Key, Caller, Hasher> callers;
  };

  // Who gives the room, named by value: it is looked up again under its
  // shard's lock.
  struct Giver {
    std::size_t shard = 0;
    Key caller;
  };

  // One side's callers by the count of sessions they hold: a list per
  // count, each in the order callers came to that count, so that the
  // callers holding the most are found without a walk of the others.
  // Taken after a shard's lock, never before one.
  class Ranking {
   public:
    void count_changed(Caller& caller, std::size_t count) {
      std::lock_guard lock(mu_);
      if (caller.count != 0) unlink(caller);
      caller.count = count;
      if (count == 0) return;
      if (buckets_.size() <= count) buckets_.resize(count + 1);
      Bucket& bucket = buckets_[count];
      caller.older = bucket.newest;
      caller.newer = nullptr;
      (bucket.newest != nullptr ? bucket.newest->newer : bucket.oldest) = &caller;
      bucket.newest = &caller;
      top_ = std::max(top_, count);
    }

    // The caller holding the most sessions, of a few holding as many the
    // one used least recently; `inserting` only if it holds more than the
    // one it just made.
    std::optional<Giver> giver(const Caller* inserting) {
      std::lock_guard lock(mu_);
      for (std::size_t count = top_; count > 0; --count) {
        const Caller* best = nullptr;
        std::size_t weighed = 0;
        for (const Caller* c = buckets_[count].oldest; c != nullptr && weighed < kWeighed;
             c = c->newer) {
          if (c == inserting && count == 1) continue;
          ++weighed;
          if (best == nullptr || c->used.load(std::memory_order_relaxed) <
                                     best->used.load(std::memory_order_relaxed)) {
            best = c;
          }
        }
        if (best != nullptr) return Giver{best->shard, *best->key};
      }
      return std::nullopt;
    }

   private:
    struct Bucket {
      Caller* oldest = nullptr;
      Caller* newest = nullptr;
    };

    void unlink(Caller& caller) {
      Bucket& bucket = buckets_[caller.count];
      (caller.older != nullptr ? caller.older->newer : bucket.oldest) = caller.newer;
      (caller.newer != nullptr ? caller.newer->older : bucket.newest) = caller.older;
      caller.newer = caller.older = nullptr;
      while (top_ > 0 && buckets_[top_].oldest == nullptr) --top_;
    }

    std::mutex mu_;
    std::vector<Bucket> buckets_;  // by count; [0] stays empty
    std::size_t top_ = 0;          // the highest count held
  };

  static std::size_t side_index(Side side) { return side == Side::Remote ? 1 : 0; }
  static Key caller_of(const Key& key) { return Key{key.kind, key.text, std::nullopt, key.side}; }

  std::shared_ptr<V> erase(Shard& shard,
                           typename std::unordered_map<Key, Entry, Hasher>::iterator it) {
    const Key& key = it->first;
    Entry& entry = it->second;
    const std::size_t side = side_index(key.side);
    std::shared_ptr<V> removed = std::move(entry.value);
    Caller& caller = *entry.caller;
    caller.sessions.erase(entry.in_caller);
    if (caller.ranked) ranks_[side].count_changed(caller, caller.sessions.size());
    if (caller.sessions.empty()) shard.callers.erase(shard.callers.find(*caller.key));
    totals_[side].fetch_sub(1, std::memory_order_relaxed);
    shard.table.erase(it);
    return removed;
  }

  // Drops the caller's least recently used other than the process's own
  // and `keep`; false when there is none. The shard's lock is held.
  bool drop_oldest_of(Shard& shard, const Caller& caller, const Key& keep,
                      std::vector<std::shared_ptr<V>>& evicted) {
    for (auto oldest = caller.sessions.end(); oldest != caller.sessions.begin();) {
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
  std::array<Ranking, 2> ranks_;
};

}  // namespace qx::session
