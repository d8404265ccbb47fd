// `session_compress`: a stretch of chat history stored as memory events by
// the client's keyword heuristic, answered with the counts it extracted.
// Holds only the client; ids that do not read as UUIDs count as absent.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/capture/tool_inputs.hpp"

namespace qx::tools {

extern const ToolDeclaration SESSION_COMPRESS_TOOL;

// The reply text of a compression report: the created count, then the five
// category counts when the report has "extracted".
std::string compression_report_text(const nlohmann::json& report);

ToolOutcome run_session_compress(const SessionCompressInput& input,
                                 const client::McpClient& client);

ToolHandle make_session_compress_tool(client::McpClient client);

}  // namespace qx::tools
