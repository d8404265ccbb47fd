// Who uses the top hits and what they depend on, from the service's code
// graph, within a hard 250 ms budget so a slow graph never slows a search.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/search/local_search/local_search.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::client {
class McpClient;
}

namespace qx::tools {

inline constexpr std::chrono::milliseconds kGraphEnrichmentBudget{250};
inline constexpr std::size_t kGraphTargetLimit = 4;

// `kind` is "component" (a file stem starting with an upper-case letter)
// or "module" (a result path); any other word is never looked up.
struct GraphTarget {
  std::string name;
  std::string kind;

  friend bool operator==(const GraphTarget&, const GraphTarget&) = default;
};

// One line of the graph block: "{label} (deps)" with the paths a module
// depends on, or a component's name with the paths that use it; each path
// already in backticks, one to five of them.
struct GraphContextEntry {
  std::string label;
  std::vector<std::string> related;

  friend bool operator==(const GraphContextEntry&, const GraphContextEntry&) = default;
};

// The lookup of one target: POST /graph/dependencies for a module,
// /graph/usages for a component. Never fails: nothing on any error or when
// the reply lists no usable path. `timeout` bounds the request.
std::optional<GraphContextEntry> enrich_results_with_graph(
    const GraphTarget& target, const std::optional<types::Uuid>& project_id, const client::McpClient& client,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// The entry a reply gives for a target; nothing when it shows no path.
std::optional<GraphContextEntry> graph_entry_from_reply(const GraphTarget& target, const nlohmann::json& reply);

// Up to three result paths in rank order, at most four targets.
std::vector<GraphTarget> select_graph_targets(const std::vector<SearchResult>& results);

// Output format "count", no results, or an identifier query.
bool graph_enrichment_skipped(std::string_view query, std::string_view output_format,
                              const std::vector<SearchResult>& results);

// The lookups under way, started together; their budget counts from the
// start of the branch.
struct GraphEnrichmentBranch {
  types::Deadline deadline = types::Deadline::never();
  std::chrono::milliseconds budget = kGraphEnrichmentBudget;
  std::vector<types::Task<std::optional<GraphContextEntry>>> lookups;
  bool skipped = true;
};

GraphEnrichmentBranch start_graph_enrichment(std::string_view query, std::string_view output_format,
                                             const std::vector<SearchResult>& results,
                                             const std::optional<types::Uuid>& project_id,
                                             const client::McpClient& client,
                                             std::chrono::milliseconds budget = kGraphEnrichmentBudget);

// Nothing when skipped, when the budget ran out (the late lookups are left
// to end on their own; a debug event says so) or when no lookup gave an
// entry; else the entries in target order.
std::optional<std::vector<GraphContextEntry>> finish_graph_enrichment(GraphEnrichmentBranch& branch);

// Both halves at once.
std::optional<std::vector<GraphContextEntry>> run_graph_enrichment(
    std::string_view query, std::string_view output_format, const std::vector<SearchResult>& results,
    const std::optional<types::Uuid>& project_id, const client::McpClient& client,
    std::chrono::milliseconds budget = kGraphEnrichmentBudget);

}  // namespace qx::tools
