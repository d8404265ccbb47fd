#include "mcp-tools/domains/memory/event_actions.hpp"

namespace qx::tools {

Result<types::ToolResult, types::ClientError> run_memory_event_action(const MemoryCall& call) {
  (void)call;
  return qx::err(types::ClientError::Validation{"memory event actions are not built yet"});
}

}  // namespace qx::tools
