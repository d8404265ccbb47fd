// The `memory_search` tool: a direct name for the memory search.
#pragma once

#include <memory>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/memory/search.hpp"

namespace qx::tools {

extern const ToolDeclaration MEMORY_SEARCH_TOOL;

// Hands its arguments, untouched, to the memory search.
struct MemorySearchTool {
  client::McpClient client;
  MemorySearchServices services;
  ToolOutcome operator()(const types::JsonValue& arguments, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_memory_search_tool(client::McpClient client,
                                                   MemorySearchServices services = {});

}  // namespace qx::tools
