// One hosted search for one mode: the request posted to the mode's endpoint
// with a fresh learning request id when the caller opted in. (The echo of
// that id into a reply is the completion's
// `set_code_rerank_learning_request_id`; the scope candidate list is the
// scope chain's `ScopeCandidates`.)
#pragma once

#include <optional>

#include "mcp-client/calls/search.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/search/query/search_mode.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

struct DirectSearchAttempt {
  Result<client::SearchResponse, types::ClientError> reply;
  // The learning request id sent with the attempt; none when none was drawn.
  std::optional<types::Uuid> learning_request_id;
};

// Hybrid goes through the client's general search call; semantic, keyword,
// pattern, exhaustive, refactor, team and crawl post to /search/{word}
// through the client's search cache; guided, fuzzy and vector are refused
// with Validation "{word} is not a direct API search attempt mode" and send
// nothing. A reply listing only paths gets one result per path.
DirectSearchAttempt attempt_direct_api_search(const client::McpClient& client,
                                              client::SearchRequest request, SearchMode mode);

// Fills `results` from `paths` (id, file_path and location set to the path)
// when the reply carries paths but no results.
void search_results_from_paths(client::SearchResponse& response);

}  // namespace qx::tools
