// The tools/list array: the visible tools' catalogue entries plus the meta
// tools the current mode offers, sorted by name.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "mcp-tools/registry.hpp"

namespace qx::server {

nlohmann::json build_tools_list(const tools::ToolRegistry& registry,
                                std::optional<std::string_view> category_filter);

}  // namespace qx::server
