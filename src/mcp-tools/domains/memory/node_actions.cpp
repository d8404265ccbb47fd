#include "mcp-tools/domains/memory/node_actions.hpp"

namespace qx::tools {

Result<types::ToolResult, types::ClientError> run_memory_node_action(const MemoryCall&) {
  return qx::err(types::ClientError::Tool{"node actions are not built yet"});
}

}  // namespace qx::tools
