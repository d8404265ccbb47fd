#include "mcp-server/transport/http/rest.hpp"

#include <utility>

#include "mcp-server/http_initialize.hpp"
#include "mcp-server/server/tools_list.hpp"
#include "mcp-server/transport/http/auth_helpers.hpp"
#include "mcp-server/transport/http/json_extract.hpp"
#include "mcp-server/transport/http/mcp_methods.hpp"
#include "mcp-server/transport/http/routes.hpp"
#include "mcp-server/transport/http/server_choice.hpp"
#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/protocol/protocol.hpp"

namespace qx::server::http {

using nlohmann::json;

const types::json::Record& describe(const ToolRequest*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&ToolRequest::tool>("tool"),
      types::json::defaulted<&ToolRequest::input>("input"),
  };
  static constexpr types::json::Record record{"ToolRequest", fields};
  return record;
}

json health_document() {
  return {{"server", types::kServerName}, {"status", "ok"}, {"version", types::kServerVersion}};
}

namespace {

// Serialises once: the bytes counted are the bytes sent.
HttpResponse rest_final_response(int status, const json& body, const WireCell& cell, bool account) {
  HttpResponse response = json_response(body);
  if (response.status == 200 && account && cell) {
    (void)tools::count_wire_tokens(response.body, *cell, "mcp_http_rest_final_response");
  }
  if (response.status == 200) response.status = status;
  return response;
}

HttpResponse reply_of(RestToolReply reply) {
  return rest_final_response(reply.status, reply.body, reply.cell, reply.account);
}

// Past the permits: the REST surface's error object, with the text every
// other route answers.
HttpResponse rest_busy_response() {
  HttpResponse response = json_response(json{{"error", kServerBusyMessage}});
  if (response.status == 200) response.status = 503;
  response.busy_refusal = true;
  return response;
}

}  // namespace

HttpResponse handle_health(const HttpAppState&, HttpRequest&) {
  return json_response(health_document());
}

HttpResponse handle_rest_initialize(const HttpAppState& state, HttpRequest& request) {
  const ConcurrencyLimiter::Permit permit = take_request_permit(*state.concurrency, request);
  if (!permit) return rest_busy_response();
  const VerdictScope verdict(permit);
  // The body is not read: any body, or none, gets the same answer. The
  // initialize answer has no failure of its own, so there is no 500 road.
  return json_response(handle_http_initialize(*server_for_request(state)));
}

HttpResponse handle_rest_tools_list(const HttpAppState& state, HttpRequest& request) {
  auto query = extract_query(request, {"category", "format"});
  if (!query) return std::move(query).error();
  std::optional<std::string_view> category;
  if (auto it = query->find("category"); it != query->end()) category = it->second;
  const ConcurrencyLimiter::Permit permit = take_request_permit(*state.concurrency, request);
  if (!permit) return rest_busy_response();
  const VerdictScope verdict(permit);
  // Built afresh on every call: this route does not use tools/list's cache.
  const std::shared_ptr<McpServer> server = server_for_request(state);
  return json_response(json{{"tools", build_tools_list(*server->registry, category)}});
}

HttpResponse handle_rest_tools_call(const HttpAppState& state, HttpRequest& request) {
  types::RepeatedNames repeated;
  auto body = extract_json_body(request, &repeated);
  if (!body) return std::move(body).error();
  auto decoded = types::json::from_text<ToolRequest>(request.body);
  if (!decoded) return json_decode_rejection(decoded.error().to_string());
  const ConcurrencyLimiter::Permit permit = take_request_permit(*state.concurrency, request);
  if (!permit) return rest_busy_response();
  const VerdictScope verdict(permit);
  return reply_of(rest_tool_call(state, decoded->tool, std::move(*decoded->input),
                                 call_argument_repeats(std::move(repeated), "/input")));
}

HttpResponse handle_rest_tool_by_name(const HttpAppState& state, HttpRequest& request,
                                      std::string_view name) {
  types::RepeatedNames repeated;
  auto body = extract_json_body(request, &repeated);
  if (!body) return std::move(body).error();
  const ConcurrencyLimiter::Permit permit = take_request_permit(*state.concurrency, request);
  if (!permit) return rest_busy_response();
  const VerdictScope verdict(permit);
  // The body is the tool's arguments.
  return reply_of(rest_tool_call(state, name, std::move(body).value(),
                                 call_argument_repeats(std::move(repeated), "")));
}

}  // namespace qx::server::http
