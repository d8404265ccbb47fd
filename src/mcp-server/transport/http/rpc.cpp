/*
 * Answers one JSON-RPC call per request: the body is decoded, a permit is taken unless the method
 * is a notification, the method name picks the work, and its outcome is serialized once, counted
 * and sent. A method's own failure travels inside a 200 reply; other statuses come from decoding,
 * a refused permit or failed serialization.
 */
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-server/server/handler.hpp"
#include "mcp-server/transport/http/json_extract.hpp"
#include "mcp-server/transport/http/mcp_methods.hpp"
#include "mcp-server/transport/http/routes.hpp"
#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/protocol/protocol.hpp"

namespace qx::server::http {

using nlohmann::json;

HttpResponse handle_rpc(const HttpAppState& state, HttpRequest& request) {
  types::RepeatedNames repeated;
  auto decoded = extract_json_rpc_body(request, &repeated);
  if (!decoded) return std::move(decoded).error();
  types::JsonRpcRequest& rpc = *decoded;
  spdlog::debug("JSON-RPC request: method={}", rpc.method);

  const WireCell cell = std::make_shared<tools::WireDecisionCell>();
  // Kept as a local copy because id_ptr points into it through dispatch; it may be moved into a
  // reply only once no handler needs the pointer.
  std::optional<json> id;
  if (rpc.id) id = **rpc.id;
  const json* id_ptr = id ? &*id : nullptr;

  // The same bound as the streamable endpoint's, with its answer: nothing
  // runs for a notification, so it needs no permit.
  const bool notification = rpc.method.starts_with("notifications/");
  // Declared outside the branch so that a permit taken is held until the function returns, through
  // serialization and counting too.
  ConcurrencyLimiter::Permit permit;
  if (!notification) {
    permit = take_request_permit(*state.concurrency, request);
    if (!permit) {
      JsonRpcReply busy;
      busy.id = std::move(id);
      busy.error =
          types::JsonRpcError{kServerBusyCode, std::string(kServerBusyMessage), std::nullopt};
      auto text = jsonrpc_response(busy);
      if (!text) return HttpResponse::text(500, std::move(text).error());
      HttpResponse refused = HttpResponse::json(503, std::move(text).value());
      refused.busy_refusal = true;
      return refused;
    }
  }
  const VerdictScope verdict(permit);

  MethodOutcome outcome;
  bool account = true;
  if (rpc.method == "initialize") {
    outcome = http_initialize(state, *rpc.params, std::nullopt, std::nullopt);
  } else if (rpc.method == "tools/list") {
    outcome = handle_tools_list(state);
  } else if (rpc.method == "tools/call") {
    // The cell passed here is the one read when the reply's tokens are counted; the repeated names
    // gathered while decoding are used by this branch alone.
    outcome = handle_http_tools_call(state, *rpc.params, id_ptr, cell, false, nullptr,
                                     call_argument_repeats(std::move(repeated),
                                                           kCallArgumentsPointer));
  } else if (notification) {
    // Nothing runs for a notification, and nothing is counted.
    outcome = MethodOutcome::success(json::object());
    account = false;
  } else {
    // An unknown method such as "foo" has taken a permit by now and its error reply is counted,
    // while "notifications/foo" succeeds with an empty object.
    outcome = MethodOutcome::failure(types::kMethodNotFound, "Method not found: " + rpc.method);
  }

  const JsonRpcReply reply = JsonRpcReply::of(std::move(id), std::move(outcome));
  auto bytes = jsonrpc_response(reply);
  if (!bytes) return HttpResponse::text(500, std::move(bytes).error());
  if (account) (void)tools::count_wire_tokens(*bytes, *cell, "mcp_http_jsonrpc_final_response");
  return HttpResponse::json(200, std::move(bytes).value());
}

}  // namespace qx::server::http
