/*
 * Answers the warm-cache calls without any cache. Lookups report no hit, write-backs drop their
 * value, and the read-through functions go straight to the loader they are given. Callers
 * therefore get correct data at the full cost of the primary source.
 */
#include "mcp-tools/domains/warm_cache.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {

std::string_view warm_cache_kind_label(WarmCacheKind) noexcept { return {}; }
std::string_view warm_cache_kind_name(WarmCacheKind) noexcept { return {}; }
// No kind counts as an acceleration kind, which agrees with the zero lifetime below.
bool is_acceleration_kind(WarmCacheKind) noexcept { return false; }
std::chrono::seconds acceleration_kind_lifetime(WarmCacheKind) noexcept {
  return std::chrono::seconds{0};
}
// No user scope is ever reported, whatever the current request carries.
std::optional<std::string> user_scope_key_or_default() { return std::nullopt; }
// The text is ignored, so different queries share the result "all".
std::string query_hash_or_all(std::optional<std::string_view>) { return "all"; }
// The key is empty for every workspace, user and project, so it cannot tell two results apart.
// Nothing here stores or looks up by it; the same holds for the two key builders below.
std::string scoped_warm_cache_key(const types::Uuid&, const std::optional<std::string>&,
                                  const std::optional<types::Uuid>&, std::string_view) {
  return {};
}
std::string decisions_warm_cache_key(const types::Uuid&, const std::optional<std::string>&,
                                     const std::optional<types::Uuid>&,
                                     std::optional<std::string_view>) {
  return {};
}
std::string preferences_warm_cache_key(const types::Uuid&, const std::optional<std::string>&,
                                       const std::optional<types::Uuid>&, std::string_view) {
  return {};
}
std::string_view warm_cache_layer_label(WarmCacheLayer) noexcept { return {}; }
std::string WarmCacheError::display() const { return detail; }

std::optional<WarmCacheHit> regional_lookup(const std::shared_ptr<ProductLayer>&, WarmCacheKind,
                                            const WarmCacheRequest&, std::uint64_t) {
  return std::nullopt;
}
// Returns at once; the request and the value were taken by value and are destroyed with the call.
void spawn_warm_cache_write_back(std::shared_ptr<ProductLayer>, WarmCacheKind, WarmCacheRequest,
                                 nlohmann::json) {}
// Runs the loader once, on the calling thread, and hands back its result or its error unchanged.
Result<nlohmann::json, types::ClientError> read_through(
    WarmCacheKind, std::string, std::optional<std::string>, std::optional<types::Uuid>,
    std::optional<types::Uuid>, std::uint64_t, const std::shared_ptr<ProductLayer>&,
    const WarmCachePrimary& primary) {
  return primary();
}
std::optional<WarmCacheHit> acceleration_cache_lookup(const std::shared_ptr<AccelerationLayer>&,
                                                      const std::shared_ptr<ProductLayer>&,
                                                      WarmCacheKind, const WarmCacheRequest&,
                                                      std::uint64_t) {
  return std::nullopt;
}
void spawn_acceleration_write_through(std::shared_ptr<AccelerationLayer>,
                                      std::shared_ptr<ProductLayer>, WarmCacheKind,
                                      WarmCacheRequest, nlohmann::json) {}
Result<nlohmann::json, types::ClientError> memory_warm_cache_read_through(
    const MemoryWarmRead&, const WarmCachePrimary& loader) {
  return loader();
}

}  // namespace qx::tools
