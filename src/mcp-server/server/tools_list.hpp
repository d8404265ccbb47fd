// The tools/list array: the visible tools' catalogue entries plus the meta
// tools the current mode offers, sorted by name; and the whole result as
// the stdio server sends it.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>

#include "mcp-tools/registry.hpp"

namespace qx::server {

nlohmann::json build_tools_list(const tools::ToolRegistry& registry,
                                std::optional<std::string_view> category_filter);

// The tools/list result {"tools": [...]} of the listed entries, sorted by
// name, with its text; the registry keeps one per surface.
tools::RenderedListing render_tools_list(std::span<const tools::RegisteredTool* const> listed);

}  // namespace qx::server
