// The memory tool's team, summary and timeline arms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/memory/team.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

struct MemoryCall;

inline constexpr std::string_view TEAM_DISCUSSIONS_INACTIVE_TEXT =
    "Team discussions require active team mode and team membership.";
inline constexpr std::string_view TEAM_TOPICS_INACTIVE_TEXT =
    "Team transcript topic signals require active team mode.";
inline constexpr std::string_view TEAM_TOPICS_QUERY_REQUIRED =
    "query is required for team_transcript_topics (metadata-only; transcript content is never "
    "shared)";

// "Summary retrieved." / "Timeline retrieved." with the service's reply.
Result<types::ToolResult, types::ClientError> memory_summary_action(
    const client::McpClient& client, const std::optional<types::Uuid>& workspace_id);
Result<types::ToolResult, types::ClientError> memory_timeline_action(
    const client::McpClient& client, const std::optional<types::Uuid>& workspace_id);

// The listing text under `label` ("team tasks", ...), the notes of what
// could not be read after it, and the listing as structured content.
types::ToolResult team_listing_reply(std::string_view label, const TeamListing& listing);

Result<types::ToolResult, types::ClientError> memory_team_discussions_action(
    const TeamViewContext& context, const std::optional<std::string>& query,
    std::optional<std::int64_t> limit, const std::optional<types::Uuid>& workspace_id,
    const std::optional<types::Uuid>& project_id);

Result<types::ToolResult, types::ClientError> memory_team_transcript_topics_action(
    const TeamViewContext& context, const std::optional<std::string>& query,
    std::optional<std::int64_t> limit);

// The dispatcher's entry for summary, timeline and the six team actions.
Result<types::ToolResult, types::ClientError> run_memory_team_action(const MemoryCall& call);

}  // namespace qx::tools
