// The memory tool's arms for diagrams, documents and roadmaps:
// create_diagram, get_diagram, update_diagram, delete_diagram,
// list_diagrams, create_doc, get_doc, update_doc, delete_doc, list_docs and
// create_roadmap.
#pragma once

#include "mcp-types/client_error.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

struct MemoryCall;
struct ScopeRecoveryOps;

Result<types::ToolResult, types::ClientError> run_memory_doc_action(const MemoryCall& call);
// The same with the creates' scope resolver given.
Result<types::ToolResult, types::ClientError> run_memory_doc_action(const MemoryCall& call,
                                                                    const ScopeRecoveryOps& ops);

}  // namespace qx::tools
