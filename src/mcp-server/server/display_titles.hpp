// The short lines an agent shows while a tool call runs and after it ends,
// and the one-character glyph of each tool.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace qx::server {

// A `ToolDisplayInfo` object: "in_progress", "completed" and, for the tools
// that take an `action` argument, "actions" (action word to title). Tools
// outside the fixed table get the generic form built from `title`.
nlohmann::json tool_display_info(std::string_view name, std::string_view title, bool read_only);

// The title of one call: the per-action title when `arguments.action` names
// one, else the in-progress title. `arguments` may be any JSON value.
std::string call_display_title(std::string_view name, std::string_view title, bool read_only,
                               const nlohmann::json& arguments);

// One glyph chosen by the first two underscore-separated words of `name`.
std::string_view tool_glyph(std::string_view name);

}  // namespace qx::server
