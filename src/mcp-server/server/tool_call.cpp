#include "mcp-server/server/tool_call.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "mcp-server/server/operations.hpp"
#include "mcp-server/server/tool_wire.hpp"
#include "mcp-types/protocol.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::server {

using nlohmann::json;
using types::ClientErrorKind;

namespace {

json error_result(const std::string& text) {
  return {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", true}};
}

std::string tool_search_reply(const json* id, const json& arguments, const McpServer& server) {
  const json* query = arguments.is_object() && arguments.contains("query") ? &arguments["query"]
                                                                          : nullptr;
  std::string_view trimmed;
  if (query != nullptr && query->is_string()) {
    trimmed = types::trim_white_space(query->get_ref<const std::string&>());
  }
  if (trimmed.empty()) {
    return types::result_envelope(id, error_result("[ERROR] Missing 'query' parameter"));
  }
  std::optional<std::string> category;
  std::size_t limit = 8;
  if (arguments.contains("category") && arguments["category"].is_string()) {
    category = arguments["category"].get<std::string>();
  }
  if (arguments.contains("limit") && arguments["limit"].is_number_integer() &&
      arguments["limit"].get<std::int64_t>() >= 0) {
    limit = arguments["limit"].get<std::size_t>();
  }
  json matches = server.registry->search_tools(trimmed, category, limit);
  json doc = json::object();
  doc["query"] = std::string(trimmed);
  doc["count"] = matches.size();
  doc["matches"] = std::move(matches);
  json result = {{"content", json::array({{{"type", "text"}, {"text", doc.dump(2)}}})},
                 {"isError", false}};
  return types::result_envelope(id, result);
}

}  // namespace

std::string hidden_tool_text(std::string_view name) {
  return "[ERROR] '" + std::string(name) +
         "' is hidden on the adaptive surface. Call tool_search(query=\"...\") first, then "
         "execute_operation(name=\"" +
         std::string(name) + "\", arguments={...}).";
}

std::string handle_tool_call(const json* id, const json& params, const McpServer& server,
                             bool stateless) {
  auto& registry = *server.registry;
  std::string name;
  json arguments = json::object();
  if (params.is_object()) {
    if (auto it = params.find("name"); it != params.end() && it->is_string()) name = *it;
    if (auto it = params.find("arguments"); it != params.end()) arguments = *it;
  }
  const bool include_structured = is_help_workflow_call(name, arguments);

  auto_initialise_session(name, arguments, server);

  if (registry.router()) {
    if (name == "operations") {
      return types::result_envelope(
          id, tool_result_wire_value(list_operations(registry, arguments), include_structured));
    }
    if (name == "execute_operation") return execute_operation_reply(id, arguments, server);
    if (name == "batch_operations") return batch_operations_reply(id, arguments, server);
  }
  if (registry.adaptive_surface_enabled()) {
    if (name == "execute_operation") return execute_operation_reply(id, arguments, server);
    if (name == "batch_operations") return batch_operations_reply(id, arguments, server);
    if (name == "tool_search") return tool_search_reply(id, arguments, server);
    if (registry.registry_find_tool(name) == nullptr && registry.find_tool(name) != nullptr) {
      return types::result_envelope(id, error_result(hidden_tool_text(name)));
    }
  }

  const std::optional<std::string> title = display_title_for_call(name, arguments, registry);
  auto outcome = call_registered_tool(registry, name, std::move(arguments));
  if (outcome) {
    return types::result_envelope(id, tool_result_wire_value(*outcome, include_structured));
  }
  const types::ClientError& error = outcome.error();
  const auto kind = error.kind();
  if (stateless && (kind == ClientErrorKind::Validation || kind == ClientErrorKind::Serialization ||
                    kind == ClientErrorKind::InvalidUuid)) {
    return types::error_envelope(id, types::kInvalidParams, types::client_error_user_message(error));
  }
  json result;
  if (kind == ClientErrorKind::InsufficientCredits) {
    result = {{"content", content_items_wire(insufficient_credits_content(error))},
              {"isError", true}};
  } else {
    if (types::is_nonblocking_parser_error(error)) {
      spdlog::debug("suppressed non-blocking ParserError in stdio tool response error={}",
                    error.to_string());
    }
    result = error_result("[ERROR] " + types::client_error_user_message(error));
  }
  if (title) {
    result["title"] = *title;
    result["_meta"] = {{"quorvelantrix", {{"title", *title}, {"icon", tool_glyph_for(name)}}}};
  }
  return types::result_envelope(id, result);
}

}  // namespace qx::server
