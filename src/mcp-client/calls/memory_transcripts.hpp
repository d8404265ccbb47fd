// Saved session transcripts (fetch, delete, search, list) and the team's
// discussions (search, list). Nothing here caches; replies of the transcript
// calls pass through unread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/calls/team.hpp"
#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// Filters of the transcript listing; the texts are sent percent-encoded.
struct TranscriptListFilter {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> session_id;
  std::optional<std::string> client_name;
  std::optional<std::string> started_after;
  std::optional<std::string> started_before;
  std::optional<std::int64_t> limit;  // sent unclamped
};

// GET /transcripts/{id}.
Result<types::JsonValue, types::ClientError> client_get_transcript(const McpClient& client,
                                                                   const types::Uuid& id);
// DELETE /transcripts/{id}, no body.
Result<types::JsonValue, types::ClientError> client_delete_transcript(const McpClient& client,
                                                                      const types::Uuid& id);

// POST /transcripts/search {limit, project_id, query, workspace_id}: every
// member written, null when unknown. Workspace and project each fall back to
// the configured default on their own.
Result<types::JsonValue, types::ClientError> client_search_transcripts(
    const McpClient& client, std::string_view query, std::optional<std::int64_t> limit,
    const std::optional<types::Uuid>& workspace_id, const std::optional<types::Uuid>& project_id);

// GET /transcripts?workspace_id&project_id&session_id&client_name&
// started_after&started_before&limit, each only when known; workspace and
// project fall back to the configured defaults as for the search.
Result<types::JsonValue, types::ClientError> client_list_transcripts(const McpClient& client,
                                                                     TranscriptListFilter filter);

// 20 when none is given, else clamped to 1..100.
std::int64_t discussion_limit(std::optional<std::int64_t> limit);

// POST /discussions/search {limit, query}. 404 and 501 read as an empty list.
Result<std::vector<DiscussionSummary>, types::ClientError> client_search_discussions(
    const McpClient& client, std::string_view query, std::optional<std::int64_t> limit);

// GET /discussions?limit=&workspace_id=&project_id=, the ids only when
// given (the configuration is never read). 404 and 501 read as empty.
Result<std::vector<DiscussionSummary>, types::ClientError> client_list_discussions(
    const McpClient& client, const std::optional<types::Uuid>& workspace_id,
    const std::optional<types::Uuid>& project_id, std::optional<std::int64_t> limit);

}  // namespace qx::client
