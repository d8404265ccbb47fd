// The warm cache of the product and acceleration layers: recent replies of
// selected tool reads kept outside the process, per caller. A lookup waits
// at most 50 ms and every failure reads as a miss; a fresh reply is written
// back by a detached task that gives up after 2 s. The layers this program
// ships are switched off, so with them every lookup misses at once and
// nothing is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

class AccelerationLayer;
class ProductLayer;

enum class WarmCacheKind : std::uint8_t {
  Context,
  MemoryEventsHot,
  SubgraphSnapshot,
  DependencyResult,
  RelatedNodes,
  LessonsWarning,
  Recall,
  Ground,
  DecisionsHot,
  PreferencesHot,
  MemoryTasksHot,
  MemoryTodosHot,
  MemoryPlansHot,
  SkillsHot,
  DocHot,
  CapsuleOpen,
  TicketsHot,
  HandoffsHot,
  IncidentsHot,
};

// The `kind` label of metrics and events ("context", "recall", ...).
std::string_view warm_cache_kind_label(WarmCacheKind kind) noexcept;
// The name the providers see ("context_warm_bundle", "session_recall", ...).
std::string_view warm_cache_kind_name(WarmCacheKind kind) noexcept;
// The first five kinds, which the acceleration tier serves.
bool is_acceleration_kind(WarmCacheKind kind) noexcept;
// How long the acceleration tier keeps an entry of an acceleration kind.
std::chrono::seconds acceleration_kind_lifetime(WarmCacheKind kind) noexcept;

struct WarmCacheRequest {
  std::string cache_key;
  std::optional<std::string> user_scope;
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
};

struct WarmCacheHit {
  std::optional<std::uint64_t> age_ms;
  std::string cache_key;
  types::JsonValue value;
  types::Uuid workspace_id;
  types::Timestamp served_at;
  WarmCacheKind kind = WarmCacheKind::Context;
};

// The caller's user-scope key (an explicit request scope, a credential
// digest, or this process's "l:stdio:" default), or none: then the gate is
// shut and keys read "shared".
std::optional<std::string> user_scope_key_or_default();

// "all" for no text or blank text; else SipHash-1-3 under zero keys of the
// trimmed, ASCII lower-cased bytes, in lower-case hex without leading zeros.
std::string query_hash_or_all(std::optional<std::string_view> text);

// "{workspace}:{scope or shared}:{project or no_project}:{tail}", the
// layout of the per-caller keys (lists, decisions, preferences, documents).
std::string scoped_warm_cache_key(const types::Uuid& workspace,
                                  const std::optional<std::string>& user_scope,
                                  const std::optional<types::Uuid>& project,
                                  std::string_view tail);

// "...:decisions:{query digest}".
std::string decisions_warm_cache_key(const types::Uuid& workspace,
                                     const std::optional<std::string>& user_scope,
                                     const std::optional<types::Uuid>& project,
                                     std::optional<std::string_view> query);
// "...:prefs:{text trimmed and ASCII lower-cased}" (not digested).
std::string preferences_warm_cache_key(const types::Uuid& workspace,
                                       const std::optional<std::string>& user_scope,
                                       const std::optional<types::Uuid>& project,
                                       std::string_view text);

// ---- the acceleration tier's provider ----

enum class WarmCacheLayer : std::uint8_t { Redis, Postgres, R2, StalePostgres };
std::string_view warm_cache_layer_label(WarmCacheLayer layer) noexcept;

struct AccelerationLookupRequest {
  std::string scope_type;  // "project" or "workspace"
  types::Uuid scope_id;
  std::optional<types::Uuid> reserved_id;  // always absent here
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::string kind;  // the kind's name
  std::string cache_key;
  std::uint8_t reserved_flag = 0;
};

struct AccelerationLookupResult {
  WarmCacheLayer layer = WarmCacheLayer::Redis;
  types::JsonValue value;
};

struct WarmCacheEnvelope {
  std::string scope_type;
  types::Uuid scope_id;
  std::optional<types::Uuid> reserved_id;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::string kind;
  std::string cache_key;
  std::optional<std::string> reserved_text;
  types::JsonValue value;
  std::optional<types::Timestamp> expires_at;
};

struct WarmCacheError {
  enum class Kind : std::uint8_t { Unavailable, Request, Decode };
  Kind kind = Kind::Request;
  std::string detail;
  // "warm cache provider is unavailable: {}", ...
  std::string display() const;
};

class AccelerationWarmCache {
 public:
  virtual ~AccelerationWarmCache() = default;
  // Called from the tool's task under a 50 ms limit; a late answer is dropped.
  virtual Result<std::optional<AccelerationLookupResult>, WarmCacheError> lookup(
      const AccelerationLookupRequest& request) = 0;
  // Called from a detached task under a 2 s limit.
  virtual Result<void, WarmCacheError> write_through(const WarmCacheEnvelope& envelope) = 0;
};

// ---- the tiers ----

inline constexpr std::chrono::milliseconds WARM_CACHE_LOOKUP_LIMIT{50};
inline constexpr std::chrono::milliseconds WARM_CACHE_WRITE_LIMIT{2000};

// The regional tier on the product layer's cache. Never fails: the gate, a
// switched-off layer, an error and the time limit are all misses.
std::optional<WarmCacheHit> regional_lookup(const std::shared_ptr<ProductLayer>& layer,
                                            WarmCacheKind kind, const WarmCacheRequest& request,
                                            std::uint64_t baseline_ms);

// Stores the value in the background; returns at once.
void spawn_warm_cache_write_back(std::shared_ptr<ProductLayer> layer, WarmCacheKind kind,
                                 WarmCacheRequest request, nlohmann::json value);

// The tool's own call, giving the JSON reply or its error.
using WarmCachePrimary = std::function<Result<nlohmann::json, types::ClientError>()>;

// Lookup; on a miss the primary, and after its success a write-back. No
// gate or no workspace: the primary alone. The primary's error is returned
// unchanged and never cached.
Result<nlohmann::json, types::ClientError> read_through(
    WarmCacheKind kind, std::string cache_key, std::optional<std::string> user_scope,
    std::optional<types::Uuid> workspace_id, std::optional<types::Uuid> project_id,
    std::uint64_t baseline_ms, const std::shared_ptr<ProductLayer>& layer,
    const WarmCachePrimary& primary);

// The acceleration provider first (acceleration kinds only), then the
// regional tier.
std::optional<WarmCacheHit> acceleration_cache_lookup(
    const std::shared_ptr<AccelerationLayer>& acceleration,
    const std::shared_ptr<ProductLayer>& product, WarmCacheKind kind,
    const WarmCacheRequest& request, std::uint64_t baseline_ms);

// Whether spawn_acceleration_write_through would store anything for `kind`
// now: the gate open and a provider of the kind, or an enabled regional
// layer. A caller asks before it copies a reply only to hand it over.
bool acceleration_write_through_stores(const std::shared_ptr<AccelerationLayer>& acceleration,
                                       const std::shared_ptr<ProductLayer>& product,
                                       WarmCacheKind kind);

// To the acceleration provider when there is one, else the regional
// write-back; returns at once.
void spawn_acceleration_write_through(std::shared_ptr<AccelerationLayer> acceleration,
                                      std::shared_ptr<ProductLayer> product, WarmCacheKind kind,
                                      WarmCacheRequest request, nlohmann::json value);

// What the memory tool's cached reads (`get_doc`, `list_tasks`,
// `list_todos`) pass to the read-through.
struct MemoryWarmRead {
  std::shared_ptr<ProductLayer> product;
  WarmCacheKind kind = WarmCacheKind::DocHot;
  std::string cache_key;  // empty: no caching
  std::optional<std::string> user_scope;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::uint64_t baseline_ms = 0;
};

// The loader alone when the key is empty; else `read_through`.
Result<nlohmann::json, types::ClientError> memory_warm_cache_read_through(
    const MemoryWarmRead& read, const WarmCachePrimary& loader);

}  // namespace qx::tools
