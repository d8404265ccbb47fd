// One JSON object per tool for the published catalogue: identity, input
// schema, behaviour hints and the product metadata (glyph, display titles,
// safety flags).
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp-tools/registry.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::server {

// The category of router operations and meta tools.
inline constexpr std::string_view ROUTER_CATEGORY = "router";

// "session", "search", ... "utility", "router".
std::string_view catalogue_category(tools::ToolCategory category);

// Equal length and equal after lower-casing A-Z; "meta" also matches "router".
bool catalogue_category_matches(std::string_view filter, std::string_view category);

// `title` and the four hints (read-only, destructive, idempotent, open-world).
nlohmann::json tool_annotations_object(const tools::ToolDefinition& definition);

// The value of `_meta.quorvelantrix`; the category is not used.
nlohmann::json tool_product_metadata(const tools::ToolDefinition& definition);

// A `ToolCatalogueEntry`: the definition's name, title, description,
// category label, the input schema, the annotations and the product
// metadata.
nlohmann::json catalogue_entry(const tools::ToolDefinition& definition,
                               const nlohmann::json& input_schema);

// A walk over registry entries in list order with an optional category
// filter (none: every entry matches). Null entries are passed over.
struct ToolCatalogueCursor {
  std::span<const tools::RegisteredTool* const> entries;
  std::optional<std::string> category_filter;
  std::size_t position = 0;
};

// The entry of the next registered tool that matches the filter, or none at
// the end of the list.
std::optional<nlohmann::json> catalogue_entry_for_tool(ToolCatalogueCursor& cursor);

// Stable ascending sort of finished entries by their "name" bytes.
void sort_catalogue(std::span<nlohmann::json> entries);

}  // namespace qx::server
