// Tool search: a capability card for every registered tool (its declared
// card, else the default card of its category), scored against a free-text
// query with fixed weights, best first. Each card tells whether the tool is
// called directly or as a deferred operation.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace qx::tools {

class ToolRegistry;
struct RegisteredTool;

// Both maps, each tool scored once; limit 0 counts as 1 and at most 20
// cards come back.
std::vector<nlohmann::json> search_tools(const ToolRegistry& registry, std::string_view query,
                                         std::optional<std::string_view> category,
                                         std::size_t limit);

// The scored card of one tool, or none when the category does not match or
// nothing in the card matches. `lowered_query` is trimmed and ASCII-lowered.
std::optional<nlohmann::json> build_tool_search_cards(std::string_view registered_name,
                                                      const RegisteredTool& entry,
                                                      std::optional<std::string_view> category,
                                                      bool visible, std::string_view lowered_query);

}  // namespace qx::tools
