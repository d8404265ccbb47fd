// The `memory` tool: its declaration (definition, facts, the schema
// generated from MemoryInput) and the object the registry holds.
#pragma once

#include <memory>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/memory/dispatch.hpp"

namespace qx::tools {

extern const ToolDeclaration MEMORY_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& memory_tool_definition();

// A fresh value on each call.
nlohmann::json memory_tool_input_schema();

// The handler: one dispatcher run per call, on the calling thread.
struct MemoryTool {
  MemoryToolHandles handles;
  ToolOutcome operator()(const MemoryInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_memory_tool(MemoryToolHandles handles);

}  // namespace qx::tools
