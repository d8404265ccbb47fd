/*
 * Takes a ToolResult through its wire stages: content items become JSON, the assemble functions
 * add the error flag, structured content and title, and the envelope is rendered and measured. The
 * const overloads leave the result intact, while the rvalue overload empties its texts and may
 * take its structured content, so a caller must not read those afterwards.
 */
#include "mcp-tools/wire_result.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include "mcp-tools/wire_report.hpp"

namespace qx::tools {

using nlohmann::json;

json wire_content_items(const std::vector<types::ContentItem>& items, WireTransport transport) {
  return types::encode_content_items(items, transport == WireTransport::kStdio
                                                ? types::MCP_STDIO_CONTENT_FORM
                                                : types::MCP_CONTENT_FORM);
}

json render_tool_result_wire_value(const types::ToolResult& result, const WireContext& context) {
  return render_tool_result_wire_value(result, context, types::include_structured_content());
}

json render_tool_result_wire_value(const types::ToolResult& result, const WireContext& context,
                                   bool structured_switch_on) {
  // Null only when the result has no structured content; a JSON null inside it still gives a valid
  // pointer and is sent as {}.
  const json* structured = result.structured_content ? &result.structured_content->get() : nullptr;
  return assemble_wire_value(wire_content_items(result.content, context.transport), result.is_error,
                             structured, structured_switch_on, context);
}

json render_tool_result_wire_value(types::ToolResult&& result, const WireContext& context) {
  // The texts are lifted out before encoding, so the encoder handles empty strings and large texts
  // are not copied.
  std::vector<std::pair<std::size_t, std::string>> texts;
  for (std::size_t i = 0; i < result.content.size(); ++i) {
    if (auto* text = std::get_if<types::ContentItem::Text>(&result.content[i].item)) {
      texts.emplace_back(i, std::move(text->text));
    }
  }
  json content = wire_content_items(result.content, context.transport);
  // Relies on the encoder giving one element per item in the same order, with a text item's string
  // under "text".
  for (auto& [i, text] : texts) content[i]["text"] = std::move(text);
  const bool structured_switch_on = types::include_structured_content();
  // A copy the reply does not carry stays in its box, whose teardown frees a
  // large tree several times faster than a bare value's destructor.
  std::unique_ptr<json> structured;
  // Mirrors the conditions of the assembling step, so content is taken only if it will be sent.
  if (result.structured_content && context.include_structured && structured_switch_on) {
    structured = std::make_unique<json>(result.structured_content->take());
  }
  return assemble_owned_wire_value(std::move(content), result.is_error, std::move(structured),
                                   structured_switch_on, context);
}

std::optional<std::string> render_wire_envelope(const types::ToolResult& result,
                                                const WireContext& context) {
  return render_wire_envelope_value(render_tool_result_wire_value(result, context), context);
}

// None either when the envelope cannot be written or when the tokenizer has not been warmed.
std::optional<WireTokenMeasurement> measure_wire_envelope(const types::ToolResult& result,
                                                          const WireContext& context) {
  auto bytes = render_wire_envelope(result, context);
  if (!bytes) return std::nullopt;
  return measure_wire_text(*bytes);
}

}  // namespace qx::tools
