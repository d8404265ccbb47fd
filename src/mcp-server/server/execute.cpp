#include "mcp-server/server/execute.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <variant>

#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-tools/wire_result.hpp"
#include "mcp-types/protocol.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::server {

using nlohmann::json;

json error_result_value(const std::string& text) {
  return {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", true}};
}

json content_items_to_json(const std::vector<types::ContentItem>& items) {
  json out = json::array();
  for (const auto& item : items) {
    json entry = json::object();
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, types::ContentItem::Text>) {
            entry["type"] = "text";
            entry["text"] = v.text;
          } else if constexpr (std::is_same_v<T, types::ContentItem::Image>) {
            entry["type"] = "image";
            entry["data"] = v.data;
            entry["mimeType"] = v.mime_type;
          } else {
            entry["type"] = "resource";
            entry["uri"] = v.uri;
            if (v.mime_type) entry["mimeType"] = *v.mime_type;
          }
        },
        item.item);
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::string> folder_path_or_current_dir(std::optional<std::string> folder) {
  if (folder) return folder;
  std::string buffer(4096, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return types::utf8_lossy(buffer);
}

std::string execute_operation_stdio(const json& arguments, const json* id, const McpServer& server,
                                    const tools::WireContext& context) {
  tools::WireScope scope(context);
  const auto started_at = std::chrono::steady_clock::now();
  const TelemetryRequestContext telemetry_context = telemetry_request_context(arguments);
  auto failure = [&](const std::string& text) {
    return types::result_envelope(id, error_result_value(text));
  };
  if (!arguments.is_object() || !arguments.contains("name") || !arguments["name"].is_string()) {
    return failure("[ERROR] Missing 'name' parameter");
  }
  const std::string name = arguments["name"];
  json op_args = arguments.contains("arguments") ? arguments["arguments"] : json::object();
  auto outcome = server.registry->execute_tool(name, std::move(op_args));
  auto record_usage = [&](const types::ToolResult* result) {
    if (!server.telemetry) return;
    record_execute_operation_used(telemetry_context, std::chrono::steady_clock::now() - started_at,
                                  *server.telemetry, name, result,
                                  server.registry->adaptive_surface_enabled());
  };
  if (outcome) {
    record_usage(&*outcome);
    return types::result_envelope(
        id, tools::render_tool_result_wire_value(*outcome, tools::current_wire_context()));
  }
  record_usage(nullptr);
  if (types::is_nonblocking_parser_error(outcome.error())) {
    spdlog::debug(
        "suppressed non-blocking ParserError in stdio execute_operation response error={}",
        types::client_error_user_message(outcome.error()));
  }
  return failure("[ERROR] " + types::client_error_user_message(outcome.error()));
}

}  // namespace qx::server
