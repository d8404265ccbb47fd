// POST /mcp and the named client endpoints /chatgpt, /claude and /client:
// one JSON-RPC message in, one JSON reply out, on the classic road
// (initialize, ping, a session header) or the stateless one (every request
// carries its own metadata and headers).
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "mcp-client/request_context.hpp"
#include "mcp-server/http_initialize.hpp"
#include "mcp-server/server/handler.hpp"
#include "mcp-server/transport/http/auth_helpers.hpp"
#include "mcp-server/transport/http/json_extract.hpp"
#include "mcp-server/transport/http/mcp_headers.hpp"
#include "mcp-server/transport/http/mcp_methods.hpp"
#include "mcp-server/transport/http/routes.hpp"
#include "mcp-server/transport/http/server_choice.hpp"
#include "mcp-server/transport/http/transport_events.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/registry.hpp"
#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/protocol/protocol.hpp"

namespace qx::server::http {

using nlohmann::json;

namespace {

// The endpoint's own 403, 406 and 503 refusals share this code, so a client tells them apart by
// the HTTP status and the message.
constexpr std::int32_t kEndpointError = -32000;
constexpr std::string_view kDefaultContextModeKey = "default_context_mode";

struct McpEndpointQuery {
  std::optional<std::string> default_context_mode;
};

// An absent key leaves the optional empty, while a key sent without a value gives an empty string;
// apply_default_context_mode treats both as nothing to apply. When the query itself is refused,
// the error is already a finished HTTP response and the caller returns it as it stands.
Result<McpEndpointQuery, HttpResponse> read_endpoint_query(const HttpRequest& request) {
  auto fields = extract_query(request, {kDefaultContextModeKey});
  if (!fields) return err(std::move(fields.error()));
  McpEndpointQuery out;
  if (auto it = fields->find(kDefaultContextModeKey); it != fields->end()) {
    out.default_context_mode = it->second;
  }
  return out;
}

// Returns a view into the argument, so the text behind it must outlive the result. For " \tfull\n"
// first is 2 and last is 5, which gives substr(2, 4), "full"; text of white space alone gives an
// empty view.
std::string_view trim_white(std::string_view v) {
  const auto first = v.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = v.find_last_not_of(" \t\r\n\f\v");
  return v.substr(first, last - first + 1);
}

// Supplies the mode from the URL's query to a tools/call of the tool "context" and leaves other
// requests untouched. It edits the decoded request in place, so the later checks and the call
// itself see the same params.
void apply_default_context_mode(const McpEndpointQuery& query, types::JsonRpcRequest& request) {
  if (!query.default_context_mode) return;
  const std::string_view mode = trim_white(*query.default_context_mode);
  if (mode.empty() || request.method != "tools/call") return;
  json& params = *request.params;
  if (!params.is_object()) return;
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string() || *name != "context") return;
  json& arguments = params["arguments"];
  // operator[] above adds a null member when the caller sent no arguments; that null, like another
  // non-object value, becomes an empty object here so that a member can be set on it.
  if (!arguments.is_object()) arguments = json::object();
  // What the caller wrote wins over the query: the test is for the member's presence, so even an
  // explicit null mode is kept.
  if (!arguments.contains("mode")) arguments["mode"] = std::string(mode);
}

bool accepts_both_media_types(const HttpRequest& request) {
  const std::optional<std::string_view> accept = request.header("accept");
  if (!accept || !is_visible_header_value(*accept)) return false;
  return accept->find("application/json") != std::string_view::npos &&
         accept->find("text/event-stream") != std::string_view::npos;
}

// A UUID header counts only as it was sent: visible, untrimmed, parsable;
// the first name wins even when its value is not a UUID.
std::optional<types::Uuid> uuid_header(const HttpRequest& request, std::string_view first,
                                       std::string_view second) {
  std::optional<std::string_view> value = request.header(first);
  if (!value) value = request.header(second);
  if (!value || !is_visible_header_value(*value)) return std::nullopt;
  auto id = types::Uuid::parse(*value);
  if (!id) return std::nullopt;
  return *id;
}

// Null means the request has no id, while an id held as JSON null still gives a pointer. It points
// into the request and must not outlive it.
const json* id_pointer(const types::JsonRpcRequest& request) {
  return request.id ? &**request.id : nullptr;
}

// Copies the id, so that a reply can own it apart from the request.
std::optional<json> id_value(const types::JsonRpcRequest& request) {
  if (!request.id) return std::nullopt;
  return **request.id;
}

// If the reply cannot be written as text, the status is still sent, with an empty body.
HttpResponse reply_response(int status, const JsonRpcReply& reply) {
  auto text = jsonrpc_response(reply);
  return HttpResponse::json(status, text ? std::move(*text) : std::string());
}

HttpResponse error_response(int status, std::optional<json> id, types::JsonRpcError error) {
  JsonRpcReply reply;
  reply.id = std::move(id);
  reply.error = std::move(error);
  return reply_response(status, reply);
}

HttpResponse endpoint_error(int status, std::optional<json> id, std::string message) {
  return error_response(status, std::move(id),
                        types::JsonRpcError{kEndpointError, std::move(message), std::nullopt});
}

// Puts the decoded request back into the whole JSON-RPC message that respond takes. An absent id
// and null params are left out rather than written as null.
json message_of(const types::JsonRpcRequest& request) {
  json message = json::object();
  message["jsonrpc"] = request.jsonrpc;
  if (request.id) message["id"] = **request.id;
  message["method"] = request.method;
  if (!request.params->is_null()) message["params"] = *request.params;
  return message;
}

// Turns what respond gives back into the form the other branches of handle_mcp_post produce,
// looking for an error line first, then a rendered listing, then a plain result.
MethodOutcome outcome_of_reply(Reply reply) {
  if (reply.error_line) {
    // respond's own refusals are whole lines; the endpoint answers the
    // record of them.
    const json line = json::parse(*reply.error_line, nullptr, false);
    const json& error = line.is_object() && line.contains("error") ? line["error"] : json();
    MethodOutcome outcome;
    outcome.error = types::JsonRpcError{
        error.value("code", types::kInternalError), error.value("message", std::string()),
        error.contains("data") ? std::optional<types::JsonValue>(error["data"]) : std::nullopt};
    return outcome;
  }
  if (reply.listing) {
    MethodOutcome outcome;
    outcome.listing = std::move(reply.listing);
    return outcome;
  }
  return MethodOutcome::success(reply.result.take());
}

// Exact comparison: "/claude/" with a closing slash is not a named endpoint and gets no full tool
// profile from handle_mcp_post.
bool is_named_endpoint(std::string_view path) {
  return path == "/chatgpt" || path == "/claude" || path == "/client";
}

// One minute in milliseconds. Both ways of answering a stateless tools/list pass it on, the kept
// listing and the one decorated for a single request.
constexpr std::uint64_t kStatelessListTtlMs = 60000;

// The stateless road's list is the surface's list with its metadata and
// cache hints: written once per surface, as the classic list is, instead of
// copying and writing some 70 KB again for every request.
std::shared_ptr<const tools::RenderedListing> stateless_listing(
    ToolsListCache& cache, const std::string& surface_key,
    const tools::RenderedListing& listing) {
  // The classic listing lies in the same cache under the bare surface key; the prefix keeps the
  // two renderings apart.
  const std::string key = "stateless|" + surface_key;
  if (auto kept = cache.find(key)) return kept;
  json value = types::decorate_cacheable_result(*listing.value, kStatelessListTtlMs);
  auto decorated = std::make_shared<tools::RenderedListing>();
  // The text must be written before the next line moves the value away.
  types::json::write_value(decorated->text, value);
  decorated->value = types::JsonValue(std::move(value));
  // Find and insert are separate steps, so two requests that miss together each render the listing
  // and each answer with their own.
  cache.insert(key, decorated);
  return decorated;
}

}  // namespace

// Works from refusals to the answer: query, body, origin, accepted types, then the stateless
// checks. Requests without an id end there, and only the rest take a concurrency permit and reach
// a method. Each method leaves a MethodOutcome, and the end of the function alone turns it into
// status, decoration and body.
HttpResponse handle_mcp_post(const HttpAppState& state, HttpRequest& http) {
  auto query = read_endpoint_query(http);
  if (!query) return std::move(query.error());
  // A json object holds one value per name, so repeated names can be seen only while the body is
  // decoded. They are collected here and handed to the tools/call branch.
  types::RepeatedNames repeated;
  auto decoded = extract_json_rpc_body(http, &repeated);
  if (!decoded) return std::move(decoded.error());
  types::JsonRpcRequest& request = *decoded;

  const bool named = is_named_endpoint(http.path);
  // The middleware refuses first; the endpoint stays safe when mounted
  // without it.
  if (!check_request_origin(http.headers)) {
    return endpoint_error(403, id_value(request), std::string(kOriginForbidden));
  }
  if (!accepts_both_media_types(http)) {
    // Unlike the 403, 400 and 503 refusals below and above, this one carries no request id.
    return endpoint_error(
        406, std::nullopt,
        "Not Acceptable: Client must accept both application/json and text/event-stream");
  }
  // Done before the stateless checks, so that the params they examine are the ones the tool is
  // later called with.
  apply_default_context_mode(*query, request);
  const bool stateless = is_stateless_request(http.headers, request);
  if (stateless) {
    if (auto ok = types::validate_stateless_request(request.jsonrpc, id_pointer(request),
                                                    request.method);
        !ok) {
      return error_response(400, id_value(request), std::move(ok.error()));
    }
    if (auto refusal = validate_mcp_headers(http.headers, request)) {
      return error_response(400, id_value(request), std::move(*refusal));
    }
  }
  // A message without an id expects no reply: nothing below runs for it, so it takes no permit and
  // calls no tool. On the stateless road it has already passed the checks above, so bad headers
  // are answered with 400 and not with 202.
  if (!request.id) return HttpResponse::empty(202);

  // A local of the whole function, so the slot stays taken until the response has been built.
  const ConcurrencyLimiter::Permit permit = take_request_permit(*state.concurrency, http);
  if (!permit) {
    HttpResponse refused = endpoint_error(503, id_value(request), std::string(kServerBusyMessage));
    refused.busy_refusal = true;
    return refused;
  }
  // Declared after the permit it is built from, so it is destroyed first, while the permit still
  // exists.
  const VerdictScope verdict(permit);

  const std::string& method = request.method;
  std::optional<std::string> session_id;
  // Only a classic initialize mints a session id; the same value keys the session below and goes
  // out in the mcp-session-id header.
  if (!stateless && method == "initialize") session_id = types::Uuid::new_v4().to_string();
  std::optional<std::string> tool_name;
  // The name read here serves the tool call event alone. When it is missing or not a string, no
  // event is sent, and the handler still judges the call.
  if (method == "tools/call" && request.params->is_object()) {
    if (auto it = request.params->find("name"); it != request.params->end() && it->is_string()) {
      tool_name = it->get<std::string>();
    }
  }
  const auto started_at = std::chrono::steady_clock::now();
  const std::optional<types::Uuid> workspace_id =
      uuid_header(http, "x-quorvelantrix-workspace-id", "x-workspace-id");
  const std::optional<types::Uuid> project_id =
      uuid_header(http, "x-quorvelantrix-project-id", "x-project-id");
  const std::optional<HttpClientHeaders> client_headers = read_client_headers(http.headers);
  // One cell is shared by the tool call and the token count of the final reply, so both must be
  // given this same pointer.
  const WireCell cell = std::make_shared<tools::WireDecisionCell>();

  std::shared_ptr<McpServer> chosen;
  std::shared_ptr<const tools::RenderedListing> kept_listing;
  std::optional<std::string> list_key;
  // A named endpoint offers every tool on both roads, whatever the caller's
  // session chose, from a server of the request's own: writing the choice
  // into the session made a session of every read with a fresh id, and
  // the session bound then evicted other callers' for them.
  const bool answers_from_surface = method == "tools/list" || method == "tools/call" ||
                                    (named && !stateless && method == "initialize");
  // Other methods need no server of their own: a ping to /claude, for instance, leaves chosen null
  // and is answered by state.server.
  if ((stateless || named) && answers_from_surface) {
    // A copy for this request, so that setting the full profile for a named endpoint does not
    // reach the shared configuration.
    types::ClientConfig config = client::effective_client_config(state.config);
    if (named) config.tool_surface_profile = types::ToolSurfaceProfile::Full;
    // A fresh server starts on its configured surface, so a listing kept
    // for that surface answers without building one.
    if (method == "tools/list" && state.tools_list_cache) {
      // Computed after the profile is set, so that a named endpoint finds the full listing. It is
      // filled only when there is a cache, which the end of the function relies on.
      list_key = tool_surface_key(
          config, config.tool_surface_profile == types::ToolSurfaceProfile::AdaptiveAgentic);
      kept_listing = state.tools_list_cache->find(*list_key);
    }
    if (!kept_listing) chosen = dedicated_server(state, config);
  }

  MethodOutcome outcome;
  if (method == "initialize" && !stateless) {
    // The caller's later requests name the session minted here, so what
    // this initialize chooses is kept under that session's caller key.
    client::CallerKey session = client::CallerKey::current().in_session(*session_id);
    // Leaves its result in outcome, because both branches below run it through a wrapper. Evidence
    // of use is recorded only for an initialize that succeeded.
    const auto initialize = [&] {
      outcome = http_initialize(state, *request.params, session_id, client_headers, chosen);
      if (outcome.ok() && state.agentic_telemetry) {
        record_tool_use_evidence(*state.agentic_telemetry, session_id, ToolUseKind::ProtocolRequest,
                                 workspace_id, project_id);
      }
    };
    // Without a session manager there is nothing to vouch for or settle; the initialize merely
    // runs under the new session's caller key.
    if (!state.session_manager) {
      client::with_request_caller_key(session, initialize);
    } else {
      // One digest of the session's key for the vouching, the initialize's
      // reads and writes and the settle.
      state.session_manager->with_digest_of(std::move(session), [&](const client::CallerKey& key) {
        const auto vouched = vouch_for_remote_session(state, key);
        // A key the vouching settled as accepted is settled so again by
        // nothing after the initialize: the answer would be the same.
        const bool settled = vouched && vouched->accepted.load(std::memory_order_relaxed);
        state.session_manager->in_request_of(key, settled, initialize);
        if (vouched && !settled) settle_service_answers(state, key, *vouched, true);
      });
    }
  } else if (method == "initialize") {
    // The code chosen here also decides the status: on the stateless road it becomes a 404 below.
    outcome = MethodOutcome::failure(types::kMethodNotFound,
                                     "Method not found: initialize is not part of MCP 2026-07-28");
  } else if (method == "tools/list" && kept_listing) {
    // Must stand before the plain tools/list branch: with a kept listing no server was built, and
    // chosen is null.
    outcome.listing = std::move(kept_listing);
  } else if (method == "tools/list") {
    outcome = handle_tools_list(state, chosen);
  } else if (method == "tools/call") {
    outcome = handle_http_tools_call(state, *request.params, id_pointer(request), cell, stateless,
                                     chosen,
                                     call_argument_repeats(std::move(repeated),
                                                           kCallArgumentsPointer));
  } else if ((method == "ping" && !stateless) || method == "server/discover") {
    // A stateless ping does not enter here and ends as an unknown method. When respond gives no
    // reply, the caller still gets a success with an empty object, since its request had an id.
    std::optional<Reply> reply = respond(message_of(request), *state.server, stateless);
    outcome = reply ? outcome_of_reply(std::move(*reply)) : MethodOutcome::success(json::object());
  } else {
    outcome = MethodOutcome::failure(types::kMethodNotFound, "Method not found: " + method);
  }

  // Failed calls are reported too, marked by the second field. The duration is taken before the
  // reply is decorated and written, so it leaves that work out.
  if (tool_name && workspace_id) {
    emit_tool_call_event(*state.server,
                         ToolCallEvent{*tool_name, !outcome.ok(),
                                       std::chrono::steady_clock::now() - started_at,
                                       *workspace_id, project_id});
  }

  int status = 200;
  // Other failures stay 200 with the error in the body, and so does an unknown method on the
  // classic road.
  if (stateless && outcome.error && outcome.error->code == types::kMethodNotFound) status = 404;
  // A list_key implies that the cache exists, so the pointer can be followed here. This branch
  // covers both a listing found in the cache and one just built.
  if (stateless && outcome.ok() && outcome.listing && list_key) {
    outcome.listing = stateless_listing(*state.tools_list_cache, *list_key, *outcome.listing);
  } else if (stateless && outcome.ok()) {
    // The result is copied out before the listing is dropped, so that the decorated copy is what
    // remains to be written.
    json result = outcome.value();
    outcome.listing.reset();
    outcome.result = method == "tools/list"
                         ? types::decorate_cacheable_result(std::move(result), kStatelessListTtlMs)
                         : types::decorate_stateless_result(std::move(result));
  }
  const JsonRpcReply reply = JsonRpcReply::of(id_value(request), std::move(outcome));
  auto text = jsonrpc_response(reply);
  // Counts the very text that is sent, and so must come before the next line moves it into the
  // response.
  if (text) (void)tools::count_wire_tokens(*text, *cell, "mcp_http_final_response");
  HttpResponse response = HttpResponse::json(status, text ? std::move(*text) : std::string());
  if (session_id && is_visible_header_value(*session_id)) {
    response.set_header("mcp-session-id", *session_id);
  }
  return response;
}

}  // namespace qx::server::http
