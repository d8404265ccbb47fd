#include "mcp-server/server/tool_call.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/runtime_evidence.hpp"
#include "mcp-server/server/auto_init.hpp"
#include "mcp-server/server/display_titles.hpp"
#include "mcp-server/server/execute.hpp"
#include "mcp-server/server/operations.hpp"
#include "mcp-server/server/tool_wire.hpp"
#include "mcp-tools/wire_result.hpp"
#include "mcp-types/credits.hpp"
#include "mcp-types/protocol.hpp"

namespace qx::server {

using nlohmann::json;
using types::ClientErrorKind;
using Clock = std::chrono::steady_clock;

namespace {

tools::WireContext stdio_context(const json* id, std::optional<std::string> title,
                                 std::optional<std::string> icon, bool include_structured) {
  tools::WireContext context =
      tools::wire_context_for_stdio(std::make_shared<const json>(id != nullptr ? *id : json()),
                                    std::move(title), std::move(icon));
  context.include_structured = include_structured;
  return context;
}

Reply success(const json* id, json result) {
  return Reply{id, types::JsonValue(std::move(result))};
}

// A meta tool's reply: its result as the wire value, without a title.
Reply meta_tool_reply(const json* id, const tools::RegisteredTool& meta, std::string_view name,
                      json arguments, const McpServer& server, bool include_structured) {
  ServerCall call(server, id, telemetry_request_context(arguments), include_structured);
  tools::ToolContext context{name, server.registry.get(), &call};
  const tools::ToolOutcome outcome =
      tools::run_tool_call(*meta.tool, std::move(arguments), context);
  if (!outcome) {
    return success(
        id, error_result_value("[ERROR] " + types::client_error_user_message(outcome.error())));
  }
  const bool structured_reply = meta.definition.facts.structured_reply;
  const tools::WireContext wire =
      stdio_context(id, std::nullopt, std::nullopt, include_structured || structured_reply);
  return success(id, tools::render_tool_result_wire_value(
                         *outcome, wire, structured_reply || types::include_structured_content()));
}

}  // namespace

std::string hidden_tool_text(std::string_view name) {
  return "[ERROR] '" + std::string(name) +
         "' is hidden on the adaptive surface. Call tool_search(query=\"...\") first, then "
         "execute_operation(name=\"" +
         std::string(name) + "\", arguments={...}).";
}

Reply handle_tool_call(const json* id, const json& params, const McpServer& server,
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

  const tools::ToolLookup found = registry.lookup(name);
  if (found.meta != nullptr) {
    return meta_tool_reply(id, *found.meta, name, std::move(arguments), server, include_structured);
  }
  if (found.hidden) {
    if (server.telemetry) {
      record_hidden_direct_call_blocked(telemetry_request_context(arguments), *server.telemetry,
                                        name, registry.adaptive_surface_enabled());
    }
    return success(id, error_result_value(hidden_tool_text(name)));
  }

  std::optional<std::string> title;
  if (found.visible != nullptr) title = call_display_title(found.visible->definition, arguments);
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
    return success(id, tools::render_tool_result_wire_value(std::move(*outcome), reply_context));
  }
  const types::ClientError& error = outcome.error();
  const auto kind = error.kind();
  if (stateless && (kind == ClientErrorKind::Validation || kind == ClientErrorKind::Serialization ||
                    kind == ClientErrorKind::InvalidUuid)) {
    return Reply{
        id,
        {},
        types::error_envelope(id, types::kInvalidParams, types::client_error_user_message(error))};
  }
  json result;
  if (kind == ClientErrorKind::InsufficientCredits) {
    const auto* shortage = error.get<types::ClientError::InsufficientCredits>();
    const types::ToolResult credits =
        types::insufficient_credits_result(shortage->required, shortage->available);
    result = {{"content", types::encode_content_items(credits.content, types::MCP_CONTENT_FORM)},
              {"isError", true}};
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
  return success(id, std::move(result));
}

}  // namespace qx::server
