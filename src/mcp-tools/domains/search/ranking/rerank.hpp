// Local re-ordering of the served results: exact symbol anchors first, a
// token-aware fusion of the hosted score, and demotion of hits that do not
// contain the query's words. Results are only moved, never added or removed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/search/run_state/reply_state.hpp"

namespace qx::tools {

struct SearchRun;

// The lower-cased path holds a build, vendor or docs folder marker.
bool is_artifact_or_doc_path(std::string_view file_path);

// Words of the query for the demotion pass: whole words of 2 bytes or more
// and their "-", "." and "_" parts.
std::vector<std::string> verification_tokens(std::string_view query);

// Each pass adds its stage and note when it moved anything.
void anchor_rerank(SearchReplyState& state, std::string_view query, bool compact);
void fusion_rerank(SearchReplyState& state, std::string_view query, SearchMode mode, bool compact);
void token_demotion(SearchReplyState& state, std::string_view query, SearchMode mode, bool compact);

void rerank_served_results(SearchReplyState& state, std::string_view query, SearchMode mode);

void rerank_served_results(SearchRun& run);

}  // namespace qx::tools
