#include "mcp-tools/wire_result.hpp"

#include <nlohmann/json.hpp>
#include <variant>

#include "mcp-tools/wire_report.hpp"

namespace qx::tools {

using nlohmann::json;

json wire_content_items(const std::vector<types::ContentItem>& items, WireTransport transport) {
  json out = json::array();
  for (const auto& item : items) {
    json entry = json::object();
    if (const auto* text = std::get_if<types::ContentItem::Text>(&item.item)) {
      entry["type"] = "text";
      entry["text"] = text->text;
    } else if (const auto* image = std::get_if<types::ContentItem::Image>(&item.item)) {
      entry["type"] = "image";
      entry["data"] = image->data;
      entry["mimeType"] = image->mime_type;
    } else {
      const auto& resource = std::get<types::ContentItem::Resource>(item.item);
      entry["type"] = "resource";
      entry["uri"] = resource.uri;
      if (resource.mime_type) {
        entry["mimeType"] = *resource.mime_type;
      } else if (transport == WireTransport::kStdio) {
        entry["mimeType"] = nullptr;
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

json render_tool_result_wire_value(const types::ToolResult& result, const WireContext& context) {
  const json* structured = result.structured_content ? &result.structured_content->get() : nullptr;
  return assemble_wire_value(wire_content_items(result.content, context.transport),
                             result.is_error, structured, types::include_structured_content(),
                             context);
}

std::optional<std::string> render_wire_envelope(const types::ToolResult& result,
                                                const WireContext& context) {
  return render_wire_envelope_value(render_tool_result_wire_value(result, context), context);
}

std::optional<WireTokenMeasurement> measure_wire_envelope(const types::ToolResult& result,
                                                          const WireContext& context) {
  auto bytes = render_wire_envelope(result, context);
  if (!bytes) return std::nullopt;
  return measure_wire_text(*bytes);
}

}  // namespace qx::tools
