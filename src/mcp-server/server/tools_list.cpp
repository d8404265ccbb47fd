/*
 * Turns registered tools into sorted catalogue entries, either as a bare array or as a complete
 * result with its text. Both functions drain a ToolCatalogueCursor until it yields nothing and
 * then sort; one gathers its tools from the registry and may filter them, the other takes a ready
 * list unfiltered.
 */
#include "mcp-server/server/tools_list.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-server/server/catalogue.hpp"
#include "mcp-types/json/json_writer.hpp"

namespace qx::server {

nlohmann::json build_tools_list(const tools::ToolRegistry& registry,
                                std::optional<std::string_view> filter) {
  std::vector<const tools::RegisteredTool*> listed = registry.list_tool_definitions();
  for (const tools::RegisteredTool* meta : registry.listed_meta_tools()) listed.push_back(meta);
  ToolCatalogueCursor cursor{listed, filter ? std::optional<std::string>(*filter) : std::nullopt};
  std::vector<nlohmann::json> entries;
  while (auto entry = catalogue_entry_for_tool(cursor)) entries.push_back(std::move(*entry));
  // Meta tools were appended after the visible ones, so the sort is what mixes them in.
  sort_catalogue(entries);
  return nlohmann::json(std::move(entries));
}

tools::RenderedListing render_tools_list(std::span<const tools::RegisteredTool* const> listed) {
  ToolCatalogueCursor cursor{listed, std::nullopt};
  std::vector<nlohmann::json> entries;
  while (auto entry = catalogue_entry_for_tool(cursor)) entries.push_back(std::move(*entry));
  sort_catalogue(entries);
  nlohmann::json result = nlohmann::json::object();
  result["tools"] = nlohmann::json(std::move(entries));
  // The text is dumped before `result` is moved into the JsonValue, so both carry the same
  // content.
  std::string text = types::json::dump(result);
  return tools::RenderedListing{types::JsonValue(std::move(result)), std::move(text)};
}

}  // namespace qx::server
