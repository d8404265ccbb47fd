/*
 * Keeps JSON replies in memory until they expire, spread over shards with a mutex each, and builds
 * the keys they are stored under. One seeded hash of the key chooses the shard and places the
 * entry in that shard's map. Expired entries go when they are looked up, in a periodic purge run
 * by a writer, or along with a prefix removal. Reply keys join a readable prefix to a digest of
 * tag, caller scope and parts, so a kind can be dropped by its prefix. Operations over the whole
 * cache lock one shard at a time and so do not see it at a single moment.
 */
#include "mcp-client/response_cache.hpp"

#include <algorithm>
#include <bit>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>

#include "mcp-client/request_context.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/digest/keyed_hash.hpp"

namespace qx::client {

namespace {

struct CacheKeyHash {
  // Points at the cache's own seed_, which ties the shards to the address of the cache that built
  // them.
  const std::array<std::uint64_t, 2>* seed;
  using is_transparent = void;
  // Together with is_transparent and equal_to<>, this lets find take a string_view without
  // building a string.
  std::size_t operator()(std::string_view s) const { return types::siphash13(*seed, s); }
};

struct Entry {
  ResponseCache::Value value;
  ResponseCache::Clock::time_point expiry;
};

}  // namespace

struct ResponseCache::Shard {
  mutable std::mutex mu;
  std::unordered_map<std::string, Entry, CacheKeyHash, std::equal_to<>> map;

  explicit Shard(const std::array<std::uint64_t, 2>* seed) : map(0, CacheKeyHash{seed}) {}

  // Takes no lock: the caller must hold mu. An entry whose expiry equals now is kept, just as get
  // still serves it.
  void sweep(Clock::time_point now) {
    std::erase_if(map, [&](const auto& kv) { return kv.second.expiry < now; });
  }
};

ResponseCache::ResponseCache(Clock::duration default_lifetime, std::size_t shards,
                             std::function<Clock::time_point()> now)
    : default_lifetime_(default_lifetime), now_(std::move(now)) {
  // The this-> is needed: the parameter hides the method and has already been moved from. Starting
  // at the present time puts the first purge a full interval after construction.
  last_purge_ = this->now().time_since_epoch().count();
  // Must stay fixed once entries exist: another seed would send lookups to other shards and
  // buckets.
  seed_ = types::random_siphash_key();
  // With 0 given and 6 hardware threads, 4 * 6 = 24 is rounded up to 32 and the mask is 31. An
  // unknown thread count is reported as 0 and taken as 1, giving 4 shards.
  if (shards == 0) shards = 4 * std::max(1u, std::thread::hardware_concurrency());
  shards = std::bit_ceil(std::clamp<std::size_t>(shards, 1, 1024));
  shard_mask_ = shards - 1;
  shards_.reserve(shards);
  for (std::size_t i = 0; i < shards; ++i) shards_.push_back(std::make_unique<Shard>(&seed_));
}

// Defaulted after Shard's definition because destroying a unique_ptr needs the complete type.
ResponseCache::~ResponseCache() = default;

std::string ResponseCache::key(std::string_view cache_namespace, std::string_view key) {
  std::string out;
  out.reserve(cache_namespace.size() + 1 + key.size());
  out.append(cache_namespace).append(":").append(key);
  return out;
}

ResponseCache::Clock::time_point ResponseCache::now() const { return now_ ? now_() : Clock::now(); }

// With 32 shards the mask takes bits 40 to 44 of the hash; the largest count, 1024, reaches up to
// bit 49.
std::size_t ResponseCache::shard_of(std::string_view key) const {
  // The low bits pick the bucket inside the shard; take the high ones here.
  return static_cast<std::size_t>(types::siphash13(seed_, key) >> 40) & shard_mask_;
}

ResponseCache::Shard& ResponseCache::shard_for(std::string_view key) const {
  return *shards_[shard_of(key)];
}

ResponseCache::Value ResponseCache::get(std::string_view key) const {
  Shard& s = shard_for(key);
  const auto t = now();
  std::lock_guard lock(s.mu);
  auto it = s.map.find(key);
  if (it == s.map.end()) return nullptr;
  if (it->second.expiry < t) {
    s.map.erase(it);
    return nullptr;
  }
  // The caller shares ownership, so the value stays readable after the lock is released, even if
  // the entry is replaced or removed.
  return it->second.value;
}

void ResponseCache::insert(std::string key, nlohmann::json value) {
  insert(std::move(key), std::move(value), default_lifetime_);
}

void ResponseCache::insert(std::string key, nlohmann::json value, Clock::duration lifetime) {
  insert_until(std::move(key), std::make_shared<const nlohmann::json>(std::move(value)),
               now() + lifetime);
}

void ResponseCache::insert_until(std::string key, Value value, Clock::time_point expiry) {
  // The shard is found before the key is moved into the map.
  Shard& s = shard_for(key);
  const auto t = now();
  {
    // Released before purge_expired, which locks every shard including this one; a thread cannot
    // lock a std::mutex it already holds.
    std::lock_guard lock(s.mu);
    s.map.insert_or_assign(std::move(key), Entry{std::move(value), expiry});
  }
  // Entries nobody looks up again would otherwise stay for the life of the
  // process; one writer a minute walks the shards for them.
  Clock::rep last = last_purge_.load(std::memory_order_relaxed);
  // Several writers may see the interval over, but the exchange succeeds for just one of those
  // that loaded the same old value.
  if (t - Clock::time_point(Clock::duration(last)) >= kPurgeInterval &&
      last_purge_.compare_exchange_strong(last, t.time_since_epoch().count())) {
    purge_expired();
  }
}

void ResponseCache::remove(std::string_view key) {
  Shard& s = shard_for(key);
  std::lock_guard lock(s.mu);
  auto it = s.map.find(key);
  if (it != s.map.end()) s.map.erase(it);
}

// The predicate runs under a shard's lock, so it must not call back into the cache. An entry
// inserted meanwhile into a shard already passed survives.
void ResponseCache::remove_if(const std::function<bool(std::string_view key)>& matches) {
  for (std::size_t i = 0; i <= shard_mask_; ++i) {
    std::lock_guard lock(shards_[i]->mu);
    std::erase_if(shards_[i]->map, [&](const auto& kv) { return matches(kv.first); });
  }
}

void ResponseCache::remove_namespace(std::string_view cache_namespace) {
  // The colon that key() adds ends the prefix: removing "user" matches "user:1" but not "users:1".
  const std::string prefix = key(cache_namespace, "");
  remove_if([&](std::string_view k) { return k.starts_with(prefix); });
}

// The prefix is matched as given, with no colon added; an empty one matches every key.
void ResponseCache::remove_prefix_and_expired(std::string_view prefix) {
  const auto t = now();
  for (std::size_t i = 0; i <= shard_mask_; ++i) {
    std::lock_guard lock(shards_[i]->mu);
    std::erase_if(shards_[i]->map, [&](const auto& kv) {
      return kv.second.expiry < t || std::string_view(kv.first).starts_with(prefix);
    });
  }
}

void ResponseCache::clear() {
  remove_if([](std::string_view) { return true; });
}

void ResponseCache::purge_expired() {
  const auto t = now();
  for (std::size_t i = 0; i <= shard_mask_; ++i) {
    std::lock_guard lock(shards_[i]->mu);
    shards_[i]->sweep(t);
  }
}

// Expired entries that nothing has swept yet are counted too.
std::size_t ResponseCache::size() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i <= shard_mask_; ++i) {
    std::lock_guard lock(shards_[i]->mu);
    n += shards_[i]->map.size();
  }
  return n;
}

std::size_t ResponseCache::shard_count() const { return shard_mask_ + 1; }

namespace {

void append_u64_be(std::string& buffer, std::uint64_t v) {
  // Eight bytes, highest first, whatever the host's byte order: 258 becomes six zero bytes, then 1
  // and 2.
  for (int i = 7; i >= 0; --i) buffer.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string response_cache_key(std::string_view prefix, std::string_view tag,
                               std::optional<std::string_view> scope_key,
                               std::span<const CacheKeyPart> parts) {
  std::string input;
  input.reserve(64 + tag.size() + (scope_key ? scope_key->size() : 0) + parts.size() * 48);
  // The tag's length goes first so that its end is fixed. The later count includes
  // caller_identity, so one part gives 2. Parts are hashed in the order given: the same parts in
  // another order make another key.
  append_u64_be(input, tag.size());
  input.append(tag);
  append_u64_be(input, parts.size() + 1);
  types::push_framed_key_part(input, "caller_identity", scope_key);
  for (const CacheKeyPart& part : parts) types::push_framed_key_part(input, part.name, part.value);
  std::string key;
  key.reserve(prefix.size() + 3 + 64);
  // The prefix stays outside the digest so that remove_prefix_and_expired can match it.
  key.append(prefix).append("v2:").append(types::sha256_hex(input));
  return key;
}

std::string response_cache_key(const ResponseCacheKind& kind,
                               std::optional<std::string_view> scope_key,
                               std::span<const CacheKeyPart> parts) {
  return response_cache_key(kind.prefix, kind.tag, scope_key, parts);
}

std::string response_cache_key(const ResponseCacheKind& kind,
                               std::optional<std::string_view> scope_key,
                               std::initializer_list<CacheKeyPart> parts) {
  return response_cache_key(kind.prefix, kind.tag, scope_key,
                            std::span<const CacheKeyPart>(parts.begin(), parts.size()));
}

std::optional<std::string> scoped_response_cache_key(const ResponseCacheKind& kind,
                                                     const std::optional<std::string>& scope_key,
                                                     std::span<const CacheKeyPart> parts) {
  // With no key, response_cache_get and response_cache_insert do nothing, so a reply without a
  // scope is not cached instead of being shared between unidentified callers.
  if (!scope_key) return std::nullopt;
  return response_cache_key(kind, std::string_view(*scope_key), parts);
}

std::string project_cache_key(std::string_view scope_key, const types::Uuid& project_id) {
  const std::string id = project_id.to_string();
  return response_cache_key(cache_kind::PROJECT, scope_key, {{"project_id", id}});
}

std::string workspace_cache_key(std::string_view scope_key, const types::Uuid& workspace_id) {
  const std::string id = workspace_id.to_string();
  return response_cache_key(cache_kind::WORKSPACE, scope_key, {{"workspace_id", id}});
}

std::string project_overview_cache_key(std::string_view scope_key, const types::Uuid& project_id) {
  const std::string id = project_id.to_string();
  return response_cache_key(cache_kind::PROJECT_OVERVIEW, scope_key, {{"project_id", id}});
}

// Bodies that differ just in member order give one text: {"b":1,"a":2} comes out as {"a":2,"b":1}.
// Array order still counts.
std::string cache_key_request_body(const nlohmann::json& body) {
  try {
    // nlohmann's default object is a std::map: members come out in byte order.
    return body.dump();
  } catch (const nlohmann::json::exception&) {
    return "null";
  }
}

std::string search_cache_key(const ResponseCacheKind& kind, std::string_view scope_key,
                             const nlohmann::json& body) {
  const std::string text = cache_key_request_body(body);
  return response_cache_key(kind, scope_key, {{"request_body", text}});
}

std::optional<nlohmann::json> response_cache_get(const ResponseCache& cache,
                                                 const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  auto hit = cache.get(*key);
  if (!hit) return std::nullopt;
  // Copies the JSON, so the caller may change it without touching the cached value. A cached JSON
  // null comes back as a present value, unlike a miss.
  return *hit;
}

void response_cache_insert(ResponseCache& cache, const std::optional<std::string>& key,
                           nlohmann::json value, std::chrono::seconds lifetime) {
  if (!key) return;
  cache.insert(*key, std::move(value), lifetime);
}

void invalidate_user_scope_cache(ResponseCache& cache, std::string_view prefix) {
  // The scope key decides just whether to remove anything. It is hashed into the digest and cannot
  // be matched there, so entries under the prefix go for every caller.
  if (!request_user_scope_key()) return;
  cache.remove_prefix_and_expired(prefix);
}

void invalidate_user_scope_cache(ResponseCache& cache, std::span<const ResponseCacheKind> kinds) {
  if (!request_user_scope_key()) return;
  for (const ResponseCacheKind& kind : kinds) cache.remove_prefix_and_expired(kind.prefix);
}

void invalidate_project_caches(ResponseCache& cache) {
  invalidate_user_scope_cache(cache, cache_kind::AFTER_PROJECT_WRITE);
}

}  // namespace qx::client
