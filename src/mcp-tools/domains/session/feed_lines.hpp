// The "[FEED]" lines of curated feed items shown beside other prior work.
// Least form until the feed tool lands its own renderer behind this call:
// title, feed, why it matters and the hint to list the feed's items.
#pragma once

#include <span>
#include <string>

#include "mcp-types/json_value.hpp"

namespace qx::tools {

// One line per item; parts the item does not give are left out.
std::string render_feed_item_lines(std::span<const types::JsonValue> items);

}  // namespace qx::tools
