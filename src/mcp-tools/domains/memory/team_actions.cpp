#include "mcp-tools/domains/memory/team_actions.hpp"

namespace qx::tools {

Result<types::ToolResult, types::ClientError> memory_summary_action(
    const client::McpClient&, const std::optional<types::Uuid>&) {
  return qx::err(types::ClientError(types::ClientError::Validation{"not built yet"}));
}
Result<types::ToolResult, types::ClientError> memory_timeline_action(
    const client::McpClient&, const std::optional<types::Uuid>&) {
  return qx::err(types::ClientError(types::ClientError::Validation{"not built yet"}));
}
types::ToolResult team_listing_reply(std::string_view, const TeamListing&) { return {}; }
Result<types::ToolResult, types::ClientError> memory_team_discussions_action(
    const TeamViewContext&, const std::optional<std::string>&, std::optional<std::int64_t>,
    const std::optional<types::Uuid>&, const std::optional<types::Uuid>&) {
  return qx::err(types::ClientError(types::ClientError::Validation{"not built yet"}));
}
Result<types::ToolResult, types::ClientError> memory_team_transcript_topics_action(
    const TeamViewContext&, const std::optional<std::string>&, std::optional<std::int64_t>) {
  return qx::err(types::ClientError(types::ClientError::Validation{"not built yet"}));
}
Result<types::ToolResult, types::ClientError> run_memory_team_action(const MemoryCall&) {
  return qx::err(types::ClientError(types::ClientError::Validation{"not built yet"}));
}

}  // namespace qx::tools
