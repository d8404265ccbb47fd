// Team calls: the team's priority items and the topics of its session
// transcripts (metadata only; transcript content never comes back).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

struct TeamPriorityItem {
  std::string kind;
  std::string title;  // "untitled" when the service gave none usable
  std::optional<std::string> priority;
  std::optional<std::string> status;
  std::optional<std::string> id;
  std::optional<std::string> due_at;
  std::optional<std::string> workspace_name;

  friend bool operator==(const TeamPriorityItem&, const TeamPriorityItem&) = default;
};

struct TranscriptTopicSignal {
  std::string topic;  // never empty
  std::optional<double> confidence;
  std::optional<std::int64_t> participant_count;
  std::optional<std::string> last_discussed_at;
  std::optional<std::string> owner_user_id;
  bool content_shared = false;

  friend bool operator==(const TranscriptTopicSignal&, const TranscriptTopicSignal&) = default;
};

// One discussion of the team as the discussion calls read it.
struct DiscussionSummary {
  std::optional<std::string> id;
  std::string title;  // "untitled" when the element has no string title
  std::optional<std::string> summary;
  std::optional<std::string> status;
  std::optional<std::string> project_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  friend bool operator==(const DiscussionSummary&, const DiscussionSummary&) = default;
};

// The elements of `items` when the reply object has that member (none unless
// it is an array), else of `discussions`; one record per element, none
// skipped.
std::vector<DiscussionSummary> discussion_summaries_from_value(const nlohmann::json& reply);

// Elements that cannot be read are skipped; order is kept.
std::vector<TeamPriorityItem> team_priority_items(const nlohmann::json& elements);
std::vector<TranscriptTopicSignal> transcript_topic_signals(const nlohmann::json& elements);

// 10 when none is given, else clamped to 1..50.
std::int64_t team_priority_limit(std::optional<std::int64_t> limit);
// GET /team/priority?limit={n}. The list comes from `items`, else
// `priorities`; 404 and 501 read as an empty list.
Result<std::vector<TeamPriorityItem>, types::ClientError> fetch_team_priorities(
    const McpClient& client, std::optional<std::int64_t> limit = std::nullopt);

// 8 when none is given, else clamped to 1..25.
std::int64_t transcript_topic_limit(std::optional<std::int64_t> limit);
// POST /team/transcript-topics/search with {limit, query}; the query goes
// out untrimmed. 404 and 501 read as an empty list.
Result<std::vector<TranscriptTopicSignal>, types::ClientError> search_team_transcript_topics(
    const McpClient& client, std::string_view query, std::optional<std::int64_t> limit);

}  // namespace qx::client
