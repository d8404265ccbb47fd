// The calls of this system's own tools that pre-tool-use messages propose,
// the fixed reminders that go with some own-tool calls, and the reminder of
// unread prior work before a search-like call. Pure text builders; the
// editor's dialect decides whether tool names carry the server prefix.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/hook_handlers/dialects.hpp"

namespace qx::session {
struct GroundingSummary;
}

namespace qx::server::hooks {

// {session}(action="capture_plan", …, create_tasks=true)
std::string capture_plan_call_text(EditorHookDialect dialect);
// {memory}(action="create_task", …, task_status="pending")
std::string create_task_call_text(EditorHookDialect dialect);

// The call that shows whether a slow own write finished; `tool` is the
// normalised own tool name, `action` trimmed and lower-cased.
std::optional<std::string> own_write_followup_hint(EditorHookDialect dialect, std::string_view tool,
                                                   std::string_view action);

// The fixed reminder for skill, session-plan and entity calls.
std::optional<std::string> own_tool_reminder(EditorHookDialect dialect, std::string_view tool,
                                             std::string_view action,
                                             const nlohmann::json& tool_input);

// Turns a plain allow into a pass carrying the reminder of unread grounding
// hits; every other verdict, and a summary without hits, pass through.
HookVerdict add_grounding_nudge(HookVerdict verdict, const session::GroundingSummary* summary,
                                std::string_view session_tool);

}  // namespace qx::server::hooks
