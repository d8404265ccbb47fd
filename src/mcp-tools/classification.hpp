// What a tool call is, for timing and metrics: the known read routes with
// their variant, result cache and scope; and whether a finished result
// reports a setup, authentication or access blocker.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {

// Texts are static literals.
struct ToolRoute {
  std::optional<std::string_view> cache;  // the result cache serving the route
  std::string_view tool;
  std::string_view variant;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

std::optional<ToolRoute> classify_tool_route(std::string_view tool_name,
                                             const nlohmann::json& arguments);

// "action" when it is a string that is not blank, trimmed.
std::optional<std::string_view> tool_action_argument(const nlohmann::json& arguments);

bool classify_tool_error(const std::vector<types::ContentItem>& content);

}  // namespace qx::tools
