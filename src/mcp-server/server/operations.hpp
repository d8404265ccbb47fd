// The operations router: the meta tools through which an agent finds and
// runs tools that are not offered to it directly, when each is listed or
// callable, the checks of their arguments and the operations listing.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "mcp-tools/registry.hpp"
#include "mcp-types/protocol.hpp"
#include "mcp-types/tool.hpp"

namespace qx::server {

struct MetaTool {
  tools::ToolDefinition definition;  // category is unused: meta tools list as "router"
  nlohmann::json (*input_schema)();
};

// `operations`, `tool_search`, `execute_operation`, `batch_operations`; null
// for any other name.
const MetaTool* find_meta_tool(std::string_view name);

// Meta tools that tools/list shows, in the order they are appended.
std::vector<std::string_view> listed_meta_tools(const tools::ToolRegistry& registry);
// Meta tool names that a tools/call may use.
bool is_callable_meta_tool(std::string_view name, const tools::ToolRegistry& registry);

// None when accepted; names other than the four meta tools always are.
std::optional<types::JsonRpcError> validate_meta_tool_arguments(std::string_view name,
                                                                const nlohmann::json& arguments);

// The `operations` meta tool.
types::ToolResult list_operations(const tools::ToolRegistry& registry,
                                  const nlohmann::json& arguments);

// A call that asks the help tool for its workflow text, directly or through
// execute_operation.
bool is_help_workflow_call(std::string_view name, const nlohmann::json& arguments);

}  // namespace qx::server
