// Word tests on the agent's query: memory or documents rather than code,
// code intent, team-wide scope, code-symbol syntax, build output, and the
// choice to run the local file search.
#pragma once

#include <string_view>

#include "mcp-tools/domains/search/query/search_mode.hpp"

namespace qx::tools {

// Past sessions, decisions, lessons, runbooks ..., or documents when the
// query is not about code.
bool query_requests_memory_context(std::string_view query);
bool query_has_code_intent(std::string_view query);
// The caller lower-cases (Unicode) and trims first.
bool query_mentions_cross_project(std::string_view query);
// A code symbol written with code punctuation ("Foo::bar", "obj->getValue").
bool is_identifier_style_query(std::string_view query);
bool query_mentions_build_artifacts(std::string_view query);

// What the search flow knows when it decides on the local file search.
struct LocalSearchSignals {
  bool no_results = false;    // the search returned nothing
  bool detail_query = false;  // compact rows came back for a detail-oriented query
  bool disabled = false;      // local search is off for this call
  bool require_empty = false;
};
// `mode` is the mode that answered the search.
bool wants_local_file_search(SearchMode mode, std::string_view query,
                             const LocalSearchSignals& signals);

}  // namespace qx::tools
