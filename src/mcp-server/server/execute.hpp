// The execute_operation meta tool on the stdio transport, and the content
// conversion and folder fallback that the tool-call branch shares.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-server/server/server.hpp"
#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/tool.hpp"

namespace qx::server {

// Always a JSON-RPC success reply; failures become error tool results.
std::string execute_operation_stdio(const nlohmann::json& arguments, const nlohmann::json* id,
                                    const McpServer& server, const tools::WireContext& context);

// The result object of a failed call: one text item and "isError": true.
nlohmann::json error_result_value(const std::string& text);

// MCP wire form of content items ("mimeType", not "mime_type").
nlohmann::json content_items_to_json(const std::vector<types::ContentItem>& items);

// The given folder, else the working directory (lossy text), else none.
std::optional<std::string> folder_path_or_current_dir(std::optional<std::string> folder);

}  // namespace qx::server
