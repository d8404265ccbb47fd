#include "mcp-tools/domains/memory/doc_actions.hpp"

namespace qx::tools {

Result<types::ToolResult, types::ClientError> run_memory_doc_action(const MemoryCall&) {
  return qx::err(types::ClientError::Validation{"not built yet"});
}

}  // namespace qx::tools
