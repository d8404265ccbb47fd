// The memory tool's seven event actions: create_event, get_event,
// update_event, delete_event, distill_event, list_events, import_batch.
#pragma once

#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/tool.hpp"

namespace qx::tools {

struct MemoryCall;

// Runs the event action that `call.action_key` names; input checks refuse
// before any request.
Result<types::ToolResult, types::ClientError> run_memory_event_action(const MemoryCall& call);

}  // namespace qx::tools
