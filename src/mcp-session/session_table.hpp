// The session manager's registry: values per caller key, bounded because
// the gateway's callers pick their own session ids and credential texts.
// Only manager.cpp and its bench include it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mcp-client/caller_key.hpp"
#include "mcp-session/caller_digest.hpp"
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
  // Each part framed by its length, so that no two keys hash the same
  // bytes; on the stack, so that a lookup makes no string.
  CallerDigest operator()(const client::CallerKey& key) const {
    CallerDigest digest;
    const std::string_view text = key.text;
    digest.caller = hash_framed(static_cast<char>(key.kind), static_cast<char>(key.side), {}, text);
    const std::string_view session = key.session ? std::string_view(*key.session) : "";
    digest.entry = hash_framed(key.session ? '\1' : '\0', '\0', digest.caller, session);
    return digest;
  }

 private:
  std::uint64_t hash_framed(char a, char b, std::uint64_t before, std::string_view text) const {
    constexpr std::size_t kHead = 2 + 2 * sizeof(std::uint64_t);
    std::array<char, 256> stack;
    std::string heap;
    char* bytes = stack.data();
    if (kHead + text.size() > stack.size()) {
      heap.resize(kHead + text.size());
      bytes = heap.data();
    }
    bytes[0] = a;
    bytes[1] = b;
    const std::uint64_t size = text.size();
    std::memcpy(bytes + 2, &before, sizeof before);
    std::memcpy(bytes + 2 + sizeof before, &size, sizeof size);
    if (!text.empty()) std::memcpy(bytes + kHead, text.data(), text.size());
    return types::siphash13(key_, std::string_view(bytes, kHead + text.size()));
  }

  types::SipHashKey key_ = types::random_siphash_key();
};

// Shards picked by the keyed hash of the caller (the key without its
// session), each a table behind its own short-held lock, so that all of one
// caller's sessions, and their order, sit under one lock. Lookups insert,
// so every access is exclusive.
//
// Counts per side across all shards hold each side's bound exactly. An
// insertion past the caller's share drops that caller's own least recently
// used, one the service never accepted a call in before one it did. Past
// its side's bound, a session the service has not accepted a call in gives
// the room before any it has: keys cost a caller nothing, and a call the
// gateway answers itself reaches no service, so such a session is all a
// made-up key can hold. Of the callers holding those, the one holding the
// most gives its least recently used, and of callers holding as many, the
// one that came last, so that a flood of keys, each new, gives from its own
// newest and a caller that came before it keeps its session however idle.
// When the one just made is the only such session left, it goes at once,
// unless its caller holds one the service accepted; only then, or for a
// session accepted itself, do accepted sessions give, by the same rule. So
// no number of made-up keys, whatever they call, takes a session the
// service accepted a call in. A session whose call the service accepts
// after it went is kept again from then on (accept), so that a side full
// of accepted sessions still takes in a caller the service accepts. This
// machine's callers that bring no credential call with the process's own
// and count as accepted from the start. No rule ever drops the process's
// own session or one of the other side, and the one just inserted only as
// said. A dropped caller's next request starts a fresh session.
template <class V>
class SessionTable {
  using Key = client::CallerKey;
  using Side = Key::Side;

 public:
  // Asked at each insertion, so that tests can lower the setting.
  using BoundsSource = std::function<SessionBounds()>;

  explicit SessionTable(BoundsSource bounds) : bounds_(std::move(bounds)) {
    shards_.reserve(kShards);
    for (std::size_t i = 0; i < kShards; ++i) shards_.push_back(std::make_unique<Shard>());
  }

  // What every lookup below hashes `key` to in this table; a caller that
  // looks one key up more than once hashes it once and passes this.
  CallerDigest digest_of(const Key& key) const { return hash_(key); }

  // `make` gives what a new value is made of. `accepted`: a session made
  // here counts as accepted, as accept would make it.
  template <class Make>
  std::shared_ptr<V> lookup_or_create(const Key& key, const Make& make) {
    return lookup_or_create(key, hash_(key), make);
  }
  template <class Make>
  std::shared_ptr<V> lookup_or_create(const Key& key, const CallerDigest& digest, const Make& make,
                                      bool accepted = false) {
    return find_or_insert(key, digest, make, accepted || accepted_from_the_start(key));
  }

  // The service accepted a call in the key's session: it is kept as
  // accepted from now on, made anew from `make` if it went meanwhile.
  template <class Make>
  std::shared_ptr<V> accept(const Key& key, const Make& make) {
    return accept(key, hash_(key), make);
  }
  template <class Make>
  std::shared_ptr<V> accept(const Key& key, const CallerDigest& digest, const Make& make) {
    return find_or_insert(key, digest, make, true);
  }

  // No insertion and no change of recency: a read that need not make an
  // entry.
  std::shared_ptr<V> find(const Key& key) { return find(key, hash_(key)); }
  std::shared_ptr<V> find(const Key& key, const CallerDigest& digest) {
    Shard& shard = shard_of(digest);
    std::lock_guard lock(shard.mu);
    auto it = shard.table.find(Probe{key, digest.entry});
    return it == shard.table.end() ? nullptr : it->second.value;
  }

  // The removed value comes back so that it is released after the lock.
  std::shared_ptr<V> remove(const Key& key) { return remove(key, hash_(key)); }
  std::shared_ptr<V> remove(const Key& key, const CallerDigest& digest) {
    Shard& shard = shard_of(digest);
    std::lock_guard lock(shard.mu);
    auto it = shard.table.find(Probe{key, digest.entry});
    if (it == shard.table.end()) return nullptr;
    return erase(shard, it);
  }

  // The service refused a call of the key's session as unauthenticated. A
  // session of a caller who brought its own API key, whose calls the
  // service has only ever refused so, is not kept, so that keys the service
  // refuses hold no room once their requests end; the room such a session
  // made as it came in was made before the service answered. (Every other
  // caller, a verified token's too, calls with the process's own
  // credential, whose refusal says nothing of the caller.) The removed
  // value comes back, as from remove.
  std::shared_ptr<V> drop_refused(const Key& key) {
    if (key.kind != Key::Kind::ApiKey || key.text.empty()) return nullptr;
    return drop_refused(key, hash_(key));
  }
  std::shared_ptr<V> drop_refused(const Key& key, const CallerDigest& digest) {
    if (key.kind != Key::Kind::ApiKey || key.text.empty()) return nullptr;
    Shard& shard = shard_of(digest);
    std::lock_guard lock(shard.mu);
    auto it = shard.table.find(Probe{key, digest.entry});
    if (it == shard.table.end() || it->second.standing == kAccepted) return nullptr;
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
  // A giver chosen may lose its sessions to its own request before its
  // shard is locked; the next choice is then tried, a few times at most.
  static constexpr std::size_t kRoomTries = 8;

  // Whether the service has accepted a call in a session; an index into a
  // caller's orders and a side's rankings.
  using Standing = std::size_t;
  static constexpr Standing kUnaccepted = 0;
  static constexpr Standing kAccepted = 1;

  // A key as the tables keep it: with its digest, so that neither a
  // rehash nor a lookup of a kept key hashes its texts again.
  struct Stored {
    Key key;
    std::uint64_t digest = 0;
  };
  // A key looked up as it is, and the caller of a key (the key without its
  // session), each with the digest the table keeps it by.
  struct Probe {
    const Key& key;
    std::uint64_t digest;
  };
  struct CallerProbe {
    const Key& key;
    std::uint64_t digest;
  };
  struct DigestHash {
    using is_transparent = void;
    std::size_t operator()(const Stored& s) const noexcept { return s.digest; }
    std::size_t operator()(const Probe& p) const noexcept { return p.digest; }
    std::size_t operator()(const CallerProbe& p) const noexcept { return p.digest; }
  };
  struct SameKey {
    using is_transparent = void;
    bool operator()(const Stored& a, const Stored& b) const {
      return a.digest == b.digest && a.key == b.key;
    }
    bool operator()(const Probe& a, const Stored& b) const {
      return a.digest == b.digest && a.key == b.key;
    }
    bool operator()(const Stored& a, const Probe& b) const { return (*this)(b, a); }
    // A caller is kept without a session.
    bool operator()(const CallerProbe& a, const Stored& b) const {
      return a.digest == b.digest && a.key.kind == b.key.kind && a.key.side == b.key.side &&
             a.key.text == b.key.text && !b.key.session;
    }
    bool operator()(const Stored& a, const CallerProbe& b) const { return (*this)(b, a); }
  };
  template <class T>
  using Map = std::unordered_map<Stored, T, DigestHash, SameKey>;

  // Places in an order name the key stored in the table, whose address a
  // node keeps while it lives.
  using Order = std::list<const Stored*>;  // most recently used first

  struct Caller;
  // A caller's place among its side's callers holding sessions of one
  // standing: by how many it holds, then by when it came.
  struct Place {
    std::size_t count = 0;
    std::uint64_t arrival = 0;
    Caller* caller = nullptr;
  };
  struct PlaceOrder {
    bool operator()(const Place& a, const Place& b) const {
      return a.count != b.count ? a.count < b.count : a.arrival < b.arrival;
    }
  };
  using Places = std::set<Place, PlaceOrder>;

  // One caller's sessions in its shard, and its places among its side's
  // callers. `key`, `shard`, `ranked` and `arrival` are set before it is
  // ranked and never change after; `sessions` is its shard's lock's;
  // `placed` and `place` are the ranking's lock's.
  struct Caller {
    const Stored* key = nullptr;
    std::size_t shard = 0;
    bool ranked = false;        // the process's own never gives room
    std::uint64_t arrival = 0;  // later callers have higher ones
    std::array<Order, 2> sessions;           // by standing
    std::array<std::size_t, 2> placed{};     // the count ranked; 0: not ranked
    std::array<typename Places::iterator, 2> place{};

    std::size_t held() const { return sessions[kUnaccepted].size() + sessions[kAccepted].size(); }
  };
  struct Entry {
    std::shared_ptr<V> value;
    Caller* caller = nullptr;
    typename Order::iterator in_caller{};  // its place in its caller's order
    Standing standing = kUnaccepted;
  };
  struct Shard {
    std::mutex mu;
    Map<Entry> table;
    // By caller: the key without its session.
    Map<Caller> callers;
  };

  // What a new session may take room from, as its insertion left it.
  struct Room {
    const Caller* inserting = nullptr;  // compared, never read
    Standing standing = kUnaccepted;    // the new session's
    // It is accepted, or its caller holds a session the service accepted.
    bool may_take_accepted = false;
  };

  // Who gives the room, named by value: it is looked up again under its
  // shard's lock.
  struct Giver {
    std::size_t shard = 0;
    Stored caller;
    Standing standing = kUnaccepted;
  };

  // One side's callers by the count of sessions of each standing they
  // hold, so that the one to give is found without a walk of the others.
  // Taken after a shard's lock, never before one.
  class Ranking {
   public:
    // After the caller's orders changed; its shard's lock is held.
    void counts_changed(Caller& caller) {
      std::lock_guard lock(mu_);
      for (Standing standing : {kUnaccepted, kAccepted}) {
        const std::size_t count = caller.sessions[standing].size();
        std::size_t& placed = caller.placed[standing];
        if (count == placed) continue;
        Places& places = places_[standing];
        if (placed == 0) {
          caller.place[standing] = places.insert(Place{count, caller.arrival, &caller}).first;
        } else if (count == 0) {
          places.erase(caller.place[standing]);
        } else {
          // Moved within the set without making a node anew.
          auto node = places.extract(caller.place[standing]);
          node.value().count = count;
          caller.place[standing] = places.insert(std::move(node)).position;
        }
        placed = count;
      }
    }

    // A session never accepted gives first; an accepted one only when
    // `room` may take it. None when no rule lets one give.
    std::optional<Giver> giver(const Room& room) {
      std::lock_guard lock(mu_);
      for (Standing standing : {kUnaccepted, kAccepted}) {
        if (standing == kAccepted && !room.may_take_accepted) break;
        const Caller* skip = room.standing == standing ? room.inserting : nullptr;
        if (const Caller* top = holding_most(standing, skip)) {
          return Giver{top->shard, *top->key, standing};
        }
      }
      return std::nullopt;
    }

   private:
    // The caller holding the most of the standing, of callers holding as
    // many the one that came last; `inserting` only if it holds more than
    // the one it just made.
    const Caller* holding_most(Standing standing, const Caller* inserting) const {
      const Places& places = places_[standing];
      for (auto it = places.end(); it != places.begin();) {
        --it;
        if (it->caller == inserting && it->count == 1) continue;
        return it->caller;
      }
      return nullptr;
    }

    std::mutex mu_;
    std::array<Places, 2> places_;  // by standing
  };

  static std::size_t side_index(Side side) { return side == Side::Remote ? 1 : 0; }
  static Stored caller_of(const Key& key, std::uint64_t digest) {
    return Stored{Key{key.kind, key.text, std::nullopt, key.side}, digest};
  }
  // This machine's callers without a credential of their own call with
  // the process's.
  static bool accepted_from_the_start(const Key& key) {
    return key.side == Side::ThisMachine && key.text.empty() &&
           (key.kind == Key::Kind::Local || key.kind == Key::Kind::AnonymousHttp);
  }

  template <class Make>
  std::shared_ptr<V> find_or_insert(const Key& key, const CallerDigest& digest, const Make& make,
                                    bool accepted) {
    const std::size_t index = index_of(digest);
    Shard& shard = *shards_[index];
    std::vector<std::shared_ptr<V>> evicted;  // released after the locks
    std::shared_ptr<V> value;
    SessionBounds bounds;
    const std::size_t side = side_index(key.side);
    Room room;
    {
      std::lock_guard lock(shard.mu);
      auto it = shard.table.find(Probe{key, digest.entry});
      if (it != shard.table.end()) {
        Entry& entry = it->second;
        use(entry, accepted ? kAccepted : entry.standing);
        return entry.value;
      }
      bounds = bounds_();
      const Standing standing = accepted ? kAccepted : kUnaccepted;
      it = shard.table.emplace(Stored{key, digest.entry}, Entry{std::make_shared<V>(make())}).first;
      Entry& entry = it->second;
      auto at = shard.callers.find(CallerProbe{key, digest.caller});
      const bool fresh = at == shard.callers.end();
      if (fresh) at = shard.callers.emplace(caller_of(key, digest.caller), Caller{}).first;
      Caller& caller = at->second;
      if (fresh) {
        caller.key = &at->first;
        caller.shard = index;
        caller.ranked = key.kind != Key::Kind::Local;
        caller.arrival = arrivals_.fetch_add(1, std::memory_order_relaxed);
      }
      Order& order = caller.sessions[standing];
      order.push_front(&it->first);
      entry.in_caller = order.begin();
      entry.caller = &caller;
      entry.standing = standing;
      value = entry.value;
      totals_[side].fetch_add(1, std::memory_order_relaxed);
      if (caller.ranked) ranks_[side].counts_changed(caller);

      if (caller.held() > bounds.share(key.side)) {
        (void)(drop_oldest_of(shard, caller, kUnaccepted, key, evicted) ||
               drop_oldest_of(shard, caller, kAccepted, key, evicted));
      }
      room = Room{&caller, standing, !caller.sessions[kAccepted].empty()};
    }
    // One shard lock at a time: the one holding the room's giver is taken
    // after this one is released.
    for (std::size_t tries = 0;
         tries < kRoomTries && totals_[side].load(std::memory_order_relaxed) > bounds.per_side;
         ++tries) {
      const std::optional<Giver> giver = ranks_[side].giver(room);
      if (!giver) {
        // Nothing the service never accepted is left but the new session,
        // and it may take no accepted one's room: it goes itself.
        if (room.standing == kUnaccepted && !room.may_take_accepted) {
          std::lock_guard lock(shard.mu);
          auto it = shard.table.find(Probe{key, digest.entry});
          if (it != shard.table.end() && it->second.standing == kUnaccepted) {
            evicted.push_back(erase(shard, it));
          }
        }
        break;
      }
      Shard& other = *shards_[giver->shard];
      std::lock_guard lock(other.mu);
      auto found = other.callers.find(giver->caller);
      if (found != other.callers.end()) {
        (void)drop_oldest_of(other, found->second, giver->standing, key, evicted);
      }
    }
    return value;
  }

  // The entry was used now, in the standing given (never lowered). The
  // shard's lock is held.
  void use(Entry& entry, Standing standing) {
    Caller& caller = *entry.caller;
    Order& to = caller.sessions[standing];
    to.splice(to.begin(), caller.sessions[entry.standing], entry.in_caller);
    if (entry.standing == standing) return;
    entry.standing = standing;
    if (caller.ranked) ranks_[side_index(caller.key->key.side)].counts_changed(caller);
  }

  std::shared_ptr<V> erase(Shard& shard, typename Map<Entry>::iterator it) {
    const Key& key = it->first.key;
    Entry& entry = it->second;
    const std::size_t side = side_index(key.side);
    std::shared_ptr<V> removed = std::move(entry.value);
    Caller& caller = *entry.caller;
    caller.sessions[entry.standing].erase(entry.in_caller);
    if (caller.ranked) ranks_[side].counts_changed(caller);
    if (caller.held() == 0) shard.callers.erase(shard.callers.find(*caller.key));
    totals_[side].fetch_sub(1, std::memory_order_relaxed);
    shard.table.erase(it);
    return removed;
  }

  // Drops the caller's least recently used of the standing other than the
  // process's own and `keep`; false when there is none. The shard's lock
  // is held.
  bool drop_oldest_of(Shard& shard, const Caller& caller, Standing standing, const Key& keep,
                      std::vector<std::shared_ptr<V>>& evicted) {
    const Order& order = caller.sessions[standing];
    for (auto oldest = order.end(); oldest != order.begin();) {
      --oldest;
      const Stored& kept = **oldest;
      if (kept.key.kind == Key::Kind::Local || kept.key == keep) continue;
      evicted.push_back(erase(shard, shard.table.find(kept)));
      return true;
    }
    return false;
  }

  static std::size_t index_of(const CallerDigest& digest) {
    return static_cast<std::size_t>(digest.caller >> (64 - kShardBits));
  }
  Shard& shard_of(const CallerDigest& digest) { return *shards_[index_of(digest)]; }

  BoundsSource bounds_;
  KeyedCallerHash hash_;
  std::vector<std::unique_ptr<Shard>> shards_;
  // Entries of each side in all shards; changed only under the lock of the
  // shard whose table changes.
  std::array<std::atomic<std::size_t>, 2> totals_{};
  std::array<Ranking, 2> ranks_;
  std::atomic<std::uint64_t> arrivals_{0};
};

}  // namespace qx::session
