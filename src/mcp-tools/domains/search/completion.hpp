// The last step of a search that reaches the reply: the request log, the
// metrics, the cut to the wire byte limit, the search cache store and the
// final result fitted to the wire budget.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "mcp-tools/domains/search/run_state/reply_state.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {

struct SearchRun;

struct SearchMetricsSample {
  SearchMode requested_mode = SearchMode::hybrid;
  SearchMode executed_mode = SearchMode::hybrid;
  bool no_hits = false;
  std::size_t fallback_depth = 0;
  std::optional<std::int64_t> query_time_ms;
  std::size_t local_enrichment_count = 0;
  std::size_t token_demotions = 0;
  bool rewrite_recovery = false;
};
void record_search_metrics(const SearchMetricsSample& sample);

// Inserts "code_rerank_learning_request_id" into an object.
void set_code_rerank_learning_request_id(nlohmann::json& structured,
                                         const std::optional<types::Uuid>& id);

types::ToolResult complete_search(SearchRun& run);

}  // namespace qx::tools
