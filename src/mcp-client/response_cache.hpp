// Time-limited answers of the cloud API, kept by the endpoint operations
// around their requests. A key is the kind's prefix, "v2:" and a SHA-256
// digest over the kind's versioned tag, the caller's user scope key and the
// request's named parts (response_cache_key), so two users of one process
// never share an entry and bumping a tag leaves old entries unreachable
// until they expire. The map is split into shards, each with its own lock,
// and hashed with a per-process random key so that service-chosen texts in
// keys cannot be crafted to collide.
#pragma once

#include <array>
#include <atomic>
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
#include <vector>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_reader.hpp"

namespace qx::client {

class ResponseCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Value = std::shared_ptr<const nlohmann::json>;

  static constexpr std::chrono::seconds kDefaultLifetime{300};
  // An insertion purges every expired entry when the last purge is at
  // least this old.
  static constexpr std::chrono::seconds kPurgeInterval{60};

  // shards: 0 picks a count from the processor count. now: the clock, for
  // tests.
  explicit ResponseCache(Clock::duration default_lifetime = kDefaultLifetime,
                         std::size_t shards = 0, std::function<Clock::time_point()> now = {});
  ~ResponseCache();
  ResponseCache(const ResponseCache&) = delete;
  ResponseCache& operator=(const ResponseCache&) = delete;

  static std::string key(std::string_view cache_namespace, std::string_view key);

  // The cached answer, or null when absent or expired (an expired entry is
  // dropped on the way). An entry is still live at its expiry instant.
  Value get(std::string_view key) const;

  void insert(std::string key, nlohmann::json value);  // default lifetime
  void insert(std::string key, nlohmann::json value, Clock::duration lifetime);
  void insert_until(std::string key, Value value, Clock::time_point expiry);

  void remove(std::string_view key);
  void remove_if(const std::function<bool(std::string_view key)>& matches);
  // Every entry of one namespace (keys that begin with "{namespace}:").
  void remove_namespace(std::string_view cache_namespace);
  // Every entry whose key begins with `prefix`, and every expired entry.
  void remove_prefix_and_expired(std::string_view prefix);
  void clear();
  void purge_expired();

  std::size_t size() const;  // entries held, expired ones included
  std::size_t shard_count() const;
  std::size_t shard_of(std::string_view key) const;
  Clock::duration default_lifetime() const { return default_lifetime_; }

 private:
  struct Shard;
  Clock::time_point now() const;
  Shard& shard_for(std::string_view key) const;

  Clock::duration default_lifetime_;
  std::function<Clock::time_point()> now_;
  std::atomic<Clock::rep> last_purge_{0};
  std::array<std::uint64_t, 2> seed_;
  std::vector<std::unique_ptr<Shard>> shards_;
  std::size_t shard_mask_;
};

// One kind of cached reply: the key's prefix, the version tag inside its
// digest and the lifetime its writer gives.
struct ResponseCacheKind {
  std::string_view prefix;
  std::string_view tag;
  std::chrono::seconds lifetime;
};

namespace cache_kind {
inline constexpr ResponseCacheKind ACCOUNT_CONTEXT{
    "account_context:", "quorvelantrix-client-account-context-cache-v2", std::chrono::seconds{60}};
inline constexpr ResponseCacheKind CREDIT_BALANCE{
    "credit_balance:", "quorvelantrix-client-credit-balance-cache-v2", std::chrono::seconds{60}};
// Keyed by "project_id".
inline constexpr ResponseCacheKind PROJECT{"project:", "quorvelantrix-client-project-cache-v2",
                                           std::chrono::seconds{300}};
// Keyed by "workspace_id".
inline constexpr ResponseCacheKind WORKSPACE{
    "workspace:", "quorvelantrix-client-workspace-cache-v2", std::chrono::seconds{300}};
// Keyed by "project_id".
inline constexpr ResponseCacheKind PROJECT_OVERVIEW{
    "project_overview:", "quorvelantrix-client-project-overview-cache-v2",
    std::chrono::seconds{300}};
// Keyed by "project_id". The lifetime of a map that is "ready" and not stale;
// any other map lives PROJECT_AGENT_MAP_UNSETTLED_LIFETIME.
inline constexpr ResponseCacheKind PROJECT_AGENT_MAP{
    "project_agent_map:", "quorvelantrix-client-project-agent-map-cache-v2",
    std::chrono::seconds{300}};
inline constexpr std::chrono::seconds PROJECT_AGENT_MAP_UNSETTLED_LIFETIME{5};
// Keyed by "project_id", "installation_id", "checkout_locator".
inline constexpr ResponseCacheKind PROJECT_INDEX_STATUS{
    "project_index_status:", "quorvelantrix-client-project-index-status-cache-v3",
    std::chrono::seconds{15}};
// Keyed by "provider", "workspace_id".
inline constexpr ResponseCacheKind INTEGRATION_STATUS{
    "integration_status:", "quorvelantrix-client-integration-status-cache-v2",
    std::chrono::seconds{300}};
// Keyed by "endpoint", "request_body".
inline constexpr ResponseCacheKind SEARCH{"search:", "quorvelantrix-client-search-cache-v2",
                                          std::chrono::seconds{60}};
// Keyed by "request_body".
inline constexpr ResponseCacheKind MEMORY_SEARCH{
    "memory_search:", "quorvelantrix-client-memory-search-cache-v2", std::chrono::seconds{10}};
// Keyed by "request_body".
inline constexpr ResponseCacheKind SESSION_RECALL{
    "session_recall:", "quorvelantrix-client-session-recall-cache-v2", std::chrono::seconds{10}};
// Keyed by "workspace_id", "project_id", "doc_type", "is_personal",
// "query", "limit".
inline constexpr ResponseCacheKind DOCS_LIST{
    "docs:list:", "quorvelantrix-client-docs-list-cache-v2", std::chrono::seconds{10}};
// Keyed by "doc_id".
inline constexpr ResponseCacheKind DOCS_GET{"docs:get:", "quorvelantrix-client-doc-get-cache-v2",
                                            std::chrono::seconds{10}};

inline constexpr ResponseCacheKind ALL[] = {ACCOUNT_CONTEXT,
                                            CREDIT_BALANCE,
                                            PROJECT,
                                            WORKSPACE,
                                            PROJECT_OVERVIEW,
                                            PROJECT_AGENT_MAP,
                                            PROJECT_INDEX_STATUS,
                                            INTEGRATION_STATUS,
                                            SEARCH,
                                            MEMORY_SEARCH,
                                            SESSION_RECALL,
                                            DOCS_LIST,
                                            DOCS_GET};

// The kinds each family of writes sweeps, in sweeping order. The project
// family names all four prefixes because "project:" does not begin
// "project_overview:" and the others.
inline constexpr ResponseCacheKind AFTER_MEMORY_WRITE[] = {MEMORY_SEARCH, SESSION_RECALL};
inline constexpr ResponseCacheKind AFTER_DOCUMENT_WRITE[] = {DOCS_LIST, DOCS_GET};
inline constexpr ResponseCacheKind AFTER_PROJECT_WRITE[] = {
    PROJECT, PROJECT_OVERVIEW, PROJECT_AGENT_MAP, PROJECT_INDEX_STATUS};
inline constexpr ResponseCacheKind AFTER_WORKSPACE_WRITE[] = {WORKSPACE};
}  // namespace cache_kind

// One named part of a key; an absent value and an empty one differ.
struct CacheKeyPart {
  std::string_view name;
  std::optional<std::string_view> value;
};

// prefix + "v2:" + SHA-256 (64 lower-case hex digits) over the tag's length
// (u64 big-endian) and bytes, the part count (u64, the caller identity
// included), then "caller_identity" with the scope key and each part, all
// framed by push_framed_key_part. The same inputs give the same key in every
// process.
std::string response_cache_key(std::string_view prefix, std::string_view tag,
                               std::optional<std::string_view> scope_key,
                               std::span<const CacheKeyPart> parts);
std::string response_cache_key(const ResponseCacheKind& kind,
                               std::optional<std::string_view> scope_key,
                               std::span<const CacheKeyPart> parts);
std::string response_cache_key(const ResponseCacheKind& kind,
                               std::optional<std::string_view> scope_key,
                               std::initializer_list<CacheKeyPart> parts);

// No scope key, no key: a caller without one neither reads nor writes.
std::optional<std::string> scoped_response_cache_key(const ResponseCacheKind& kind,
                                                     const std::optional<std::string>& scope_key,
                                                     std::span<const CacheKeyPart> parts = {});

std::string project_cache_key(std::string_view scope_key, const types::Uuid& project_id);
std::string workspace_cache_key(std::string_view scope_key, const types::Uuid& workspace_id);
// Changes with the caller and the project only.
std::string project_overview_cache_key(std::string_view scope_key, const types::Uuid& project_id);

// The "request_body" part: the body written compactly with object members
// in byte order of their names; "null" when it cannot be written.
std::string cache_key_request_body(const nlohmann::json& body);
// A key with the single part "request_body" (memory search, session recall).
std::string search_cache_key(const ResponseCacheKind& kind, std::string_view scope_key,
                             const nlohmann::json& body);

// Replies read from a longer text are not kept: the entry would be a second
// copy of a reply far beyond what any answer shows, doubling what the call
// holds, while a repeat of such a call is rare and is answered again.
inline constexpr std::size_t RESPONSE_CACHE_REPLY_LIMIT = std::size_t{1} << 20;
// What one request adds to the counts of the bound its reply is read under:
// a reply that lost list elements (what the bound was handed is not kept) or
// was read from a text over RESPONSE_CACHE_REPLY_LIMIT is not kept.
class ReplyCacheCheck {
 public:
  // Before the request; a reply read without a bound is kept.
  explicit ReplyCacheCheck(const types::ListBound* bound)
      : bound_(bound),
        dropped_(bound != nullptr ? bound->dropped : 0),
        text_bytes_(bound != nullptr ? bound->text_bytes : 0) {}
  // After it.
  bool keeps() const {
    return bound_ == nullptr || (bound_->dropped == dropped_ &&
                                 bound_->text_bytes - text_bytes_ <= RESPONSE_CACHE_REPLY_LIMIT);
  }

 private:
  const types::ListBound* bound_;
  std::size_t dropped_;
  std::size_t text_bytes_;
};

// An absent key always misses; a hit is a deep copy.
std::optional<nlohmann::json> response_cache_get(const ResponseCache& cache,
                                                 const std::optional<std::string>& key);
// An absent key drops the value.
void response_cache_insert(ResponseCache& cache, const std::optional<std::string>& key,
                           nlohmann::json value, std::chrono::seconds lifetime);

// After a write: drops every entry of the kind, whichever user stored it,
// and every expired entry. A caller without a user scope key sweeps nothing.
// A concurrent insertion may survive the sweep; the cache is best effort.
void invalidate_user_scope_cache(ResponseCache& cache, std::string_view prefix);
void invalidate_user_scope_cache(ResponseCache& cache, std::span<const ResponseCacheKind> kinds);
// Before a project is changed: its record, overview, agent map and index
// status, in that order.
void invalidate_project_caches(ResponseCache& cache);

}  // namespace qx::client
