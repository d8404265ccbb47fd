// `session_remember` (a quick note, stored through the remember endpoint in
// the resolved scope, retried once after a stale scope) and
// `session_restore_context` (the saved snapshots and transcripts of a
// session, rendered as the post-compaction restore block).
#pragma once

#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/capture/tool_inputs.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"

namespace qx::tools {

extern const ToolDeclaration SESSION_REMEMBER_TOOL;
extern const ToolDeclaration SESSION_RESTORE_CONTEXT_TOOL;

// Absent and any-case "critical" become "high"; anything else is kept.
std::string remember_importance(const OptionalText& importance);

ToolOutcome run_session_remember(const SessionRememberInput& input, const ScopeServices& services);
ToolHandle make_session_remember_tool(ScopeServices services);

ToolOutcome run_session_restore_context(const SessionRestoreContextInput& input,
                                        const client::McpClient& client);
ToolHandle make_session_restore_context_tool(client::McpClient client);

}  // namespace qx::tools
