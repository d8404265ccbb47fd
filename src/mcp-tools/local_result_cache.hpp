// Finished search replies kept in process memory for a short time, so that an
// agent repeating a search within seconds is answered without asking the
// cloud API again. Each user (memory search, transcripts search, recall, code
// search) owns one process-wide instance: a small map under one lock with a
// lifetime, a cap per caller (the partition) and a cap on all entries.
// Keys are opaque to the cache; users build them with local_cache_key.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp-client/response_cache.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {

// What is stored and handed back: the reply text and its structured content.
struct CachedReply {
  std::string text;
  types::JsonValue structured;
};

// The largest entry: text bytes plus the structured value as compact JSON.
inline constexpr std::size_t LOCAL_CACHE_ENTRY_BUDGET = 131072;

inline constexpr std::chrono::seconds LOCAL_CACHE_TTL{30};

class LocalResultCache {
 public:
  using Clock = std::chrono::steady_clock;

  // now: the monotonic clock, for tests.
  explicit LocalResultCache(std::uint64_t max_entries, std::function<Clock::time_point()> now = {});
  ~LocalResultCache();
  LocalResultCache(const LocalResultCache&) = delete;
  LocalResultCache& operator=(const LocalResultCache&) = delete;

  std::uint64_t max_entries() const { return max_entries_; }
  Clock::duration ttl() const { return LOCAL_CACHE_TTL; }
  // Entries held, expired ones included (they leave on the next store or
  // lookup of their key).
  std::size_t size() const;
  // Set once a holder of the lock failed; every later lookup misses and
  // every later store is dropped.
  bool broken() const;

 private:
  struct State;
  friend std::optional<CachedReply> local_result_cache_get(const LocalResultCache& cache,
                                                           std::string_view key);
  friend void local_result_cache_put(LocalResultCache& cache, std::string partition,
                                     std::string key, CachedReply reply,
                                     std::size_t partition_limit);

  std::uint64_t max_entries_;
  std::function<Clock::time_point()> now_;
  std::unique_ptr<State> state_;
};

// A copy of the fresh entry under `key`; an entry is fresh while its age is
// at most the lifetime (exactly 30 s still hits). An expired entry is removed
// on the way. A hit does not extend the entry's life. Never fails.
std::optional<CachedReply> local_result_cache_get(const LocalResultCache& cache,
                                                  std::string_view key);

// Purges expired entries, stores or replaces the entry under `key` with the
// current instant, then evicts the oldest entries of `partition` while it
// holds more than `partition_limit`, then the oldest of all while the cache
// holds more than its maximum. Never fails.
void local_result_cache_put(LocalResultCache& cache, std::string partition, std::string key,
                            CachedReply reply, std::size_t partition_limit);

// Whether a reply of `text_length` bytes and this structured value stays
// within LOCAL_CACHE_ENTRY_BUDGET. A value that cannot be written does not.
bool local_cache_entry_fits(std::size_t text_length, const nlohmann::json& structured);

// One user of the cache and its limits.
struct LocalCacheInstance {
  std::string_view key_prefix;
  std::size_t partition_limit;
  std::uint64_t max_entries;
  // The user's debug message when a reply is over the budget; empty for a
  // user that stores without the size test.
  std::string_view oversize_message;
};

namespace local_cache {
inline constexpr LocalCacheInstance TRANSCRIPTS_SEARCH{
    "transcripts-search-local:v2:", 8, 64,
    "transcripts search result exceeded local cache entry budget"};
inline constexpr LocalCacheInstance MEMORY_SEARCH{
    "memory-search-local:v2:", 8, 64, "memory search result exceeded local cache entry budget"};
inline constexpr LocalCacheInstance RECALL{"recall-local:v3:", 8, 64,
                                           "recall result exceeded local cache entry budget"};
inline constexpr LocalCacheInstance SEARCH_RESULT{"search:v5:", 16, 128, ""};
}  // namespace local_cache

// The process-wide instances, built on first use (concurrent first users wait
// for the one construction) and kept to the end of the process.
LocalResultCache& transcripts_search_cache();
LocalResultCache& memory_search_cache();
LocalResultCache& recall_cache();
LocalResultCache& search_result_cache();

// prefix + the 64 lower-case hex digits of SHA-256 over the parts, each
// appended by push_framed_key_part in the given order.
std::string local_cache_key(std::string_view prefix, std::span<const client::CacheKeyPart> parts);
std::string local_cache_key(std::string_view prefix,
                            std::initializer_list<client::CacheKeyPart> parts);

}  // namespace qx::tools
