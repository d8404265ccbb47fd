// The pre-tool-use hook: before an agent runs any tool, decide whether the
// call runs as it is, runs with a text for the agent, or is refused. The
// rules are tried in a fixed order and the first verdict ends the run;
// rules that only observe let it go on. The verdict goes out in the
// editor's own answer shape.
#pragma once

#include <string>

#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/pre_tool_gates.hpp"
#include "mcp-server/hook_handlers/tool_call.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// The hook of the event "pre-tool-use": one verdict printed.
Result<void, std::string> handle_pre_tool_use();

// Steps after the call record is complete, up to the verdict. Observations
// are gathered in `observations` for the caller to send.
HookVerdict decide_pre_tool_use(const PreToolUseCall& call, PreToolObservations& observations);

// Sends each observation with the run's model and session where it names
// none; best effort.
void record_pre_tool_observations(const PreToolUseCall& call, PreToolObservations observations);

// A mutating call that is not refused stamps its folder's prompt state;
// then the verdict is printed.
Result<void, std::string> emit_verdict_and_touch_prompt_state(const PreToolUseCall& call,
                                                              HookVerdict verdict);

}  // namespace qx::server::hooks
