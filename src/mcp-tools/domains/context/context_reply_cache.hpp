// The process's reply cache of the `context` tool: smart-context replies of
// the last 30 seconds with the pack rendered from them, so that a follow-up
// turn with a similar message in the same scope is answered from memory.
// One map under one lock; entries are shared, immutable once stored (but
// for their hit count), and outlive their removal while a holder keeps them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mcp-client/records/context_response.hpp"
#include "mcp-types/digest/keyed_hash.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

inline constexpr std::chrono::seconds REPLY_CACHE_MAX_AGE{30};

// What store_local_context_pack accepts and keeps.
struct ReplyCacheLimitSet {
  std::size_t message_bytes = 16384;
  std::size_t rendered_bytes = 262144;
  std::uint64_t entry_size = 262144;
  std::size_t entries_per_caller = 32;
  std::uint64_t size_per_caller = 2097152;
  std::size_t entries = 512;
  std::uint64_t total_size = 16777216;
};
inline constexpr ReplyCacheLimitSet REPLY_CACHE_LIMITS{};

struct ReplyCacheKey {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::string caller_identity;
  std::string warm_context_key;  // the turn's base request identity

  friend bool operator==(const ReplyCacheKey&, const ReplyCacheKey&) = default;
};

struct ReplyCacheEntry {
  using Clock = std::chrono::steady_clock;

  client::ContextResponse reply;  // the cache's own copy
  std::string rendered_text;
  std::string message_text;
  Clock::time_point inserted_at;
  std::uint64_t size = 0;
  std::atomic<std::uint32_t> hit_count{0};
};

// A key with its hash taken once, for a lookup that probes without hashing
// again.
struct HashedReplyCacheKey {
  const ReplyCacheKey* key;
  std::uint64_t hash;
};

struct ReplyCacheKeyHasher {
  using is_transparent = void;
  types::SipHashKey keys;
  std::size_t operator()(const ReplyCacheKey& key) const;
  std::size_t operator()(const HashedReplyCacheKey& key) const { return key.hash; }
};
struct ReplyCacheKeyEqual {
  using is_transparent = void;
  bool operator()(const ReplyCacheKey& a, const ReplyCacheKey& b) const { return a == b; }
  bool operator()(const HashedReplyCacheKey& a, const ReplyCacheKey& b) const {
    return *a.key == b;
  }
  bool operator()(const ReplyCacheKey& a, const HashedReplyCacheKey& b) const {
    return a == *b.key;
  }
};

using ReplyCacheMap = std::unordered_map<ReplyCacheKey, std::shared_ptr<ReplyCacheEntry>,
                                         ReplyCacheKeyHasher, ReplyCacheKeyEqual>;

class ReplyCache {
 public:
  using Clock = ReplyCacheEntry::Clock;

  // now: the monotonic clock, for tests.
  explicit ReplyCache(std::function<Clock::time_point()> now = {});
  ReplyCache(const ReplyCache&) = delete;
  ReplyCache& operator=(const ReplyCache&) = delete;

  Clock::time_point now() const { return now_ ? now_() : Clock::now(); }

  // The cache's lock; every reply_cache_* operation below runs under it.
  std::mutex mu;
  // Set when a holder of the lock failed part-way: from then on the cache
  // keeps nothing, finds nothing and counts no hit.
  bool broken = false;
  ReplyCacheMap map;
  std::uint64_t total_size = 0;

 private:
  std::function<Clock::time_point()> now_;
};

// The process's cache, made on first use by any caller.
ReplyCache& reply_cache_init();

// ---- map operations; the caller holds cache.mu ----

// A new reference to the entry under `key`; none when there is none or it
// is older than 30 seconds (exactly 30 s is fresh), which removes it.
std::shared_ptr<ReplyCacheEntry> reply_cache_get_fresh(ReplyCache& cache, const ReplyCacheKey& key);
// Takes the entry out of the map and its size off the total (not below 0).
std::shared_ptr<ReplyCacheEntry> reply_cache_remove(ReplyCache& cache, const ReplyCacheKey& key);
// Removes the earliest stored entry, of `caller_identity` when given;
// false when there was none to remove.
bool reply_cache_evict_oldest(ReplyCache& cache, std::optional<std::string_view> caller_identity);
// Keyed by the cache's random keys; equal keys hash equal.
std::uint64_t reply_cache_key_hash(const ReplyCache& cache, const ReplyCacheKey& key);
ReplyCacheMap::iterator reply_cache_find(ReplyCacheMap& map, const ReplyCacheKey& key,
                                         std::uint64_t hash);

// ---- the context tool's store, reuse and hit counting ----

// Keeps a copy of the reply and the pack under the turn's key, or declines
// silently: a reply with a routing notice, a pack naming "[PROJECT_ROUTING]",
// a message or pack or entry over the limits, or no room after evicting the
// caller's and then everyone's oldest entries.
void store_local_context_pack(ReplyCache& cache, const std::optional<types::Uuid>& workspace,
                              const std::optional<types::Uuid>& project,
                              std::string_view caller_identity,
                              std::string_view base_request_identity, std::string_view user_message,
                              const client::ContextResponse& response, std::string_view pack_text);
void store_local_context_pack(const std::optional<types::Uuid>& workspace,
                              const std::optional<types::Uuid>& project,
                              std::string_view caller_identity,
                              std::string_view base_request_identity, std::string_view user_message,
                              const client::ContextResponse& response, std::string_view pack_text);

struct LocalContextPackHit {
  client::ContextResponse response;  // a copy
  std::string rendered_text;
  std::uint32_t hit_count;
};

// A copy of the fresh entry under the key when the stored message shares at
// least half of all words with `user_message` and the reply gives no
// project routing advice.
std::optional<LocalContextPackHit> lookup_local_context_pack(
    ReplyCache& cache, std::string_view caller_identity, std::string_view request_identity,
    const std::optional<types::Uuid>& workspace, const std::optional<types::Uuid>& project,
    std::string_view user_message);
std::optional<LocalContextPackHit> lookup_local_context_pack(
    std::string_view caller_identity, std::string_view request_identity,
    const std::optional<types::Uuid>& workspace, const std::optional<types::Uuid>& project,
    std::string_view user_message);

// Counts one reuse of the fresh entry under the key.
void note_local_pack_reuse(ReplyCache& cache, const std::optional<types::Uuid>& workspace,
                           const std::optional<types::Uuid>& project,
                           std::string_view caller_identity,
                           std::string_view base_request_identity);
void note_local_pack_reuse(const std::optional<types::Uuid>& workspace,
                           const std::optional<types::Uuid>& project,
                           std::string_view caller_identity,
                           std::string_view base_request_identity);

}  // namespace qx::tools
