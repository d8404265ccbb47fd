/*
 * Carries one tools/call from its params to either a tool result or a JSON-RPC error. The core
 * reads name and arguments, looks the name up, and then branches: meta tools run through
 * meta_tool_outcome, hidden tools are refused with advice, and the rest go to the registry. The
 * route decides which wire context is used, which checks apply early, and how a failure is shaped.
 * Whatever must be read from the arguments is read before they are moved into the tool, so the
 * order of steps in the core matters.
 */
#include "mcp-server/server/tool_call.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/http_initialize.hpp"
#include "mcp-server/runtime_evidence.hpp"
#include "mcp-server/server/auto_init.hpp"
#include "mcp-server/server/display_titles.hpp"
#include "mcp-server/server/execute.hpp"
#include "mcp-server/server/operations.hpp"
#include "mcp-server/server/tool_wire.hpp"
#include "mcp-tools/wire_result.hpp"
#include "mcp-types/protocol/credits.hpp"
#include "mcp-types/protocol/protocol.hpp"

namespace qx::server {

using nlohmann::json;
using types::ClientErrorKind;
using Clock = std::chrono::steady_clock;

namespace {

bool road_is_http(ToolCallRoad road) { return road != ToolCallRoad::Stdio; }

// Picks the wire context for the road. `include_structured` takes effect on the stdio road alone;
// the HTTP and REST branches return before it is applied. The REST context also carries no request
// id.
tools::WireContext road_wire_context(const ToolCallRoute& route, const json* id,
                                     std::optional<std::string> title,
                                     std::optional<std::string> icon, bool include_structured) {
  // The id is copied into shared ownership, so the context does not depend on the caller's
  // pointer. A null pointer becomes a JSON null.
  auto request_id = std::make_shared<const json>(id != nullptr ? *id : json());
  switch (route.road) {
    case ToolCallRoad::HttpClassic:
    case ToolCallRoad::HttpStateless:
      return tools::wire_context_for_http_jsonrpc(std::move(request_id), std::move(title),
                                                  std::move(icon));
    case ToolCallRoad::Rest:
      return tools::wire_context_for_http_rest(std::move(title), std::move(icon));
    case ToolCallRoad::Stdio:
      break;
  }
  tools::WireContext context =
      tools::wire_context_for_stdio(std::move(request_id), std::move(title), std::move(icon));
  context.include_structured = include_structured;
  return context;
}

// A cell on the route wins. Otherwise this takes the cell of the message in scope, or a fresh one
// when there is none.
std::shared_ptr<tools::WireDecisionCell> road_cell(const ToolCallRoute& route) {
  return route.cell ? route.cell : current_decision_cell();
}

ToolCallOutcome result_outcome(json result) {
  ToolCallOutcome outcome;
  outcome.result = std::move(result);
  return outcome;
}

ToolCallOutcome error_outcome(std::int32_t code, std::string message) {
  ToolCallOutcome outcome;
  outcome.error = types::JsonRpcError{code, std::move(message), std::nullopt};
  return outcome;
}

// Without a title the result stays untouched and the icon is dropped too. With one, `_meta` is
// assigned whole, so anything already under that key is replaced.
void with_display_title(json& result, const std::optional<std::string>& title,
                        const std::string& icon) {
  if (!title) return;
  result["title"] = *title;
  result["_meta"] = {{"quorvelantrix", {{"title", *title}, {"icon", icon}}}};
}

// A meta tool's reply: its result as the wire value, without a title.
ToolCallOutcome meta_tool_outcome(const json* id, const tools::RegisteredTool& meta,
                                  std::string_view name, json arguments, const McpServer& server,
                                  const ToolCallRoute& route, bool include_structured) {
  tools::WireTransport transport = tools::WireTransport::kStdio;
  if (route.road == ToolCallRoad::HttpClassic || route.road == ToolCallRoad::HttpStateless) {
    transport = tools::WireTransport::kHttpJsonRpc;
  } else if (route.road == ToolCallRoad::Rest) {
    transport = tools::WireTransport::kHttpRest;
  }
  // The telemetry context is taken from the arguments here because the call below moves them away.
  ServerCall call(server, id, telemetry_request_context(arguments), include_structured, transport,
                  route.cell);
  tools::ToolContext context{name, server.registry.get(), &call};
  const tools::ToolOutcome outcome =
      tools::run_tool_call(*meta.tool, std::move(arguments), context);
  // A failed meta tool becomes an error tool result on every road, JSON-RPC over HTTP included,
  // and `failed` stays false. It does not pass through failure_outcome.
  if (!outcome) {
    return result_outcome(
        error_result_value("[ERROR] " + types::client_error_user_message(outcome.error())));
  }
  // A tool whose definition declares a structured reply gets structured content even when neither
  // the call nor the process setting asks for it.
  const bool structured_reply = meta.definition.facts.structured_reply;
  tools::WireContext wire = road_wire_context(route, id, std::nullopt, std::nullopt,
                                              include_structured || structured_reply);
  // Only a cell on the route is attached; without one the context keeps the decision it was built
  // with.
  if (route.cell) wire.decision = route.cell;
  return result_outcome(tools::render_tool_result_wire_value(
      *outcome, wire, structured_reply || types::include_structured_content()));
}

// A failed direct call, as each road answers it.
ToolCallOutcome failure_outcome(const types::ClientError& error, const ToolCallRoute& route,
                                const std::optional<std::string>& title, const std::string& icon) {
  const auto kind = error.kind();
  const std::string message = types::client_error_user_message(error);
  // These kinds put the fault in the caller's arguments. Only the two stateless paths turn them
  // into invalid-params errors.
  const bool argument_fault = kind == ClientErrorKind::Validation ||
                              kind == ClientErrorKind::Serialization ||
                              kind == ClientErrorKind::InvalidUuid;
  const bool parser_warning = types::is_nonblocking_parser_error(error);
  switch (route.road) {
    case ToolCallRoad::HttpClassic:
    case ToolCallRoad::HttpStateless: {
      if (parser_warning) {
        spdlog::debug("suppressed non-blocking ParserError in JSON-RPC tool response error={}",
                      message);
      }
      // The same Validation error gives kInvalidParams on HttpStateless and kInternalError on
      // HttpClassic.
      const bool invalid_params = route.road == ToolCallRoad::HttpStateless && argument_fault;
      return error_outcome(invalid_params ? types::kInvalidParams : types::kInternalError,
                           message);
    }
    case ToolCallRoad::Rest: {
      if (parser_warning) {
        spdlog::debug("suppressed non-blocking ParserError in HTTP tool response error={}",
                      message);
      }
      json result = error_result_value("Error: " + message);
      with_display_title(result, title, icon);
      ToolCallOutcome outcome = result_outcome(std::move(result));
      outcome.failed = true;
      return outcome;
    }
    case ToolCallRoad::Stdio:
      break;
  }
  // Must come before the tool-result branches below, which would otherwise answer the fault as an
  // error result. This reply has no title and leaves `failed` false.
  if (route.stdio_stateless && argument_fault) {
    return error_outcome(types::kInvalidParams, message);
  }
  json result;
  // A credit shortage has its own content items, built from the required and available amounts, in
  // place of the "[ERROR] " line. The result is assembled by hand, so `isError` is set here.
  if (kind == ClientErrorKind::InsufficientCredits) {
    const auto* shortage = error.get<types::ClientError::InsufficientCredits>();
    const types::ToolResult credits =
        types::insufficient_credits_result(shortage->required, shortage->available);
    result = {{"content", types::encode_content_items(credits.content, types::MCP_CONTENT_FORM)},
              {"isError", true}};
  } else {
    if (parser_warning) {
      spdlog::debug("suppressed non-blocking ParserError in stdio tool response error={}",
                    message);
    }
    result = error_result_value("[ERROR] " + message);
  }
  with_display_title(result, title, icon);
  ToolCallOutcome outcome = result_outcome(std::move(result));
  outcome.failed = true;
  return outcome;
}

}  // namespace

std::string hidden_tool_text(std::string_view name) {
  return "[ERROR] '" + std::string(name) +
         "' is hidden on the adaptive surface. Call tool_search(query=\"...\") first, then "
         "execute_operation(name=\"" +
         std::string(name) + "\", arguments={...}).";
}

std::optional<types::JsonRpcError> validate_stateless_tool_arguments(
    const tools::ToolRegistry& registry, std::string_view name, const json& arguments) {
  const tools::ToolLookup found = registry.lookup(name);
  if (found.meta == nullptr) return std::nullopt;
  // The meta tool itself judges the arguments; the text it returns becomes the error message.
  if (auto refusal = found.meta->tool->refuse_arguments(arguments)) {
    return types::JsonRpcError{types::kInvalidParams, std::move(*refusal), std::nullopt};
  }
  return std::nullopt;
}

// Each return path sets exactly one of `result` and `error`, and handle_tool_call relies on that
// when it dereferences the result. A new early return has to keep to it.
ToolCallOutcome run_tool_call_core(const json* id, const json& params, const McpServer& server,
                                   const ToolCallRoute& route) {
  auto& registry = *server.registry;
  const bool http = road_is_http(route.road);
  std::string name;
  bool named = false;
  // Missing arguments count as an empty object. A value that is present is taken as it is,
  // whatever its JSON type.
  json arguments = json::object();
  if (params.is_object()) {
    if (auto it = params.find("name"); it != params.end() && it->is_string()) {
      name = *it;
      named = true;
    }
    if (auto it = params.find("arguments"); it != params.end()) arguments = *it;
  }
  // Stdio goes on with an empty name here and leaves the answer to the lookup and the registry.
  if (http && !named) return error_outcome(types::kInvalidParams, "Missing 'name' parameter");
  // Runs ahead of dispatch, so a refused meta tool call never reaches the tool and is answered as
  // invalid params.
  if (route.road == ToolCallRoad::HttpStateless) {
    if (auto refusal = validate_stateless_tool_arguments(registry, name, arguments)) {
      ToolCallOutcome outcome;
      outcome.error = std::move(*refusal);
      return outcome;
    }
  }
  // Decided from the arguments as the client sent them, before the stdio step below is handed the
  // same object.
  const bool include_structured = is_help_workflow_call(name, arguments);
  // The stdio server binds a folder on first use; the gateway's callers
  // name their scope per request.
  if (!http) auto_initialize(name, arguments, server);

  const tools::ToolLookup found = registry.lookup(name);
  if (found.meta != nullptr) {
    return meta_tool_outcome(id, *found.meta, name, std::move(arguments), server, route,
                             include_structured);
  }
  // The refusal is a normal error result with `hidden` set, not a failed call, and its text tells
  // the agent how to reach the tool. The blocked attempt is recorded only when telemetry exists.
  if (found.hidden) {
    if (server.telemetry) {
      record_hidden_direct_call_blocked(telemetry_request_context(arguments), *server.telemetry,
                                        name, registry.adaptive_surface_enabled());
    }
    ToolCallOutcome outcome = result_outcome(error_result_value(hidden_tool_text(name)));
    outcome.hidden = true;
    return outcome;
  }
  // Only this road rejects an unknown name here. On the others the call goes on without a title,
  // and the registry answers for the name.
  if (route.road == ToolCallRoad::HttpStateless && found.visible == nullptr) {
    return error_outcome(types::kInvalidParams, "Unknown tool: " + name);
  }

  std::optional<std::string> title;
  // The title may depend on the arguments, so it is worked out before they are moved into the
  // registry call.
  if (found.visible != nullptr) title = call_display_title(found.visible->definition, arguments);
  const std::string icon(tool_glyph(name));
  tools::WireContext context = road_wire_context(route, id, title, icon, include_structured);
  context.decision = road_cell(route);

  // Also taken before the move; the stdio record written after the call still needs it.
  const TelemetryRequestContext telemetry_context = telemetry_request_context(arguments);
  const auto started_at = Clock::now();
  // The parsed arguments kept one of each repeated name; a tool that
  // refuses them learns of them here.
  std::optional<tools::RepeatedArgumentNames> repeated;
  // The names come from the message scope that the stdio loop sets up. Without such a scope, or
  // without repeats, the list is empty and the registry gets a null pointer.
  if (auto names = message_repeated_names(kCallArgumentsPointer); !names.empty()) {
    repeated.emplace(name, std::move(names));
  }
  // The lambda limits WireScope to the call itself: the context is in scope while the tool runs
  // and gone before telemetry and rendering.
  tools::ToolOutcome outcome = [&] {
    tools::WireScope scope(context);
    return registry.call_tool(name, std::move(arguments), repeated ? &*repeated : nullptr);
  }();
  // Counts a call as an error both when it failed outright and when the tool returned a result
  // flagged as an error.
  if (server.telemetry && !http) {
    const bool is_error = !outcome || outcome->is_error;
    record_stdio_tool_call(*server.telemetry, telemetry_context, name, Clock::now() - started_at,
                           is_error);
  }
  // Only an outright failure is mapped by road. A result with is_error set continues below and is
  // rendered like any other.
  if (!outcome) return failure_outcome(outcome.error(), route, title, icon);

  if (!http) record_runtime_evidence(server, name, *outcome);
  // REST records no tool-use success; the JSON-RPC roads do.
  const bool jsonrpc_road =
      route.road == ToolCallRoad::HttpClassic || route.road == ToolCallRoad::HttpStateless;
  if (jsonrpc_road && server.telemetry) record_core_tool_success(*server.telemetry, name, *outcome);
  // Rendering gets a copy of the context with an empty cell of its own, so it neither sees nor
  // alters the decision in the cell the tool ran with.
  tools::WireContext reply_context = context;
  reply_context.decision = std::make_shared<tools::WireDecisionCell>();
  // Moves the outcome out, so the evidence and success records above have to come first.
  return result_outcome(tools::render_tool_result_wire_value(std::move(*outcome), reply_context));
}

Reply handle_tool_call(const json* id, const json& params, const McpServer& server,
                       bool stateless) {
  // The road keeps its Stdio default and no cell is set, so the core falls back to the cell of the
  // current message.
  ToolCallRoute route;
  route.stdio_stateless = stateless;
  ToolCallOutcome outcome = run_tool_call_core(id, params, server, route);
  if (outcome.error) return Reply{id, {}, types::error_envelope(id, *outcome.error)};
  return Reply{id, types::JsonValue(std::move(*outcome.result))};
}

}  // namespace qx::server
