#include "mcp-server/transport/http/rest.hpp"

#include <algorithm>
#include <utility>
#include <vector>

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

std::optional<ToolRequest> read_plain_tool_request(std::string_view text,
                                                   types::RepeatedNames* repeated) {
  static const std::string kInput = "input";
  types::JsonReader in(text);
  in.set_repeated_names(repeated);
  // The object spends a level of the nesting budget, as it does on both
  // readings, so its members fail exactly where they would there.
  if (in.peek_ws() != '{' || !in.enter()) return std::nullopt;
  in.eat();
  ToolRequest out;
  bool seen_tool = false;
  bool seen_input = false;
  // The record passes over the other names, but parse_json reads them, so
  // they are read here too, and one given twice is noted at the top as
  // only parse_json notes it: the two readings judge that body.
  std::vector<std::string> others;
  for (bool first = true;; first = false) {
    std::string_view key;
    const types::JsonReader::MemberStep step = in.next_member(first, key);
    if (step == types::JsonReader::MemberStep::End) break;
    if (step != types::JsonReader::MemberStep::Member) return std::nullopt;
    // Decided before the value is read: the name's view may be the
    // reader's scratch, which the next string reuses.
    if (key == "tool") {
      if (seen_tool || in.peek_ws() != '"') return std::nullopt;
      seen_tool = true;
      in.eat();
      std::string_view value;
      if (!in.string(value)) return std::nullopt;
      out.tool.assign(value);
      continue;
    }
    nlohmann::json value;
    if (key == "input") {
      if (seen_input) return std::nullopt;
      seen_input = true;
      if (!in.member_value(kInput, value)) return std::nullopt;
      out.input = types::JsonValue(std::move(value));
      continue;
    }
    if (std::find(others.begin(), others.end(), key) != others.end()) return std::nullopt;
    others.emplace_back(key);
    if (!in.member_value(others.back(), value)) return std::nullopt;
  }
  in.leave();
  if (!seen_tool || !in.finish()) return std::nullopt;
  return out;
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

// A plain body is read once; any other is read as JSON and then as the
// record, for the refusals and words those two readings give.
Result<ToolRequest, HttpResponse> extract_tool_request(const HttpRequest& request,
                                                       types::RepeatedNames* repeated) {
  return extract_record_body<ToolRequest>(
      request, repeated,
      [](std::string_view text, types::RepeatedNames* noted) {
        return read_plain_tool_request(text, noted);
      },
      [](std::string_view text) { return types::json::from_text<ToolRequest>(text); });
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
  auto decoded = extract_tool_request(request, &repeated);
  if (!decoded) return std::move(decoded).error();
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
