// The `memory_create_node` tool: one knowledge node saved in the scope the
// resolver settles, with one retry after a stale scope.
#pragma once

#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/registration.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// Declaration order is the order of the array form (6 elements).
struct CreateMemoryNodeInput {
  std::string node_type;
  std::string title;
  std::optional<std::string> content{};
  std::optional<std::string> workspace_id{};
  std::optional<std::string> project_id{};
  std::optional<types::JsonValue> metadata{};  // accepted; changes nothing
};
const types::json::Record& describe(const CreateMemoryNodeInput*);

extern const ToolDeclaration MEMORY_CREATE_NODE_TOOL;

struct CreateNodeToolHandles {
  client::McpClient client;
  SessionHandle sessions;
};

Result<types::ToolResult, types::ClientError> run_memory_create_node(
    const CreateMemoryNodeInput& input, const CreateNodeToolHandles& handles, ToolContext& context);

ToolHandle make_memory_create_node_tool(CreateNodeToolHandles handles);

}  // namespace qx::tools
