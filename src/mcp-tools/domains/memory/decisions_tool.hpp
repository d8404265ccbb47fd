// The `memory_decisions` tool: the workspace's decisions as a numbered list
// beside the decisions.v1 envelope, plain listings read through the warm
// cache first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/registration.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

class ProductLayer;

// Declaration order is the order of the array form (10 elements).
struct MemoryDecisionsInput {
  std::optional<std::string> workspace_id{};
  std::optional<std::string> project_id{};
  std::optional<std::string> query{};
  std::optional<std::string> category{};
  std::optional<std::int64_t> limit{};
  std::optional<std::string> sort{};
  std::optional<std::string> status{};
  std::optional<std::string> since{};
  std::optional<std::int64_t> offset{};
  std::optional<std::string> source{};  // accepted, not in the schema
};
const types::json::Record& describe(const MemoryDecisionsInput*);

extern const ToolDeclaration MEMORY_DECISIONS_TOOL;

struct DecisionsToolHandles {
  client::McpClient client;
  SessionHandle sessions;
  std::shared_ptr<ProductLayer> product;  // none: no warm cache
};

Result<types::ToolResult, types::ClientError> run_memory_decisions(
    const MemoryDecisionsInput& input, const DecisionsToolHandles& handles, ToolContext& context);

ToolHandle make_memory_decisions_tool(DecisionsToolHandles handles);

}  // namespace qx::tools
