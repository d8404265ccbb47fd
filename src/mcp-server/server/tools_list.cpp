#include "mcp-server/server/tools_list.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-server/server/catalogue.hpp"
#include "mcp-server/server/operations.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::server {

nlohmann::json build_tools_list(const tools::ToolRegistry& registry,
                                std::optional<std::string_view> filter) {
  const auto visible = registry.list_tool_definitions();
  ToolCatalogueCursor cursor{visible, filter ? std::optional<std::string>(*filter) : std::nullopt};
  std::vector<nlohmann::json> entries;
  while (auto entry = catalogue_entry_for_tool(cursor)) entries.push_back(std::move(*entry));
  const std::string lowered = filter ? types::ascii_lowercase(*filter) : std::string();
  if (!filter || lowered == "meta" || lowered == "router") {
    for (std::string_view name : listed_meta_tools(registry)) {
      const MetaTool* meta = find_meta_tool(name);
      entries.push_back(catalogue_entry_for_router(meta->definition, meta->input_schema()));
    }
  }
  sort_catalogue(entries);
  return nlohmann::json(std::move(entries));
}

}  // namespace qx::server
