/*
 * Puts two optional caches in front of a primary loader. read_through asks the regional tier
 * behind ProductLayer, then the loader, and stores a fresh reply in the background. The
 * acceleration functions try a separate provider for some kinds and use the regional tier when it
 * has no answer or is not there. Both tiers are skipped when the request has no user scope key. A
 * cache timeout, error or exception is logged and counted but not returned, so it costs time and
 * not the result.
 */
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <exception>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mcp-client/request_context.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/digest/keyed_hash.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// The label goes into logs and metrics; the name is what the cache providers receive. They differ
// for some kinds: "recall" is stored as "session_recall".
struct KindNames {
  std::string_view label;
  std::string_view name;
};

// Indexed by the numeric value of WarmCacheKind with no bounds check, so the rows must follow the
// enum's order. A kind added to the enum needs its row at the same position and a larger array
// size, or later kinds would read and write under another kind's name.
constexpr std::array<KindNames, 19> kKindNames{{
    {"context", "context_warm_bundle"},
    {"memory_events_hot", "memory_events_hot"},
    {"subgraph_snapshot", "subgraph_snapshot"},
    {"dependency_result", "dependency_result"},
    {"related_nodes", "related_nodes"},
    {"lessons_warning", "lessons_warning"},
    {"recall", "session_recall"},
    {"ground", "session_ground"},
    {"decisions_hot", "decisions_hot"},
    {"preferences_hot", "preferences_hot"},
    {"memory_tasks_hot", "memory_tasks_hot"},
    {"memory_todos_hot", "memory_todos_hot"},
    {"memory_plans_hot", "memory_plans_hot"},
    {"skills_hot", "skills_hot"},
    {"doc_hot", "doc_hot"},
    {"capsule_open", "capsule_open"},
    {"tickets_hot", "tickets_hot"},
    {"handoffs_hot", "handoffs_hot"},
    {"incidents_hot", "incidents_hot"},
}};

// The product layer's cache wants a lifetime with every entry; the
// regional tier leaves expiry to the provider, so this is only its bound.
constexpr std::chrono::seconds kRegionalEntryLifetime{300};

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  // A negative count cast to an unsigned type would become a huge duration. Otherwise the value is
  // cut to whole milliseconds, so 1.9 ms is reported as 1.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Runs `call` on the blocking pool and waits until `limit`; none when the
// limit passed first (the call is left to finish on its own). Without a
// runtime the call runs here.
template <class F>
auto call_within(std::chrono::milliseconds limit, F call)
    -> std::optional<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  types::Runtime* runtime = types::Runtime::current();
  // The limit is not applied on this path: the caller waits for as long as the call takes.
  if (runtime == nullptr) return std::optional<R>(call());
  // The task may outlive the caller's frame once the limit has passed, so `call` must own what it
  // uses. The callers capture shared pointers and copies for this reason, not references.
  auto task = runtime->spawn_blocking(std::move(call));
  return task.join_for(types::Deadline::after(limit));
}

// Detached work on the blocking pool; here and now without a runtime.
void start_detached(std::function<void()> work) {
  if (types::Runtime* runtime = types::Runtime::current()) {
    runtime->spawn_blocking(std::move(work)).detach();
  } else {
    work();
  }
}

void record_regional_lookup(WarmCacheKind kind, std::string_view outcome, std::uint64_t ms) {
  types::record_histogram("mcp_atlas_warm_cache_lookup_ms",
                          {{"kind", warm_cache_kind_label(kind)}, {"outcome", outcome}},
                          static_cast<double>(ms));
}

// Asks whether the current request has a user scope key at all. The scope that ends up in a cache
// key is the one the caller passes in, not this one.
bool warm_cache_gate_open() { return user_scope_key_or_default().has_value(); }

// Used for lookups and for writes, so both address an entry in the same way. The scope is the
// project when there is one, else the workspace. The request's user scope is not copied, so
// cache_key must already keep users apart.
AccelerationLookupRequest acceleration_request(WarmCacheKind kind,
                                               const WarmCacheRequest& request) {
  AccelerationLookupRequest out;
  out.scope_type = request.project_id ? "project" : "workspace";
  out.scope_id = request.project_id ? *request.project_id : request.workspace_id;
  out.workspace_id = request.workspace_id;
  out.project_id = request.project_id;
  out.kind = std::string(warm_cache_kind_name(kind));
  out.cache_key = request.cache_key;
  return out;
}

// Adds whole seconds and leaves the sub-second part of the current time as it is.
types::Timestamp timestamp_after(std::chrono::seconds lifetime) {
  types::Timestamp at = types::Timestamp::now();
  at.seconds += lifetime.count();
  return at;
}

}  // namespace

std::string_view warm_cache_kind_label(WarmCacheKind kind) noexcept {
  return kKindNames[static_cast<std::size_t>(kind)].label;
}

std::string_view warm_cache_kind_name(WarmCacheKind kind) noexcept {
  return kKindNames[static_cast<std::size_t>(kind)].name;
}

// Depends on the enum's order: RelatedNodes is the last acceleration kind. A kind declared before
// it joins the group and then also needs a lifetime in acceleration_kind_lifetime.
bool is_acceleration_kind(WarmCacheKind kind) noexcept {
  return static_cast<std::uint8_t>(kind) <= static_cast<std::uint8_t>(WarmCacheKind::RelatedNodes);
}

std::chrono::seconds acceleration_kind_lifetime(WarmCacheKind kind) noexcept {
  switch (kind) {
    case WarmCacheKind::Context: return std::chrono::seconds{300};
    case WarmCacheKind::MemoryEventsHot: return std::chrono::seconds{30};
    case WarmCacheKind::SubgraphSnapshot: return std::chrono::seconds{900};
    case WarmCacheKind::DependencyResult:
    case WarmCacheKind::RelatedNodes: return std::chrono::seconds{120};
    // Zero means no acceleration lifetime. The write path asks for one after it has found a
    // provider, which it does for acceleration kinds alone, so this value does not reach an
    // envelope.
    default: return std::chrono::seconds{0};
  }
}

// An empty result closes the gate for every lookup and write in this code.
std::optional<std::string> user_scope_key_or_default() { return client::request_user_scope_key(); }

std::string query_hash_or_all(std::optional<std::string_view> text) {
  if (!text) return "all";
  const std::string_view trimmed = types::trim_white_space(*text);
  // Blank text shares the key of absent text. The word "all" cannot clash with a digest, since "l"
  // is not a hexadecimal digit.
  if (trimmed.empty()) return "all";
  static constexpr types::SipHashKey kZeroKey{0, 0};
  // Trimmed and lower-cased first, so " Foo " and "foo" give the same digest. The hexadecimal text
  // is not padded, so its length can vary.
  return fmt::format("{:x}", types::siphash13(kZeroKey, types::ascii_lowercase(trimmed)));
}

// Joins workspace, user scope, project and tail with colons. With no user scope, no project and
// the tail "decisions:all" the key is "{workspace}:shared:no_project:decisions:all". An absent
// user scope thus puts the entry under a key shared by the workspace, so callers must pass the
// scope for replies that differ by user.
std::string scoped_warm_cache_key(const types::Uuid& workspace,
                                  const std::optional<std::string>& user_scope,
                                  const std::optional<types::Uuid>& project,
                                  std::string_view tail) {
  return fmt::format("{}:{}:{}:{}", workspace.to_string(),
                     user_scope ? std::string_view(*user_scope) : std::string_view("shared"),
                     project ? project->to_string() : std::string("no_project"), tail);
}

// An absent or blank query ends in "decisions:all"; any other query ends in its digest.
std::string decisions_warm_cache_key(const types::Uuid& workspace,
                                     const std::optional<std::string>& user_scope,
                                     const std::optional<types::Uuid>& project,
                                     std::optional<std::string_view> query) {
  return scoped_warm_cache_key(workspace, user_scope, project,
                               "decisions:" + query_hash_or_all(query));
}

// The text goes into the key readable and not as a digest: " Dark Mode " ends in "prefs:dark
// mode", and blank text ends in "prefs:". The key therefore grows with the text.
std::string preferences_warm_cache_key(const types::Uuid& workspace,
                                       const std::optional<std::string>& user_scope,
                                       const std::optional<types::Uuid>& project,
                                       std::string_view text) {
  return scoped_warm_cache_key(workspace, user_scope, project,
                               "prefs:" + types::ascii_lowercase(types::trim_white_space(text)));
}

std::string_view warm_cache_layer_label(WarmCacheLayer layer) noexcept {
  switch (layer) {
    case WarmCacheLayer::Redis: return "redis";
    case WarmCacheLayer::Postgres: return "postgres";
    case WarmCacheLayer::R2: return "r2";
    case WarmCacheLayer::StalePostgres: return "stale_postgres";
  }
  // Reached for a value outside the enum. The lookup counters use the same word for timeouts,
  // errors and misses, where no layer answered.
  return "none";
}

// Puts a prefix for the kind of failure before the detail: a Request error with the detail "reset"
// reads "warm cache request failed: reset".
std::string WarmCacheError::display() const {
  switch (kind) {
    case Kind::Unavailable: return "warm cache provider is unavailable: " + detail;
    case Kind::Request: return "warm cache request failed: " + detail;
    case Kind::Decode: return "warm cache response decode failed: " + detail;
  }
  return detail;
}

// Asks the product layer for one entry within the lookup limit. Timeout, provider error and miss
// all return an empty result, so the caller has one fallback path; the metrics keep the outcomes
// apart.
std::optional<WarmCacheHit> regional_lookup(const std::shared_ptr<ProductLayer>& layer,
                                            WarmCacheKind kind, const WarmCacheRequest& request,
                                            std::uint64_t baseline_ms) {
  // The null test has to come before is_enabled(), which dereferences the layer.
  if (!warm_cache_gate_open() || !layer || !layer->is_enabled()) return std::nullopt;
  const std::string_view label = warm_cache_kind_label(kind);
  const Clock::time_point start = Clock::now();
  using Lookup = Result<std::optional<WarmCacheEntry>, std::string>;
  // Three levels carry the answer: an empty outer optional is a timeout, a failed Result is a
  // provider error, and an empty inner optional is a miss.
  std::optional<Lookup> answered;
  try {
    answered = call_within(WARM_CACHE_LOOKUP_LIMIT,
                           [layer, name = std::string(warm_cache_kind_name(kind)),
                            key = request.cache_key]() -> Lookup {
                             // The limit is passed on as well, because giving up the wait does not
                             // stop a call that is already running.
                             return layer->warm_cache_get(name, key, WARM_CACHE_LOOKUP_LIMIT);
                           });
  } catch (const std::exception& e) {
    // An exception becomes an ordinary error result, so it shares the logging and the fallback of
    // the provider's own errors.
    answered = Lookup(qx::err(std::string(e.what())));
  }
  if (!answered) {
    spdlog::debug("atlas-warm-cache: lookup exceeded {}ms; falling through to primary kind={}",
                  WARM_CACHE_LOOKUP_LIMIT.count(), label);
    types::increment_counter("mcp_vexal_warm_cache_lookup_total",
                             {{"kind", label}, {"outcome", "wrapper_timeout"}});
    record_regional_lookup(kind, "wrapper_timeout", elapsed_ms(start));
    return std::nullopt;
  }
  if (!answered->ok()) {
    spdlog::debug("atlas-warm-cache: lookup error; falling through to primary kind={} error={}",
                  label, answered->error());
    types::increment_counter("mcp_vexal_warm_cache_lookup_total",
                             {{"kind", label}, {"outcome", "wrapper_provider_error"}});
    record_regional_lookup(kind, "wrapper_provider_error", elapsed_ms(start));
    return std::nullopt;
  }
  std::optional<WarmCacheEntry> entry = std::move(*answered).value();
  const std::uint64_t ms = elapsed_ms(start);
  if (!entry) {
    record_regional_lookup(kind, "no_hit", ms);
    return std::nullopt;
  }
  record_regional_lookup(kind, "served", ms);
  // A baseline of 0 means the caller has none, and no saving is recorded. With a baseline of 120
  // ms, a lookup of 15 ms records 105 and one of 200 ms records 0, as the unsigned difference must
  // not wrap.
  if (baseline_ms > 0) {
    types::record_histogram("mcp_atlas_warm_cache_savings_ms", {{"kind", label}},
                            static_cast<double>(baseline_ms > ms ? baseline_ms - ms : 0));
  }
  return WarmCacheHit{entry->age_ms,          request.cache_key,        std::move(entry->value),
                      request.workspace_id, types::Timestamp::now(), kind};
}

// Stores a reply in the regional tier on a best-effort basis. The caller gets no result, and
// failures end in the debug log.
void spawn_warm_cache_write_back(std::shared_ptr<ProductLayer> layer, WarmCacheKind kind,
                                 WarmCacheRequest request, nlohmann::json value) {
  if (!warm_cache_gate_open() || !layer || !layer->is_enabled()) return;
  // The layer, request and value move into the closure, which can run after this function has
  // returned. start_detached takes a std::function, so the captures must be copyable; a move-only
  // one would not compile. The closure is mutable so that the value can be moved on to the put.
  start_detached([layer = std::move(layer), kind, request = std::move(request),
                  value = std::move(value)]() mutable {
    const std::string_view label = warm_cache_kind_label(kind);
    using Written = Result<void, std::string>;
    std::optional<Written> written;
    try {
      written = call_within(WARM_CACHE_WRITE_LIMIT,
                            [layer, name = std::string(warm_cache_kind_name(kind)),
                             key = request.cache_key, value = std::move(value)]() mutable {
                              return layer->warm_cache_put(name, key,
                                                           types::JsonValue(std::move(value)),
                                                           kRegionalEntryLifetime);
                            });
    } catch (const std::exception& e) {
      written = Written(qx::err(std::string(e.what())));
    }
    if (!written) {
      spdlog::debug(
          "atlas-warm-cache: write-back exceeded 2s timeout (best-effort; ignored) kind={} "
          "scope_hash={}",
          label, request.cache_key);
    } else if (!written->ok()) {
      spdlog::debug(
          "atlas-warm-cache: write-back failed (best-effort; ignored) kind={} scope_hash={} "
          "error={}",
          label, request.cache_key, written->error());
    } else {
      spdlog::debug("atlas-warm-cache: wrote response to regional cache kind={} scope_hash={}",
                    label, request.cache_key);
    }
  });
}

// Returns a cached reply if there is one, else the loader's reply. The loader runs at most once,
// and its errors reach the caller unchanged.
Result<nlohmann::json, types::ClientError> read_through(
    WarmCacheKind kind, std::string cache_key, std::optional<std::string> user_scope,
    std::optional<types::Uuid> workspace_id, std::optional<types::Uuid> project_id,
    std::uint64_t baseline_ms, const std::shared_ptr<ProductLayer>& layer,
    const WarmCachePrimary& primary) {
  // Without a user scope or a workspace the cache is bypassed both ways: nothing is looked up and
  // nothing is stored.
  if (!warm_cache_gate_open() || !workspace_id) return primary();
  WarmCacheRequest request{std::move(cache_key), std::move(user_scope), *workspace_id,
                           project_id};
  // A hit returns here without running the loader. The value is taken out of the hit, which is not
  // used again.
  if (auto hit = regional_lookup(layer, kind, request, baseline_ms)) return hit->value.take();
  auto loaded = primary();
  // Failures are not stored, so the next call tries the loader again.
  if (!loaded) return loaded;
  // A switched-off layer stores nothing: the reply is not copied for it.
  if (layer && layer->is_enabled()) {
    // The reply is copied because it is also returned below; the request can be moved, as this is
    // its last use.
    spawn_warm_cache_write_back(layer, kind, std::move(request), loaded.value());
  }
  return loaded;
}

// Tries the acceleration provider first and the regional tier second. With a runtime present, each
// tier has its own lookup limit, so a caller may wait for about twice that limit before it turns
// to its primary source.
std::optional<WarmCacheHit> acceleration_cache_lookup(
    const std::shared_ptr<AccelerationLayer>& acceleration,
    const std::shared_ptr<ProductLayer>& product, WarmCacheKind kind,
    const WarmCacheRequest& request, std::uint64_t baseline_ms) {
  if (!warm_cache_gate_open()) return std::nullopt;
  // Null when there is no acceleration layer, when the kind is not an acceleration kind, or when
  // the layer offers no cache. In each case the lookup goes straight to the regional tier.
  std::shared_ptr<AccelerationWarmCache> provider =
      acceleration && is_acceleration_kind(kind) ? acceleration->acceleration_warm_cache()
                                                 : nullptr;
  if (provider) {
    const std::string_view label = warm_cache_kind_label(kind);
    const Clock::time_point start = Clock::now();
    using Lookup = Result<std::optional<AccelerationLookupResult>, WarmCacheError>;
    std::optional<Lookup> answered;
    try {
      answered = call_within(WARM_CACHE_LOOKUP_LIMIT,
                             [provider, lookup = acceleration_request(kind, request)]() -> Lookup {
                               return provider->lookup(lookup);
                             });
    } catch (const std::exception& e) {
      // Reported as a Request error, so a thrown exception is counted as "provider_error" below.
      answered = Lookup(qx::err(WarmCacheError{WarmCacheError::Kind::Request, e.what()}));
    }
    if (!answered) {
      spdlog::debug("acceleration warm-cache lookup exceeded {}ms; falling through kind={}",
                    WARM_CACHE_LOOKUP_LIMIT.count(), label);
      types::increment_counter("mcp_acceleration_warm_cache_lookup_total",
                               {{"kind", label}, {"outcome", "timeout"}, {"layer", "none"}});
    } else if (!answered->ok()) {
      spdlog::debug("acceleration warm-cache lookup error; falling through kind={} error={}",
                    label, answered->error().display());
      types::increment_counter("mcp_acceleration_warm_cache_lookup_total",
                               {{"kind", label}, {"outcome", "provider_error"}, {"layer", "none"}});
    } else if (!answered->value()) {
      types::increment_counter("mcp_acceleration_warm_cache_lookup_total",
                               {{"kind", label}, {"outcome", "miss"}, {"layer", "none"}});
    } else {
      // A reference into `answered`: the layer is read for the metric before the value is moved
      // into the hit.
      AccelerationLookupResult& found = *answered->value();
      types::increment_counter(
          "mcp_acceleration_warm_cache_lookup_total",
          {{"kind", label}, {"outcome", "hit"}, {"layer", warm_cache_layer_label(found.layer)}});
      types::record_histogram("mcp_acceleration_warm_cache_lookup_ms",
                              {{"kind", label}, {"outcome", "hit"}},
                              static_cast<double>(elapsed_ms(start)));
      // The age is left empty on this path, so users of a hit must not count on one.
      return WarmCacheHit{std::nullopt,         request.cache_key,       std::move(found.value),
                          request.workspace_id, types::Timestamp::now(), kind};
    }
  }
  // Reached with no provider and after a timeout, an error or a miss. The regional lookup records
  // its own metrics, so one call can count in both tiers.
  return regional_lookup(product, kind, request, baseline_ms);
}

// Tells beforehand whether spawn_acceleration_write_through would try to store anything, which
// lets a caller avoid preparing a value for nothing. Its conditions mirror that function and the
// regional write-back, and must change together with them. True does not promise that the write
// succeeds.
bool acceleration_write_through_stores(const std::shared_ptr<AccelerationLayer>& acceleration,
                                       const std::shared_ptr<ProductLayer>& product,
                                       WarmCacheKind kind) {
  if (!warm_cache_gate_open()) return false;
  if (acceleration && is_acceleration_kind(kind) && acceleration->acceleration_warm_cache()) {
    return true;
  }
  return product && product->is_enabled();
}

// Writes to one tier, not both: the acceleration provider when there is one for this kind, else
// the regional tier. A failed provider write is not repeated in the regional tier.
void spawn_acceleration_write_through(std::shared_ptr<AccelerationLayer> acceleration,
                                      std::shared_ptr<ProductLayer> product, WarmCacheKind kind,
                                      WarmCacheRequest request, nlohmann::json value) {
  if (!warm_cache_gate_open()) return;
  std::shared_ptr<AccelerationWarmCache> provider =
      acceleration && is_acceleration_kind(kind) ? acceleration->acceleration_warm_cache()
                                                 : nullptr;
  if (!provider) {
    spawn_warm_cache_write_back(std::move(product), kind, std::move(request), std::move(value));
    return;
  }
  const AccelerationLookupRequest scope = acceleration_request(kind, request);
  // Filled by position, so the values must stay in the order of the struct's members. The scope
  // comes from the function the lookup uses, which keeps the stored entry findable. The expiry is
  // fixed here, before the work is queued, so time spent waiting for a thread counts against the
  // lifetime.
  WarmCacheEnvelope envelope{scope.scope_type,
                             scope.scope_id,
                             std::nullopt,
                             scope.workspace_id,
                             scope.project_id,
                             scope.kind,
                             scope.cache_key,
                             std::nullopt,
                             types::JsonValue(std::move(value)),
                             timestamp_after(acceleration_kind_lifetime(kind))};
  start_detached([provider = std::move(provider), kind,
                  envelope = std::move(envelope)]() mutable {
    const std::string_view label = warm_cache_kind_label(kind);
    // Copied before the envelope is moved into the inner call, since the log lines below need it.
    const std::string key = envelope.cache_key;
    using Written = Result<void, WarmCacheError>;
    std::optional<Written> written;
    try {
      written = call_within(WARM_CACHE_WRITE_LIMIT,
                            [provider, envelope = std::move(envelope)]() -> Written {
                              return provider->write_through(envelope);
                            });
    } catch (const std::exception& e) {
      written = Written(qx::err(WarmCacheError{WarmCacheError::Kind::Request, e.what()}));
    }
    // Starts as "ok" and is replaced on failure, so the counter at the end is raised once per
    // write with the final outcome.
    std::string_view outcome = "ok";
    if (!written) {
      outcome = "timeout";
      spdlog::debug("acceleration-warm-cache: write-through exceeded 2s timeout kind={} "
                    "scope_hash={}",
                    label, key);
    } else if (!written->ok()) {
      outcome = "provider_error";
      spdlog::debug("acceleration-warm-cache: write-through failed kind={} scope_hash={} error={}",
                    label, key, written->error().display());
    } else {
      spdlog::debug("acceleration-warm-cache: wrote JSONB read model kind={} scope_hash={}", label,
                    key);
    }
    types::increment_counter("mcp_acceleration_warm_cache_write_total",
                             {{"kind", label}, {"outcome", outcome}});
  });
}

Result<nlohmann::json, types::ClientError> memory_warm_cache_read_through(
    const MemoryWarmRead& read, const WarmCachePrimary& loader) {
  // An empty key marks a read that has no cache entry: it goes to the loader, and such replies
  // never share a slot under an empty key.
  if (read.cache_key.empty()) return loader();
  return read_through(read.kind, read.cache_key, read.user_scope, read.workspace_id,
                      read.project_id, read.baseline_ms, read.product, loader);
}

}  // namespace qx::tools
