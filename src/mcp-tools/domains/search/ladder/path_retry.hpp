// The last empty-result retry of the mode ladder: up to four path-shaped
// variants of a path-like query, one after another; the first whose results
// really name the requested file is accepted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/calls/search.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/search/query/search_mode.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

struct PathRetryOutcome {
  client::SearchResponse response;
  SearchMode mode = SearchMode::keyword;
  std::string note;
  std::optional<types::Uuid> learning_request_id;
};

// Nothing when the query is not path-like or no candidate is accepted;
// attempt errors are dropped and nothing is logged.
std::optional<PathRetryOutcome> run_path_aware_retry(const client::SearchRequest& request,
                                                     const client::McpClient& client,
                                                     std::string_view query);

// The normalized path with a backslash before each regular-expression
// special character.
std::string escape_path_for_pattern(std::string_view path);

// Whether one result names the requested file: its file_path, location or
// breadcrumb, with "/" for "\", the line suffix cut, trimmed and
// lower-cased, equals or contains the normalized path, equals the basename,
// or ends with "/" and the basename.
bool result_names_requested_file(const client::SearchResult& result,
                                 std::string_view normalized_path, std::string_view basename);

}  // namespace qx::tools
