// The second half of the follow-up searches: each local task is awaited for
// at most its wait and merged into the served results, and an empty prose
// search is retried in up to two other modes. All of it is best effort: a
// task that fails or is late, or a failed attempt, changes nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/search/enrichment/enrichment_state.hpp"
#include "mcp-tools/domains/search/query/search_mode.hpp"
#include "mcp-tools/domains/search/run_state/reply_state.hpp"
#include "mcp-tools/domains/search/scope_chain/scope_chain.hpp"

namespace qx::tools {

struct SearchRun;

// The enrichment join, the compact-rows note, then the identifier join.
void join_local_enrichment(SearchReplyState& reply, SearchEnrichmentState& enrichment,
                           const std::optional<std::vector<std::string>>& file_types,
                           std::chrono::milliseconds wait = kLocalSearchWait);

void join_last_resort_search(SearchReplyState& reply, SearchEnrichmentState& enrichment,
                             std::chrono::milliseconds wait = kLocalSearchWait);

// Only for an empty, prose, in-scope search with a base request.
void escalate_empty_search(SearchReplyState& reply, SearchMode requested,
                           const AttemptRunner& attempt);

}  // namespace qx::tools
