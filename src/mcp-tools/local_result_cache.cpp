/*
 * Holds replies in a hash map behind one mutex, where each store does the housekeeping and a
 * lookup drops at most the one expired entry it finds. Callers build a key with local_cache_key,
 * look it up, and on a miss may store what they computed. An exception while the map is in use
 * ends in a flag rather than reaching the caller, and from then on that instance neither serves
 * nor stores. Entries carry their partition, since a key does not reveal it.
 */
#include "mcp-tools/local_result_cache.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>

#include "mcp-tools/domains/search/budget/structured_budget.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/digest/keyed_hash.hpp"

namespace qx::tools {
namespace {

struct LocalCacheEntry {
  CachedReply value;
  std::string partition;
  LocalResultCache::Clock::time_point stored_at;
};

// Seeded per instance so that callers choosing key texts cannot pile them
// into one bucket.
struct SeededKeyHash {
  using is_transparent = void;
  types::SipHashKey seed = types::random_siphash_key();
  // Being transparent, together with std::equal_to<>, lets the map be searched by string_view
  // without building a std::string for each lookup.
  std::size_t operator()(std::string_view key) const noexcept {
    return static_cast<std::size_t>(types::siphash13(seed, key));
  }
};

using EntryMap = std::unordered_map<std::string, LocalCacheEntry, SeededKeyHash, std::equal_to<>>;

// Age from the store to now; a clock that reads earlier counts as no age.
LocalResultCache::Clock::duration age_of(const LocalCacheEntry& entry,
                                         LocalResultCache::Clock::time_point now) {
  return now < entry.stored_at ? LocalResultCache::Clock::duration::zero() : now - entry.stored_at;
}

bool is_fresh(const LocalCacheEntry& entry, LocalResultCache::Clock::time_point now) {
  return age_of(entry, now) <= LOCAL_CACHE_TTL;
}

std::optional<std::pair<std::string, LocalCacheEntry>> remove_cache_entry(EntryMap& map,
                                                                          std::string_view key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  // Extracting the node hands over key and value without copying. The key argument may view the
  // very key being removed: it is last used in the find above, before the node is moved from.
  auto node = map.extract(it);
  return std::pair{std::move(node.key()), std::move(node.mapped())};
}

// The oldest entry among those `eligible` accepts; the first met wins a tie.
template <typename Pred>
EntryMap::iterator oldest_entry(EntryMap& map, Pred eligible) {
  auto oldest = map.end();
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!eligible(it->second)) continue;
    if (oldest == map.end() || it->second.stored_at < oldest->second.stored_at) oldest = it;
  }
  return oldest;
}

}  // namespace

// Defined here so that the header needs neither the map nor the mutex. The mutex guards both other
// fields.
struct LocalResultCache::State {
  mutable std::mutex mu;
  bool broken = false;
  EntryMap entries;
};

// An empty now is replaced by the steady clock, because calling an empty std::function throws, and
// the first store would then mark the cache broken.
LocalResultCache::LocalResultCache(std::uint64_t max_entries,
                                   std::function<Clock::time_point()> now)
    : max_entries_(max_entries),
      now_(now ? std::move(now) : [] { return Clock::now(); }),
      state_(std::make_unique<State>()) {}

// Defaulted here, not in the header, because unique_ptr needs the complete State to delete it.
LocalResultCache::~LocalResultCache() = default;

std::size_t LocalResultCache::size() const {
  std::lock_guard lock(state_->mu);
  return state_->entries.size();
}

bool LocalResultCache::broken() const {
  std::lock_guard lock(state_->mu);
  return state_->broken;
}

std::optional<CachedReply> local_result_cache_get(const LocalResultCache& cache,
                                                  std::string_view key) {
  // The cache is const, but constness does not pass through unique_ptr, so a lookup can still
  // erase an expired entry.
  LocalResultCache::State& state = *cache.state_;
  std::lock_guard lock(state.mu);
  if (state.broken || state.entries.empty()) return std::nullopt;
  try {
    auto it = state.entries.find(key);
    if (it == state.entries.end()) return std::nullopt;
    // The reply is copied while the lock is held, so a later eviction cannot touch what the caller
    // got. A copy that throws also lands in the catch below.
    if (is_fresh(it->second, cache.now_())) return it->second.value;
    state.entries.erase(it);
  } catch (...) {
    // The map may be half-changed; nobody may read it again.
    state.broken = true;
  }
  return std::nullopt;
}

void local_result_cache_put(LocalResultCache& cache, std::string partition, std::string key,
                            CachedReply reply, std::size_t partition_limit) {
  LocalResultCache::State& state = *cache.state_;
  std::lock_guard lock(state.mu);
  if (state.broken) return;
  try {
    EntryMap& map = state.entries;
    // One instant serves the whole purge, so all entries are judged alike.
    const auto purge_at = cache.now_();
    std::erase_if(map, [&](const auto& item) { return !is_fresh(item.second, purge_at); });

    // Read after the purge so that the new entry is the youngest.
    const auto stored_at = cache.now_();
    // Copied before partition is moved into the entry, as the eviction below still compares
    // against it.
    const std::string own_partition = partition;
    LocalCacheEntry entry{std::move(reply), std::move(partition), stored_at};
    if (auto it = map.find(key); it != map.end()) {
      // Replacing restarts the lifetime and takes over the new partition; the map does not grow.
      it->second = std::move(entry);
    } else {
      map.emplace(std::move(key), std::move(entry));
    }

    auto in_partition = [&](const LocalCacheEntry& e) { return e.partition == own_partition; };
    auto partition_count = [&] {
      return static_cast<std::size_t>(std::count_if(
          map.begin(), map.end(), [&](const auto& item) { return in_partition(item.second); }));
    };
    // With a limit of 8, a ninth entry makes the count 9, and one pass removes the partition's
    // oldest. A count above the limit is at least 1, so oldest_entry finds something to
    // dereference.
    while (partition_count() > partition_limit) {
      remove_cache_entry(map, oldest_entry(map, in_partition)->first);
    }
    // Runs second, so a caller over its own limit loses its own entries first. With a maximum of
    // 64, eight partitions of 8 fill the cache; a ninth partition's first entry makes 65, and the
    // oldest goes, whoever stored it.
    while (map.size() > cache.max_entries_) {
      remove_cache_entry(map,
                         oldest_entry(map, [](const LocalCacheEntry&) { return true; })->first);
    }
  } catch (...) {
    state.broken = true;
  }
}

bool local_cache_entry_fits(std::size_t text_length, const nlohmann::json& structured) {
  // Must come before the subtraction below, which is unsigned and would wrap to a huge allowance.
  // A text of 131000 bytes leaves 72 for the structured value.
  if (text_length > LOCAL_CACHE_ENTRY_BUDGET) return false;
  // Counted, not written: the value may be far larger than any entry.
  return !measure_json_bytes_capped(structured, LOCAL_CACHE_ENTRY_BUDGET - text_length).exceeded;
}

namespace {
// Makes a new cache on every call; the accessors below call it only to initialise a function-local
// static, which keeps each instance single.
LocalResultCache& instance_of(const LocalCacheInstance& which) {
  // Never destroyed: a late tool call during exit must not meet a dead cache.
  return *new LocalResultCache(which.max_entries);
}
}  // namespace

LocalResultCache& transcripts_search_cache() {
  static LocalResultCache& cache = instance_of(local_cache::TRANSCRIPTS_SEARCH);
  return cache;
}

LocalResultCache& memory_search_cache() {
  static LocalResultCache& cache = instance_of(local_cache::MEMORY_SEARCH);
  return cache;
}

LocalResultCache& recall_cache() {
  static LocalResultCache& cache = instance_of(local_cache::RECALL);
  return cache;
}

LocalResultCache& search_result_cache() {
  static LocalResultCache& cache = instance_of(local_cache::SEARCH_RESULT);
  return cache;
}

std::string local_cache_key(std::string_view prefix, std::span<const client::CacheKeyPart> parts) {
  std::string buffer;
  for (const client::CacheKeyPart& part : parts) {
    // Order counts: the same parts in another order fill the buffer differently and so give
    // another key.
    types::push_framed_key_part(buffer, part.name, part.value);
  }
  std::string key;
  key.reserve(prefix.size() + 64);
  // The prefix stays readable in front of the digest and is not hashed itself.
  key.append(prefix).append(types::sha256_hex(buffer));
  return key;
}

std::string local_cache_key(std::string_view prefix,
                            std::initializer_list<client::CacheKeyPart> parts) {
  return local_cache_key(prefix,
                         std::span<const client::CacheKeyPart>(parts.begin(), parts.size()));
}

}  // namespace qx::tools
