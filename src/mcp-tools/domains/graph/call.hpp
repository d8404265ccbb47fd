// One call of the `graph` tool after the dispatcher's checks: what an
// action receives, and the steps
// the non-delegated actions share (project fallback, warm-cache
// read-through and its reply members).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/graph/checks.hpp"
#include "mcp-tools/domains/graph/input.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-tools/tool.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// Read-only for the actions. The UUIDs are the ones the dispatcher's
// checks parsed; an action that needs one has it.
struct GraphCall {
  const GraphToolHandles& handles;
  const GraphInput& input;
  const ResolvedScope& scope;
  ToolContext& context;
  std::optional<types::Uuid> node_id{};
  std::optional<types::Uuid> source_node_id{};
  std::optional<types::Uuid> target_node_id{};
};

// With a workspace in scope: the lookup under
// "{workspace}:{project or no_project}:graph_{kind}:{key_part}", on a miss
// the primary and, after its success, the background write of what
// `normalise` left of its reply. Without one: the primary alone. The
// primary's error comes back unchanged and is never cached.
Result<GraphWarmReply, types::ClientError> graph_warm_read_through(
    const GraphCall& call, std::string_view kind, std::string_view key_part,
    const std::function<GraphReply()>& primary,
    const std::function<void(nlohmann::json&)>& normalise = {});

// "served_from", "cache_hit" and, on a hit of known age, "cache_age_ms" on
// an object reply; anything else is left as it is.
void add_graph_cache_members(GraphWarmReply& warm);

// "[WARM_CACHE] graph_{kind} served from regional cache (age {}ms)\n", the
// age 0 when unknown; empty on a miss.
std::string graph_warm_cache_line(const GraphWarmReply& warm, std::string_view kind);

// A member holding an integer within the signed 64-bit range; none for a
// missing member, another type, a fraction or a larger number.
std::optional<std::int64_t> graph_i64_member(const nlohmann::json& reply, std::string_view name);

// ---- the actions, by family ----

// Structural and knowledge queries.
ToolOutcome run_graph_call_path(const GraphCall& call);
ToolOutcome run_graph_path(const GraphCall& call);
ToolOutcome run_graph_decisions(const GraphCall& call);
ToolOutcome run_graph_contradictions(const GraphCall& call);
ToolOutcome run_graph_code_drift(const GraphCall& call);
ToolOutcome run_graph_usages(const GraphCall& call);
// Code Health.
ToolOutcome run_graph_circular_dependencies(const GraphCall& call);
ToolOutcome run_graph_unused_code(const GraphCall& call);
ToolOutcome run_graph_complexity_metrics(const GraphCall& call);
ToolOutcome run_graph_quality_trends(const GraphCall& call);
ToolOutcome run_graph_quality_history(const GraphCall& call);
ToolOutcome run_graph_quality_freshness(const GraphCall& call);
ToolOutcome run_graph_quality_snapshot(const GraphCall& call);
// Ingest and outbox.
ToolOutcome run_graph_ingest(const GraphCall& call);
ToolOutcome run_graph_outbox_status(const GraphCall& call);
ToolOutcome run_graph_outbox_canary(const GraphCall& call);

}  // namespace qx::tools
