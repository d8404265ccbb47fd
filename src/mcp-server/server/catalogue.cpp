/*
 * Turns registered tool definitions into the JSON objects of the tool catalogue and walks, filters
 * and sorts them. A caller keeps one cursor and asks it repeatedly for the next entry; each match
 * is built fresh from the definition and the schema held by the registry. Sorting is a separate
 * step on finished entries, since the walk itself keeps list order.
 */
#include "mcp-server/server/catalogue.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-server/server/display_titles.hpp"

namespace qx::server {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_case_insensitive(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal with three iterators reads as many characters from b
  // as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace

std::string_view catalogue_category(tools::ToolCategory category) {
  return tools::category_label(category);
}

bool catalogue_category_matches(std::string_view filter, std::string_view category) {
  if (equal_ascii_case_insensitive(filter, category)) return true;
  // The alias works one way only: filter "META" matches category "router", but filter "router"
  // does not match a category called "meta".
  return category == ROUTER_CATEGORY && equal_ascii_case_insensitive(filter, "meta");
}

nlohmann::json tool_annotations_object(const tools::ToolDefinition& d) {
  return nlohmann::json::object({
      {"title", d.title},
      {"readOnlyHint", d.read_only},
      {"destructiveHint", d.destructive},
      {"idempotentHint", d.idempotent},
      {"openWorldHint", d.open_world},
  });
}

nlohmann::json tool_product_metadata(const tools::ToolDefinition& d) {
  return nlohmann::json::object({
      {"metadataVersion", 1},
      {"icon", tool_glyph(d.name)},
      {"status", tool_display_info(d)},
      {"safety", nlohmann::json::object({
                     {"requiresConfirmation", d.requires_confirmation},
                     {"longRunning", d.long_running},
                 })},
  });
}

nlohmann::json catalogue_entry(const tools::ToolDefinition& d, const nlohmann::json& input_schema) {
  nlohmann::json entry = nlohmann::json::object();
  entry["name"] = d.name;
  entry["title"] = d.title;
  entry["description"] = d.description;
  entry["category"] = catalogue_category(d.category);
  entry["inputSchema"] = input_schema;
  entry["annotations"] = tool_annotations_object(d);
  entry["_meta"] = nlohmann::json::object({{"quorvelantrix", tool_product_metadata(d)}});
  return entry;
}

std::optional<nlohmann::json> catalogue_entry_for_tool(ToolCatalogueCursor& cursor) {
  while (cursor.position < cursor.entries.size()) {
    // The position moves on before any test, so skipped entries cannot stall the loop and the next
    // call resumes after the entry returned. At the end it equals the list size, and further calls
    // keep giving none.
    const tools::RegisteredTool* entry = cursor.entries[cursor.position++];
    if (entry == nullptr) continue;
    if (cursor.category_filter &&
        !catalogue_category_matches(*cursor.category_filter,
                                    catalogue_category(entry->definition.category))) {
      continue;
    }
    // Both pointers are followed without a check, so a registered tool must carry an input schema.
    return catalogue_entry(entry->definition, *entry->input_schema);
  }
  return std::nullopt;
}

void sort_catalogue(std::span<nlohmann::json> entries) {
  // Entries without a string name sort as the empty name.
  auto name_of = [](const nlohmann::json& e) -> std::string_view {
    auto it = e.find("name");
    return (it != e.end() && it->is_string()) ? std::string_view(it->get_ref<const std::string&>())
                                              : std::string_view();
  };
  // The names are views into the entries, taken anew for each comparison because sorting moves the
  // entries. Names "b", none, "a" end up as none, "a", "b".
  std::stable_sort(
      entries.begin(), entries.end(),
      [&](const nlohmann::json& a, const nlohmann::json& b) { return name_of(a) < name_of(b); });
}

}  // namespace qx::server
