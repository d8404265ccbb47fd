// The `session_capture` tool: one event of the agent's session stored as a
// memory event in the scope the resolver settles, retried once after a
// stale scope. The `session` tool's capture action calls it directly.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/capture/tool_inputs.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"

namespace qx::tools {

extern const ToolDeclaration SESSION_CAPTURE_TOOL;

// The 180-byte refusal of event_type "plan".
extern const std::string_view CAPTURE_PLAN_REFUSAL;

// Sets "operation_status" {operation, "completed"} and then
// "user_visibility_hint" {announce_now, note} on an object reply; anything
// else stays as it is. Shared by the session area's write tools.
void mark_write_completed(nlohmann::json& reply, std::string_view operation,
                          std::string announce_now, std::string_view note);

ToolOutcome run_session_capture(const SessionCaptureInput& input, const ScopeServices& services);

ToolHandle make_session_capture_tool(ScopeServices services);

}  // namespace qx::tools
