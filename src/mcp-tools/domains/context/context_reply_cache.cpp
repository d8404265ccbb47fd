/*
 * Keeps context replies in memory in a hash map under one mutex and hands out copies of them. A
 * store measures and copies the reply with the lock free, then in one locked step drops expired
 * entries, replaces the one under its key and evicts the oldest until the new one fits. A lookup
 * takes the lock just to fetch a shared pointer, then compares messages and clones the reply
 * outside it. A lookup does not count its hit; the caller reports it through
 * note_local_pack_reuse.
 */
#include "mcp-tools/domains/context/context_reply_cache.hpp"

#include <limits>
#include <utility>

#include "mcp-tools/domains/context/context_delta.hpp"
#include "mcp-tools/domains/context/context_keys.hpp"

namespace qx::tools {

namespace {

constexpr std::string_view kRoutingMarker = "[PROJECT_ROUTING]";
constexpr float kMinSimilarity = 0.5F;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares with the room left instead of adding first, so the test itself cannot wrap: with a =
  // max - 1 and b = 3 the room is 1 and the result is max. A capped sum then still fails the limit
  // checks.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return b > max - a ? max : a + b;
}

void append_optional_uuid(std::string& out, const std::optional<types::Uuid>& id) {
  // An eight-byte presence flag comes first, so an absent id (8 bytes) and an id of all zeros (24
  // bytes) hash differently.
  const std::uint64_t present = id ? 1 : 0;
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((present >> (8 * i)) & 0xFF));
  if (id) out.append(reinterpret_cast<const char*>(id->bytes.data()), id->bytes.size());
}

std::uint64_t hash_reply_cache_key(const types::SipHashKey& keys, const ReplyCacheKey& key) {
  std::string bytes;
  // 50 is two ids of at most 24 bytes each plus the two 0xFF end marks.
  bytes.reserve(50 + key.caller_identity.size() + key.warm_context_key.size());
  append_optional_uuid(bytes, key.workspace_id);
  append_optional_uuid(bytes, key.project_id);
  // The end mark keeps the border between the two strings in the hash: "ab" with "c" and "a" with
  // "bc" give different bytes. A collision would cost only time, as the map still compares whole
  // keys.
  bytes.append(key.caller_identity).push_back('\xFF');
  bytes.append(key.warm_context_key).push_back('\xFF');
  return types::siphash13(keys, bytes);
}

bool is_stale(const ReplyCacheEntry& entry, ReplyCache::Clock::time_point now) {
  // A clock reading before the entry's instant counts as age 0.
  return now > entry.inserted_at && now - entry.inserted_at > REPLY_CACHE_MAX_AGE;
}

ReplyCacheKey make_key(const std::optional<types::Uuid>& workspace,
                       const std::optional<types::Uuid>& project, std::string_view caller_identity,
                       std::string_view base_request_identity) {
  // The key owns its strings, because a stored key outlives the views passed in.
  return ReplyCacheKey{workspace, project, std::string(caller_identity),
                       std::string(base_request_identity)};
}

// Under the lock: runs `op`, or nothing once the lock is broken; a failure
// part-way breaks it for good.
template <class Op>
auto with_cache_lock(ReplyCache& cache, Op&& op) -> decltype(op()) {
  std::lock_guard lock(cache.mu);
  if (cache.broken) return {};
  try {
    return op();
  } catch (...) {
    // The map and total_size may disagree after an exception, so the cache is given up. Callers
    // get the empty value of the result type, a null pointer or false, and see an ordinary miss.
    cache.broken = true;
    return {};
  }
}

bool names_routing_marker(std::string_view text) {
  return text.find(kRoutingMarker) != std::string_view::npos;
}

}  // namespace

// Must give the same value as the hash carried by HashedReplyCacheKey, or a probe would look in
// the wrong bucket and miss a stored entry.
std::size_t ReplyCacheKeyHasher::operator()(const ReplyCacheKey& key) const {
  return static_cast<std::size_t>(hash_reply_cache_key(keys, key));
}

// The random keys live in the map's hasher, and reply_cache_key_hash reads them back from there,
// so a hash is valid for this one cache only.
ReplyCache::ReplyCache(std::function<Clock::time_point()> now)
    : map(0, ReplyCacheKeyHasher{types::random_siphash_key()}), now_(std::move(now)) {}

ReplyCache& reply_cache_init() {
  // Never destroyed: detached turns may still store while the process exits.
  static ReplyCache* const cache = new ReplyCache();
  return *cache;
}

std::uint64_t reply_cache_key_hash(const ReplyCache& cache, const ReplyCacheKey& key) {
  return hash_reply_cache_key(cache.map.hash_function().keys, key);
}

ReplyCacheMap::iterator reply_cache_find(ReplyCacheMap& map, const ReplyCacheKey& key,
                                         std::uint64_t hash) {
  return map.find(HashedReplyCacheKey{&key, hash});
}

std::shared_ptr<ReplyCacheEntry> reply_cache_remove(ReplyCache& cache, const ReplyCacheKey& key) {
  const auto it = reply_cache_find(cache.map, key, reply_cache_key_hash(cache, key));
  if (it == cache.map.end()) return nullptr;
  // Moved out before the erase so that the caller still gets the entry. The key argument may be
  // the map's own, as in the expiry sweep, and must not be read after the erase.
  std::shared_ptr<ReplyCacheEntry> entry = std::move(it->second);
  cache.map.erase(it);
  cache.total_size = entry->size > cache.total_size ? 0 : cache.total_size - entry->size;
  return entry;
}

std::shared_ptr<ReplyCacheEntry> reply_cache_get_fresh(ReplyCache& cache,
                                                       const ReplyCacheKey& key) {
  if (cache.map.empty()) return nullptr;
  const auto it = reply_cache_find(cache.map, key, reply_cache_key_hash(cache, key));
  if (it == cache.map.end()) return nullptr;
  if (is_stale(*it->second, cache.now())) {
    reply_cache_remove(cache, key);
    return nullptr;
  }
  // The extra reference lets the caller read the entry after the lock is released, even if another
  // turn removes it meanwhile.
  return it->second;
}

bool reply_cache_evict_oldest(ReplyCache& cache, std::optional<std::string_view> caller_identity) {
  if (cache.map.empty()) return false;
  const ReplyCacheKey* oldest = nullptr;
  ReplyCache::Clock::time_point oldest_at{};
  // A linear scan over the whole map, which the entry limit keeps to 512 at most. Without a caller
  // identity, entries of all callers compete.
  for (const auto& [key, entry] : cache.map) {
    if (caller_identity && key.caller_identity != *caller_identity) continue;
    if (oldest == nullptr || entry->inserted_at < oldest_at) {
      oldest = &key;
      oldest_at = entry->inserted_at;
    }
  }
  if (oldest == nullptr) return false;
  const ReplyCacheKey chosen = *oldest;  // the removal frees the map's own key
  reply_cache_remove(cache, chosen);
  return true;
}

void store_local_context_pack(ReplyCache& cache, const std::optional<types::Uuid>& workspace,
                              const std::optional<types::Uuid>& project,
                              std::string_view caller_identity,
                              std::string_view base_request_identity, std::string_view user_message,
                              const client::ContextResponse& response, std::string_view pack_text) {
  const ReplyCacheLimitSet& limits = REPLY_CACHE_LIMITS;
  if (reply_has_routing_notice(response) || names_routing_marker(pack_text)) return;
  if (user_message.size() > limits.message_bytes || pack_text.size() > limits.rendered_bytes) {
    return;
  }
  // Known too large before the reply is written out to measure it.
  if (client::context_response_text_floor(response) > limits.entry_size) return;
  // The size covers text and identities plus a fixed 64: a pack of 4000, a reply of 20000, a
  // message of 100 and identities of 36 and 64 bytes make 24264. At the top entry size a caller
  // has room for 8 entries and the whole cache for 64; smaller entries meet the count limits of 32
  // and 512.
  std::uint64_t size = pack_text.size();
  size = saturating_add(size, client::write_context_response(response).size());
  size = saturating_add(size, user_message.size());
  size = saturating_add(size, caller_identity.size());
  size = saturating_add(size, base_request_identity.size());
  size = saturating_add(size, 64);
  if (size > limits.entry_size) return;

  // Copying the reply is the expensive part; it happens before the lock.
  auto entry = std::make_shared<ReplyCacheEntry>();
  entry->reply = client::clone_context_response(response);
  entry->rendered_text = std::string(pack_text);
  entry->message_text = std::string(user_message);
  // Taken before the lock, so time spent waiting for it counts towards the entry's age.
  entry->inserted_at = cache.now();
  entry->size = size;
  ReplyCacheKey key = make_key(workspace, project, caller_identity, base_request_identity);

  with_cache_lock(cache, [&]() -> bool {
    const auto now = cache.now();
    for (auto it = cache.map.begin(); it != cache.map.end();) {
      // Fetched before the removal, which invalidates only the iterator of the erased element.
      const auto next = std::next(it);
      if (is_stale(*it->second, now)) reply_cache_remove(cache, it->first);
      it = next;
    }
    // The old entry has to go first: emplace would leave it in place, and its size and count would
    // weigh against its own replacement.
    reply_cache_remove(cache, key);
    // Recounts the caller's entries after each eviction. With 32 stored, one eviction leaves 31
    // and the count test passes; a large pack may need several to get under the size limit.
    for (;;) {
      std::size_t count = 0;
      std::uint64_t caller_size = 0;
      for (const auto& [k, e] : cache.map) {
        if (k.caller_identity != caller_identity) continue;
        ++count;
        caller_size = saturating_add(caller_size, e->size);
      }
      if (count < limits.entries_per_caller &&
          saturating_add(caller_size, size) <= limits.size_per_caller) {
        break;
      }
      if (!reply_cache_evict_oldest(cache, caller_identity)) return false;
    }
    // The caller's own share is settled by now, so this loop enforces the shared limits and may
    // evict other callers' entries.
    while (cache.map.size() >= limits.entries ||
           saturating_add(cache.total_size, size) > limits.total_size) {
      if (!reply_cache_evict_oldest(cache, std::nullopt)) return false;
    }
    cache.map.emplace(std::move(key), std::move(entry));
    // Uses the local size, since entry was moved into the map. Every insert and removal must
    // adjust total_size, or the shared limit drifts.
    cache.total_size = saturating_add(cache.total_size, size);
    return true;
  });
}

void store_local_context_pack(const std::optional<types::Uuid>& workspace,
                              const std::optional<types::Uuid>& project,
                              std::string_view caller_identity,
                              std::string_view base_request_identity, std::string_view user_message,
                              const client::ContextResponse& response, std::string_view pack_text) {
  store_local_context_pack(reply_cache_init(), workspace, project, caller_identity,
                           base_request_identity, user_message, response, pack_text);
}

std::optional<LocalContextPackHit> lookup_local_context_pack(
    ReplyCache& cache, std::string_view caller_identity, std::string_view request_identity,
    const std::optional<types::Uuid>& workspace, const std::optional<types::Uuid>& project,
    std::string_view user_message) {
  const ReplyCacheKey key = make_key(workspace, project, caller_identity, request_identity);
  const std::shared_ptr<ReplyCacheEntry> entry =
      with_cache_lock(cache, [&] { return reply_cache_get_fresh(cache, key); });
  if (!entry) return std::nullopt;

  const MessageWordSet cached_words = message_word_set(entry->message_text);
  const MessageWordSet words = message_word_set(user_message);
  // A message without words cannot be compared and counts as a miss.
  if (cached_words.empty() || words.empty()) return std::nullopt;
  // A similarity of exactly 0.5 is still a hit.
  if (message_word_similarity(cached_words, words) < kMinSimilarity) return std::nullopt;
  if (reply_has_routing_notice(entry->reply) || names_routing_marker(entry->rendered_text)) {
    return std::nullopt;
  }
  return LocalContextPackHit{client::clone_context_response(entry->reply), entry->rendered_text,
                             entry->hit_count.load()};
}

std::optional<LocalContextPackHit> lookup_local_context_pack(
    std::string_view caller_identity, std::string_view request_identity,
    const std::optional<types::Uuid>& workspace, const std::optional<types::Uuid>& project,
    std::string_view user_message) {
  return lookup_local_context_pack(reply_cache_init(), caller_identity, request_identity, workspace,
                                   project, user_message);
}

void note_local_pack_reuse(ReplyCache& cache, const std::optional<types::Uuid>& workspace,
                           const std::optional<types::Uuid>& project,
                           std::string_view caller_identity,
                           std::string_view base_request_identity) {
  const ReplyCacheKey key = make_key(workspace, project, caller_identity, base_request_identity);
  const std::shared_ptr<ReplyCacheEntry> entry =
      with_cache_lock(cache, [&] { return reply_cache_get_fresh(cache, key); });
  // Looks the entry up afresh, so nothing is counted if it has expired since the hit. The counter
  // is atomic because this runs after the lock is released.
  if (entry) entry->hit_count.fetch_add(1);
}

void note_local_pack_reuse(const std::optional<types::Uuid>& workspace,
                           const std::optional<types::Uuid>& project,
                           std::string_view caller_identity,
                           std::string_view base_request_identity) {
  note_local_pack_reuse(reply_cache_init(), workspace, project, caller_identity,
                        base_request_identity);
}

}  // namespace qx::tools
