// The team views of the memory tool: items gathered from the first ten of
// the caller's workspaces, the team's discussions and the metadata-only
// topic signals of its transcripts. All of them need team scope.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/calls/team.hpp"
#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

inline constexpr std::int64_t TEAM_WORKSPACE_PAGE_SIZE = 100;
inline constexpr std::size_t TEAM_WORKSPACES_ASKED = 10;

inline constexpr std::string_view TEAM_SCOPE_REQUIRED_MESSAGE =
    "Team features require an active team execution mode and team membership.";

// A source the listing could not read: "workspaces" for the workspace page,
// else the workspace id. Without this a failure would read as "nothing
// found".
struct TeamListingDegradation {
  std::string source;
  std::string detail;
};

struct TeamListing {
  bool team_scope = false;
  types::JsonValue items;  // an array, newest first
  std::uint64_t total = 0;
  std::uint64_t workspaces_searched = 0;
  std::vector<TeamListingDegradation> degraded;
};

// In team scope {degraded (only when not empty), items, total,
// workspaces_searched}; outside it {items: [], message}.
nlohmann::json team_listing_to_value(const TeamListing& listing);

// What the team views use of the tool's shared context.
struct TeamViewContext {
  const client::McpClient& client;
  const session::SessionManager& sessions;
};

// One workspace's listing request.
using TeamWorkspaceListing =
    std::function<Result<types::JsonValue, types::ClientError>(const types::Uuid& workspace_id)>;

// The one algorithm of the four listings: the scope check, one page of 100
// workspaces, the first ten asked one after another, object items tagged
// with `workspace_name`, a stable newest-first sort on `updated_at`, else
// `created_at`. Never fails; what could not be read goes to `degraded`.
TeamListing gather_team_listing(const TeamViewContext& context,
                                const TeamWorkspaceListing& list_one);

// Sort key of a gathered item: its `updated_at` when present, else its
// `created_at`; the text when a string, else empty.
std::string team_item_sort_key(const nlohmann::json& item);

struct TeamTodoFilter {
  std::optional<std::string> query;
  std::optional<std::int64_t> limit;
  std::optional<std::string> todo_priority;
  std::optional<std::string> todo_status;
  std::optional<std::string> created_after;
  std::optional<std::string> created_before;
  std::optional<std::string> updated_after;
  std::optional<std::string> updated_before;
  std::optional<std::string> due_after;
  std::optional<std::string> due_before;
  std::optional<std::string> completed_after;
  std::optional<std::string> completed_before;
};

TeamListing list_team_tasks(const TeamViewContext& context, std::optional<std::int64_t> limit,
                            const std::optional<std::string>& task_status);
TeamListing list_team_todos(const TeamViewContext& context, const TeamTodoFilter& filter);
TeamListing list_team_diagrams(const TeamViewContext& context, std::optional<std::int64_t> limit);
TeamListing list_team_docs(const TeamViewContext& context, std::optional<std::int64_t> limit,
                           const std::optional<std::string>& doc_type);

// One object per discussion, its members written only when present (`title`
// always).
nlohmann::json team_discussions_to_json(std::span<const client::DiscussionSummary> discussions);
// One object per signal: topic, confidence (null when not finite),
// last_discussed_at, participant_count, owner_user_id when present, and
// content_shared.
nlohmann::json team_topics_to_json(std::span<const client::TranscriptTopicSignal> topics);

}  // namespace qx::tools
