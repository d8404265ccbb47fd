#include "mcp-server/transport/http/mcp_methods.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/request_context.hpp"
#include "mcp-server/http_initialize.hpp"
#include "mcp-server/server/handler.hpp"
#include "mcp-server/server/tool_call.hpp"
#include "mcp-server/server/tools_list.hpp"
#include "mcp-server/transport/http/server_choice.hpp"
#include "mcp-tools/registry.hpp"
#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/json/json_writer.hpp"

namespace qx::server::http {

using nlohmann::json;

namespace {

std::string_view toolset_key_name(types::Toolset toolset) {
  switch (toolset) {
    case types::Toolset::Light:
      return "light";
    case types::Toolset::Standard:
      return "standard";
    case types::Toolset::Full:
      return "complete";
  }
  return "standard";
}

std::string_view flag_text(bool on) { return on ? "true" : "false"; }

void write_error(std::string& out, const types::JsonRpcError& error) {
  out += R"({"code":)";
  types::json::write_int(out, error.code);
  out += R"(,"message":)";
  types::json::write_string(out, error.message);
  if (error.data) {
    out += R"(,"data":)";
    types::json::write_value(out, **error.data);
  }
  out += '}';
}

}  // namespace

MethodOutcome MethodOutcome::success(json value) {
  MethodOutcome outcome;
  outcome.result = std::move(value);
  return outcome;
}

MethodOutcome MethodOutcome::failure(std::int32_t code, std::string message) {
  MethodOutcome outcome;
  outcome.error = types::JsonRpcError{code, std::move(message), std::nullopt};
  return outcome;
}

json MethodOutcome::value() const {
  if (result) return *result;
  if (listing) return *listing->value;
  return json();
}

JsonRpcReply JsonRpcReply::of(std::optional<json> id, MethodOutcome outcome) {
  JsonRpcReply reply;
  reply.id = std::move(id);
  reply.error = std::move(outcome.error);
  if (!reply.error) {
    reply.result = std::move(outcome.result);
    reply.listing = std::move(outcome.listing);
  }
  return reply;
}

Result<std::string, std::string> jsonrpc_response(const JsonRpcReply& reply) {
  std::string out = R"({"jsonrpc":"2.0")";
  if (reply.id) {
    out += R"(,"id":)";
    types::json::write_value(out, *reply.id);
  }
  if (reply.result) {
    out += R"(,"result":)";
    types::json::write_value(out, *reply.result);
  } else if (reply.listing) {
    // A listing is most of the reply: room for all of it at once, or the
    // closing brace doubles a reply of 130 KB into 260 KB, which a reply
    // held behind a client's window keeps.
    constexpr std::string_view kResult = R"(,"result":)";
    out.reserve(out.size() + kResult.size() + reply.listing->text.size() + 1);
    out += kResult;
    out += reply.listing->text;
  }
  if (reply.error) {
    out += R"(,"error":)";
    write_error(out, *reply.error);
  }
  out += '}';
  return out;
}

std::string tool_surface_key(const types::ClientConfig& config, bool adaptive_surface) {
  std::string key = "toolset=";
  key += toolset_key_name(config.toolset);
  key += "|progressive=";
  key += flag_text(config.progressive_mode);
  key += "|router=";
  key += flag_text(config.router_mode);
  key += "|consolidated=";
  key += flag_text(config.consolidated);
  key += "|surface=";
  key += adaptive_surface ? "openai_agentic" : "default";
  return key;
}

MethodOutcome handle_tools_list(const HttpAppState& state, std::shared_ptr<McpServer> server) {
  if (!server) server = server_for_request(state);
  const types::ClientConfig config = client::effective_client_config(state.config);
  const std::string key =
      tool_surface_key(config, server->registry->adaptive_surface_enabled());
  MethodOutcome outcome;
  if (state.tools_list_cache) outcome.listing = state.tools_list_cache->find(key);
  if (!outcome.listing) {
    outcome.listing = server->registry->rendered_listing(&render_tools_list);
    if (state.tools_list_cache) state.tools_list_cache->insert(key, outcome.listing);
  }
  return outcome;
}

MessageRepeatedNames call_argument_repeats(types::RepeatedNames repeated,
                                           std::string_view arguments) {
  types::RepeatedNames placed;
  for (types::RepeatedNames::Found& found : repeated.found) {
    const std::string_view pointer = found.pointer;
    if (!pointer.starts_with(arguments)) continue;
    const std::string_view below = pointer.substr(arguments.size());
    if (!below.empty() && below.front() != '/') continue;
    placed.found.push_back(types::RepeatedNames::Found{
        std::string(kCallArgumentsPointer) + std::string(below), std::move(found.name)});
  }
  if (placed.found.empty()) return nullptr;
  return std::make_shared<const types::RepeatedNames>(std::move(placed));
}

MethodOutcome handle_http_tools_call(const HttpAppState& state, const json& params,
                                     const json* id, const WireCell& cell, bool stateless,
                                     std::shared_ptr<McpServer> server,
                                     MessageRepeatedNames repeated) {
  if (!server) server = server_for_request(state);
  ToolCallRoute route;
  route.road = stateless ? ToolCallRoad::HttpStateless : ToolCallRoad::HttpClassic;
  route.cell = cell ? cell : std::make_shared<tools::WireDecisionCell>();
  ToolCallOutcome core = with_repeated_names(
      std::move(repeated), [&] { return run_tool_call_core(id, params, *server, route); });
  MethodOutcome outcome;
  outcome.error = std::move(core.error);
  if (!outcome.error) outcome.result = std::move(core.result);
  return outcome;
}

RestToolReply rest_tool_call(const HttpAppState& state, std::string_view name, json arguments,
                             MessageRepeatedNames repeated) {
  const std::shared_ptr<McpServer> server = server_for_request(state);
  RestToolReply reply;
  reply.cell = std::make_shared<tools::WireDecisionCell>();
  ToolCallRoute route;
  route.road = ToolCallRoad::Rest;
  route.cell = reply.cell;
  json params = json::object();
  params["name"] = std::string(name);
  params["arguments"] = std::move(arguments);
  ToolCallOutcome core = with_repeated_names(
      std::move(repeated), [&] { return run_tool_call_core(nullptr, params, *server, route); });
  reply.status = core.failed || core.hidden ? 400 : 200;
  reply.account = !core.hidden;
  reply.body = core.result ? std::move(*core.result) : json::object();
  return reply;
}

MethodOutcome http_initialize(const HttpAppState& state, const json& params,
                              std::optional<std::string> session_id,
                              const std::optional<HttpClientHeaders>& client_headers,
                              std::shared_ptr<McpServer> server) {
  HttpInitialize http{std::move(session_id), client_headers, server == nullptr};
  const json none = json::object();
  json result = answer_initialize(params.is_null() ? none : params, *state.server, &http);
  // A request whose overrides shape its own surface is answered from it.
  if (!server) server = server_for_request(state);
  if (server != state.server) result = handle_http_initialize(*server);
  return MethodOutcome::success(std::move(result));
}

}  // namespace qx::server::http
