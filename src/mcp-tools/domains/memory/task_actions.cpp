#include "mcp-tools/domains/memory/task_actions.hpp"

namespace qx::tools {

Result<types::ToolResult, types::ClientError> run_memory_task_action(const MemoryCall&) {
  return qx::err(types::ClientError::Validation{"not built yet"});
}
Result<types::ToolResult, types::ClientError> run_memory_todo_action(const MemoryCall&) {
  return qx::err(types::ClientError::Validation{"not built yet"});
}

}  // namespace qx::tools
