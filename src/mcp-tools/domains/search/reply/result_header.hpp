// The header line of a search with hits, and the line that says the hits
// came from server-side rewrites of the query.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mcp-tools/domains/search/run_state/reply_state.hpp"

namespace qx::tools {

struct SearchRun;

std::string result_header(std::uint64_t total, std::string_view query, SearchMode mode,
                          const client::SearchResponse& response);

void append_result_header(SearchRun& run);

}  // namespace qx::tools
