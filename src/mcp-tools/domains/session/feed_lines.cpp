#include "mcp-tools/domains/session/feed_lines.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/display/memory_titles.hpp"

namespace qx::tools {

std::string render_feed_item_lines(std::span<const types::JsonValue> items) {
  std::string out;
  for (const auto& boxed : items) {
    const nlohmann::json& item = boxed.get();
    const auto title = find_text_field_with_metadata_fallback(item, {"title", "headline"});
    out += "[FEED] ";
    out += title ? *title : std::string_view("Untitled");
    if (auto feed = find_text_field_with_metadata_fallback(item, {"feed_name", "feed_title"})) {
      out.append(" | feed: ").append(*feed);
    }
    if (auto why = find_text_field_with_metadata_fallback(item, {"why_it_matters", "reason"})) {
      out.append(" | why: ").append(*why);
    }
    if (auto feed_id = find_text_field_with_metadata_fallback(item, {"feed_id"})) {
      out.append(" | feed(action=\"items\", feed_id=\"").append(*feed_id).append("\")");
    }
    out += '\n';
  }
  return out;
}

}  // namespace qx::tools
