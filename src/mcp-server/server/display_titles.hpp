// The short lines an agent shows while a tool call runs and after it ends,
// read from the tool's declared display titles (generic ones made from its
// title when it declares none), and the one-character glyph of each tool.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "mcp-tools/tool.hpp"

namespace qx::server {

// A `ToolDisplayInfo` object: "in_progress", "completed" and, for the tools
// that declare per-action titles, "actions" (action word to title).
nlohmann::json tool_display_info(const tools::ToolDefinition& definition);

// The title of one call: the per-action title when `arguments.action` names
// one, else the in-progress title. `arguments` may be any JSON value.
std::string call_display_title(const tools::ToolDefinition& definition,
                               const nlohmann::json& arguments);

// One glyph chosen by the first two underscore-separated words of `name`.
std::string_view tool_glyph(std::string_view name);

}  // namespace qx::server
