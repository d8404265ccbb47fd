// The memory tool's transcript arms: list_transcripts, get_transcript,
// search_transcripts, delete_transcript and search_archive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

struct MemoryCall;
class AccelerationLayer;
class ProductLayer;

inline constexpr std::string_view TRANSCRIPTS_CACHED_NOTICE =
    "[TRANSCRIPTS_CACHED] Same transcripts search as the previous identical call (<30s ago); "
    "returning cached result. Change query/limit to refresh.\n\n";

// What the transcript arms use of the call's shared handles.
struct TranscriptServices {
  const client::McpClient& client;
  std::shared_ptr<ProductLayer> product;  // null reads as the disabled layer
  std::shared_ptr<AccelerationLayer> acceleration;
  // The caller's user-scope key: the cache partition and the fuzzy provider's
  // caller.
  std::optional<std::string> user_scope;
  // The grounding clean-up after a single read; may be empty.
  std::function<void()> acknowledge_read;
};

// The input fields these arms read, with the call's effective scope.
struct TranscriptArgs {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> transcript_id;
  std::optional<std::string> query;
  std::optional<std::string> scope;
  std::optional<std::string> session_id;
  std::optional<std::string> client_name;
  std::optional<std::string> started_after;
  std::optional<std::string> started_before;
  std::optional<std::int64_t> limit;
};

Result<types::ToolResult, types::ClientError> memory_list_transcripts_action(
    const TranscriptServices& services, const TranscriptArgs& args);
Result<types::ToolResult, types::ClientError> memory_get_transcript_action(
    const TranscriptServices& services, const TranscriptArgs& args);
Result<types::ToolResult, types::ClientError> memory_delete_transcript_action(
    const TranscriptServices& services, const TranscriptArgs& args);
Result<types::ToolResult, types::ClientError> memory_search_transcripts_action(
    const TranscriptServices& services, const TranscriptArgs& args);

// The dispatcher's entry for the five transcript actions.
Result<types::ToolResult, types::ClientError> run_memory_transcript_action(const MemoryCall& call);

}  // namespace qx::tools
