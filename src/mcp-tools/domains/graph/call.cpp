#include "mcp-tools/domains/graph/call.hpp"

#include <utility>

#include "mcp-tools/domains/graph/graph_dependencies.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"

namespace qx::tools {
namespace {

// What the lookup is measured against; the tiers keep their own 50 ms.
constexpr std::uint64_t kGraphSubgraphBaselineMs = 100;

}  // namespace

Result<GraphWarmReply, types::ClientError> graph_warm_read_through(
    const GraphCall& call, std::string_view kind, std::string_view key_part,
    const std::function<GraphReply()>& primary,
    const std::function<void(nlohmann::json&)>& normalise) {
  std::optional<WarmCacheRequest> warm;
  if (call.scope.workspace_id) {
    warm = WarmCacheRequest{
        graph_action_cache_key(*call.scope.workspace_id, call.scope.project_id, kind, key_part),
        user_scope_key_or_default(), *call.scope.workspace_id, call.scope.project_id};
  }
  return graph_read_through(call.handles, WarmCacheKind::SubgraphSnapshot, std::move(warm),
                            kGraphSubgraphBaselineMs, primary, normalise);
}

void add_graph_cache_members(GraphWarmReply& warm) {
  if (!warm.reply.is_object()) return;
  warm.reply["served_from"] = warm.hit ? "regional_warm_cache" : "primary_server";
  warm.reply["cache_hit"] = warm.hit;
  if (warm.hit && warm.age_ms) warm.reply["cache_age_ms"] = *warm.age_ms;
}

std::string graph_warm_cache_line(const GraphWarmReply& warm, std::string_view kind) {
  if (!warm.hit) return {};
  return warm_cache_marker_line("graph_" + std::string(kind), warm.age_ms);
}

std::optional<std::int64_t> graph_i64_member(const nlohmann::json& reply, std::string_view name) {
  if (!reply.is_object()) return std::nullopt;
  const auto it = reply.find(name);
  if (it == reply.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return it->get<std::int64_t>();
}

}  // namespace qx::tools
