// The MCP methods the gateway answers on more than one route: tools/call
// (the JSON-RPC roads and the REST road, all through the one tool-call core
// of server/tool_call.hpp), tools/list with its process-wide cache, the
// classic initialize answer, and the reply writer whose exact bytes the
// wire accounting counts.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/server/tool_wire.hpp"
#include "mcp-server/transport/http/app_state.hpp"
#include "mcp-types/protocol/protocol.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {
class WireDecisionCell;
struct RenderedListing;
}
namespace qx::server::http {

using WireCell = std::shared_ptr<tools::WireDecisionCell>;

// What a method hands back to its route: a result, or an error. tools/list
// hands its kept listing (value and text) instead of a result copy; `value`
// gives the result either way.
struct MethodOutcome {
  std::optional<nlohmann::json> result;
  std::optional<types::JsonRpcError> error;
  std::shared_ptr<const tools::RenderedListing> listing{};

  bool ok() const { return !error.has_value(); }
  nlohmann::json value() const;

  static MethodOutcome success(nlohmann::json value);
  static MethodOutcome failure(std::int32_t code, std::string message);
};

// One JSON-RPC reply before it is written. Absent members are left out.
struct JsonRpcReply {
  std::optional<nlohmann::json> id;
  std::optional<nlohmann::json> result;
  std::optional<types::JsonRpcError> error;
  // A result already written (a kept tools/list), used instead of `result`.
  std::shared_ptr<const tools::RenderedListing> listing{};

  static JsonRpcReply of(std::optional<nlohmann::json> id, MethodOutcome outcome);
};

// Compact, members in the order jsonrpc, id, result, error (code, message,
// data); only quote, backslash and control characters escaped. An error
// text when a value cannot be written (text that is not UTF-8).
Result<std::string, std::string> jsonrpc_response(const JsonRpcReply& reply);

// The tool-surface key of tools/list's cache.
std::string tool_surface_key(const types::ClientConfig& config, bool adaptive_surface);

// tools/list: the whole list in one result, from the cache when this surface
// was listed before. `server` is the one the endpoint built for the request;
// without it the request's own choice (server_for_request).
MethodOutcome handle_tools_list(const HttpAppState& state,
                                std::shared_ptr<McpServer> server = nullptr);

// The names the body repeated in its object at `arguments` (a JSON pointer,
// "" for the body itself) and below it, placed where a tools/call message
// holds its arguments; null when it repeated none there.
MessageRepeatedNames call_argument_repeats(types::RepeatedNames repeated,
                                           std::string_view arguments);

// tools/call over JSON-RPC, classic or stateless. `cell` is the request's
// wire cell, shared with the final accounting; `repeated` the names the
// request's text repeated (call_argument_repeats).
MethodOutcome handle_http_tools_call(const HttpAppState& state, const nlohmann::json& params,
                                     const nlohmann::json* id, const WireCell& cell,
                                     bool stateless, std::shared_ptr<McpServer> server = nullptr,
                                     MessageRepeatedNames repeated = nullptr);

// A REST tool call: 200 with the tool result, or 400 with an error tool
// result ("Error: ..." for a failure; the hidden-tool refusal, which is
// not accounted). The caller writes `body` and, when `account` holds,
// counts its bytes against `cell`.
struct RestToolReply {
  int status = 200;
  nlohmann::json body;
  bool account = true;
  WireCell cell;
};
RestToolReply rest_tool_call(const HttpAppState& state, std::string_view name,
                             nlohmann::json arguments, MessageRepeatedNames repeated = nullptr);

// The classic initialize answer of the JSON-RPC routes: the telemetry
// session record (with the minted session id and the client headers, when
// there are any), then the initialize result of "2024-11-05". `server` is
// the one the endpoint built for the request, which answers it and takes
// no surface choice from the params; without it the params' choice is kept
// for the caller's own session on the shared server, and the request's own
// server (server_for_request) answers. `params` may be null (absent).
MethodOutcome http_initialize(const HttpAppState& state, const nlohmann::json& params,
                              std::optional<std::string> session_id,
                              const std::optional<HttpClientHeaders>& client_headers,
                              std::shared_ptr<McpServer> server = nullptr);

}  // namespace qx::server::http
