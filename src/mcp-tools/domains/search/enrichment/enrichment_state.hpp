// The local tasks one search launched and what the enrichments add to it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mcp-client/records/agent_map.hpp"
#include "mcp-tools/domains/search/enrichment/docs_fallback.hpp"
#include "mcp-tools/domains/search/enrichment/graph_enrichment.hpp"
#include "mcp-tools/domains/search/enrichment/skill_intent.hpp"
#include "mcp-tools/domains/search/local_search/local_search.hpp"
#include "mcp-tools/domains/search/local_search/overlay.hpp"

namespace qx::tools {

struct SearchEnrichmentState {
  // Started beside the hosted search for an identifier query.
  LocalSearchTask identifier_task;
  // Started after the hosted results for files the index does not hold yet.
  LocalSearchTask enrichment_task;
  // Started when every hosted search came back empty.
  LocalSearchTask last_resort_task;

  // The first scan failure of any joined local task.
  std::optional<LocalEnrichmentFailure> local_enrichment_failure;
  // Rows merged by the enrichment and identifier joins.
  std::uint64_t local_enrichment_count = 0;
  // Rows of the enrichment join alone.
  std::uint64_t local_rows_this_scan = 0;

  SkillEnrichment skills;
  std::optional<std::vector<GraphContextEntry>> graph_context;
  std::optional<client::ProjectAgentMapRouteHint> project_map_route;
  std::optional<MemoryDocsRecord> memory_docs;
};

}  // namespace qx::tools
