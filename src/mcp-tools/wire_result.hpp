// A tool result in its wire form for a transport, and the bytes and tokens
// of its envelope.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {

// Content items in a transport's form: on stdio a resource without a MIME
// type carries "mimeType": null, elsewhere the member is left out.
nlohmann::json wire_content_items(const std::vector<types::ContentItem>& items,
                                  WireTransport transport);

nlohmann::json render_tool_result_wire_value(const types::ToolResult& result,
                                             const WireContext& context);
// The same with the process-wide structured-content switch given: a reply
// whose structured content is the reply itself passes true.
nlohmann::json render_tool_result_wire_value(const types::ToolResult& result,
                                             const WireContext& context, bool structured_switch_on);
// The same, taking the result's texts and structured content over: a reply
// can be as large as the service's reply it carries.
nlohmann::json render_tool_result_wire_value(types::ToolResult&& result,
                                             const WireContext& context);
std::optional<std::string> render_wire_envelope(const types::ToolResult& result,
                                                const WireContext& context);
std::optional<WireTokenMeasurement> measure_wire_envelope(const types::ToolResult& result,
                                                          const WireContext& context);

}  // namespace qx::tools
