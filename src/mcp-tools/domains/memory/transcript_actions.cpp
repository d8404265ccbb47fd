#include "mcp-tools/domains/memory/transcript_actions.hpp"

namespace qx::tools {

Result<types::ToolResult, types::ClientError> memory_list_transcripts_action(
    const TranscriptServices&, const TranscriptArgs&) {
  return qx::err(types::ClientError(types::ClientError::Validation{"not built yet"}));
}
Result<types::ToolResult, types::ClientError> memory_get_transcript_action(
    const TranscriptServices&, const TranscriptArgs&) {
  return qx::err(types::ClientError(types::ClientError::Validation{"not built yet"}));
}
Result<types::ToolResult, types::ClientError> memory_delete_transcript_action(
    const TranscriptServices&, const TranscriptArgs&) {
  return qx::err(types::ClientError(types::ClientError::Validation{"not built yet"}));
}
Result<types::ToolResult, types::ClientError> memory_search_transcripts_action(
    const TranscriptServices&, const TranscriptArgs&) {
  return qx::err(types::ClientError(types::ClientError::Validation{"not built yet"}));
}
Result<types::ToolResult, types::ClientError> run_memory_transcript_action(const MemoryCall&) {
  return qx::err(types::ClientError(types::ClientError::Validation{"not built yet"}));
}

}  // namespace qx::tools
