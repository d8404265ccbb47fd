// The session area's read tools that need no scope resolution: the
// decision trace, the smart search and the workspace summary. Each holds
// only the client; ids that do not read as UUIDs count as absent.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/capture/tool_inputs.hpp"

namespace qx::tools {

extern const ToolDeclaration SESSION_DECISION_TRACE_TOOL;
extern const ToolDeclaration SESSION_SMART_SEARCH_TOOL;
extern const ToolDeclaration SESSION_SUMMARY_TOOL;

// The trimmed top-level "answer", else that of "data" when there is no
// top-level one; none when it is no string or blank.
std::optional<std::string> extract_trace_answer(const nlohmann::json& reply);
// "decisions" at the top, else inside "data", else the one "decision".
std::vector<nlohmann::json> extract_trace_decisions(const nlohmann::json& reply);

ToolOutcome run_session_decision_trace(const SessionDecisionTraceInput& input,
                                       const client::McpClient& client);
ToolOutcome run_session_smart_search(const SessionSmartSearchInput& input,
                                     const client::McpClient& client);
ToolOutcome run_session_summary(const SessionSummaryInput& input, const client::McpClient& client);

ToolHandle make_session_decision_trace_tool(client::McpClient client);
ToolHandle make_session_smart_search_tool(client::McpClient client);
ToolHandle make_session_summary_tool(client::McpClient client);

}  // namespace qx::tools
