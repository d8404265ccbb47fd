// A pointer to where the answer usually lives, from the service's prewarmed
// agent map of the project: its own route hint or the best-scoring entry of
// its route index, for natural-language queries only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/records/agent_map.hpp"
#include "mcp-tools/domains/search/enrichment/graph_enrichment.hpp"
#include "mcp-tools/domains/search/local_search/local_search.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::client {
class McpClient;
}

namespace qx::tools {

inline constexpr std::string_view kRouteIndexReason =
    "Matched query tokens against the prewarmed project map route index.";

// Output format "count", no results, an identifier query, fewer than two
// query terms, or no project at all.
bool project_route_skipped(std::string_view query, std::string_view output_format,
                           const std::vector<SearchResult>& results, bool has_project);

// The route a map gives for the query, or none (a map still building, a
// route whose paths are all build output, a score under the threshold).
std::optional<client::ProjectAgentMapRouteHint> choose_project_route(
    std::string_view query, const client::ProjectAgentMapResponse& map);

// "[PROJECT_MAP_ROUTE] ...", "Start with: ...", "Suggested query: ..."; the
// " (stale)" suffix only with `debug`.
std::string project_route_lines(const client::ProjectAgentMapRouteHint& route, bool debug);

// The branch: skip rules, the cached map fetch (requested project first,
// else the resolved one), the choice.
std::optional<client::ProjectAgentMapRouteHint> run_project_route(
    std::string_view query, std::string_view output_format,
    const std::vector<SearchResult>& results,
    const std::optional<types::Uuid>& requested_project_id,
    const std::optional<types::Uuid>& resolved_project_id, const client::McpClient& client);

struct GraphAndRoute {
  std::optional<std::vector<GraphContextEntry>> graph_context;
  std::optional<client::ProjectAgentMapRouteHint> project_map_route;
};

// The joined step: graph lookups under way while the route is worked out;
// returns once both have finished.
GraphAndRoute run_graph_and_project_route(std::string_view query, std::string_view output_format,
                                          const std::vector<SearchResult>& results,
                                          const std::optional<types::Uuid>& requested_project_id,
                                          const std::optional<types::Uuid>& resolved_project_id,
                                          const client::McpClient& client);

}  // namespace qx::tools
