#include "mcp-server/server/tool_call.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/runtime_evidence.hpp"
#include "mcp-server/server/auto_init.hpp"
#include "mcp-server/server/batch.hpp"
#include "mcp-server/server/display_titles.hpp"
#include "mcp-server/server/execute.hpp"
#include "mcp-server/server/operations.hpp"
#include "mcp-server/server/tool_wire.hpp"
#include "mcp-tools/wire_result.hpp"
#include "mcp-types/credits.hpp"
#include "mcp-types/protocol.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::server {

using nlohmann::json;
using types::ClientErrorKind;
using Clock = std::chrono::steady_clock;

namespace {

std::string tool_search_reply(const json* id, const json& arguments, const McpServer& server) {
  const TelemetryRequestContext telemetry_context = telemetry_request_context(arguments);
  const auto started_at = Clock::now();
  std::string_view trimmed;
  if (arguments.is_object() && arguments.contains("query") && arguments["query"].is_string()) {
    trimmed = types::trim_white_space(arguments["query"].get_ref<const std::string&>());
  }
  if (trimmed.empty()) {
    return types::result_envelope(id, error_result_value("[ERROR] Missing 'query' parameter"));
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
  std::vector<json> matches = server.registry->search_tools(
      trimmed, category ? std::optional<std::string_view>(*category) : std::nullopt, limit);
  if (server.telemetry) {
    record_tool_search_used(*server.telemetry, telemetry_context, Clock::now() - started_at,
                            matches.size(), server.registry->adaptive_surface_enabled());
  }
  json doc = json::object();
  doc["query"] = std::string(trimmed);
  doc["count"] = matches.size();
  doc["matches"] = json(std::move(matches));
  json result = {{"content", json::array({{{"type", "text"}, {"text", doc.dump(2)}}})},
                 {"isError", false}};
  return types::result_envelope(id, result);
}

tools::WireContext stdio_context(const json* id, std::optional<std::string> title,
                                 std::optional<std::string> icon, bool include_structured) {
  tools::WireContext context =
      tools::wire_context_for_stdio(std::make_shared<const json>(id != nullptr ? *id : json()),
                                    std::move(title), std::move(icon));
  context.include_structured = include_structured;
  return context;
}

std::string execute_operation_reply(const json* id, const json& arguments, const McpServer& server,
                                    bool include_structured) {
  tools::WireContext context = stdio_context(id, std::nullopt, std::nullopt, include_structured);
  context.decision = current_decision_cell();
  return execute_operation_stdio(arguments, id, server, context);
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
  auto_initialize(name, arguments, server);

  if (registry.router()) {
    if (name == "execute_operation") {
      return execute_operation_reply(id, arguments, server, include_structured);
    }
    if (name == "batch_operations") return assemble_operation_results(id, arguments, server);
    if (name == "operations") {
      const tools::WireContext context =
          stdio_context(id, std::nullopt, std::nullopt, include_structured);
      return types::result_envelope(
          id, tools::render_tool_result_wire_value(list_operations(registry, arguments), context));
    }
  }
  if (registry.adaptive_surface_enabled()) {
    if (name == "execute_operation") {
      return execute_operation_reply(id, arguments, server, include_structured);
    }
    if (name == "batch_operations") return assemble_operation_results(id, arguments, server);
    if (name == "tool_search") return tool_search_reply(id, arguments, server);
    if (registry.registry_find_tool(name) == nullptr && registry.find_tool(name) != nullptr) {
      if (server.telemetry) {
        record_hidden_direct_call_blocked(telemetry_request_context(arguments), *server.telemetry,
                                          name, registry.adaptive_surface_enabled());
      }
      return types::result_envelope(id, error_result_value(hidden_tool_text(name)));
    }
  }

  std::optional<std::string> title;
  if (const auto* visible = registry.registry_find_tool(name)) {
    title = call_display_title(name, visible->definition.title, visible->definition.read_only,
                               arguments);
  }
  const std::string icon(tool_glyph(name));
  tools::WireContext context = stdio_context(id, title, icon, include_structured);
  context.decision = current_decision_cell();

  const TelemetryRequestContext telemetry_context = telemetry_request_context(arguments);
  const auto started_at = Clock::now();
  tools::ToolOutcome outcome = [&] {
    tools::WireScope scope(context);
    return registry.call_tool(name, std::move(arguments));
  }();
  if (server.telemetry) {
    const bool is_error = !outcome || outcome->is_error;
    record_stdio_tool_call(*server.telemetry, telemetry_context, name, Clock::now() - started_at,
                           is_error);
  }

  if (outcome) {
    record_runtime_evidence(server, name, *outcome);
    tools::WireContext reply_context = context;
    reply_context.decision = std::make_shared<tools::WireDecisionCell>();
    return types::result_envelope(id,
                                  tools::render_tool_result_wire_value(*outcome, reply_context));
  }
  const types::ClientError& error = outcome.error();
  const auto kind = error.kind();
  if (stateless && (kind == ClientErrorKind::Validation || kind == ClientErrorKind::Serialization ||
                    kind == ClientErrorKind::InvalidUuid)) {
    return types::error_envelope(id, types::kInvalidParams,
                                 types::client_error_user_message(error));
  }
  json result;
  if (kind == ClientErrorKind::InsufficientCredits) {
    const auto* shortage = error.get<types::ClientError::InsufficientCredits>();
    const types::ToolResult credits =
        types::insufficient_credits_result(shortage->required, shortage->available);
    result = {{"content", content_items_to_json(credits.content)}, {"isError", true}};
  } else {
    if (types::is_nonblocking_parser_error(error)) {
      spdlog::debug("suppressed non-blocking ParserError in stdio tool response error={}",
                    types::client_error_user_message(error));
    }
    result = error_result_value("[ERROR] " + types::client_error_user_message(error));
  }
  if (title) {
    result["title"] = *title;
    result["_meta"] = {{"quorvelantrix", {{"title", *title}, {"icon", icon}}}};
  }
  return types::result_envelope(id, result);
}

}  // namespace qx::server
