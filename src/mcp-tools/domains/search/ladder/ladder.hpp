// The search mode ladder: one requested mode turned into a sequence of
// hosted attempts, with substitutions, the hybrid fast fallback, the strict
// symbol pass, low-confidence and empty-result retries and the path-aware
// retry, each adopted step explained in one sentence of the note.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mcp-client/calls/search.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/search/query/search_mode.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

struct SearchLadderOutcome {
  client::SearchResponse response;  // of the kept attempt
  SearchMode executed_mode = SearchMode::hybrid;
  // Substitution and retry sentences joined by single spaces, in order.
  std::optional<std::string> note;
  std::optional<types::Uuid> learning_request_id;
};

struct SearchLadderOptions {
  // How long the hybrid attempt may take before semantic search replaces it.
  std::chrono::milliseconds hybrid_fast_fallback{12000};
  // Set when the caller stops waiting: the transfer in flight is aborted
  // and no further attempt is made.
  std::stop_token stop{};
};

// Fails only in the primary step, with the error of the last attempt made
// there; later retries that fail are dropped. Attempts run one at a time.
// `allow_auto_fallback`: the mode was chosen automatically, no continuation
// cursor was given and the query is neither a code identifier nor
// identifier-style. This is the per-candidate attempt of the scope chain.
Result<SearchLadderOutcome, types::ClientError> run_search_mode_ladder(
    const client::SearchRequest& request, const client::McpClient& client, std::string_view query,
    SearchMode mode, bool allow_auto_fallback, const SearchLadderOptions& options = {});

// A deep copy of every field.
client::SearchRequest clone_search_request(const client::SearchRequest& request);

}  // namespace qx::tools
