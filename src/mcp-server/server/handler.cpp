/*
 * Answers one decoded JSON-RPC message: it picks out the fields, dispatches on the method and
 * renders the reply. A Reply carries an error line, a kept tool listing or a JSON result, and
 * rendering tests them in that order. The id is passed along as a pointer into the message, so the
 * message must outlive the reply and any deferred writing of it. Notifications produce no reply at
 * all.
 */
#include "mcp-server/server/handler.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/http_initialize.hpp"
#include "mcp-server/server/connection_evidence.hpp"
#include "mcp-server/server/surface.hpp"
#include "mcp-server/server/tool_call.hpp"
#include "mcp-server/server/tools_list.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/protocol/protocol.hpp"
#include "mcp-types/text/echoed_input.hpp"

namespace qx::server {

using nlohmann::json;

bool is_notification_method(std::string_view method) {
  // The prefix is 14 characters long, so the bare "notifications/" counts too, while
  // "notifications" without the slash does not.
  return method == "notifications/initialized" ||
         (method.size() >= 14 && method.starts_with("notifications/"));
}

RequestFields request_fields(const json& message) {
  RequestFields f;
  // Absent params read as an empty object. Params that are present are copied whatever their type,
  // so an explicit null or an array reaches the handlers as it is.
  f.params = json::object();
  if (!message.is_object()) return f;
  if (auto it = message.find("jsonrpc"); it != message.end() && it->is_string()) {
    f.jsonrpc = it->get<std::string>();
  }
  if (auto it = message.find("id"); it != message.end()) f.id = &*it;
  if (auto it = message.find("method"); it != message.end() && it->is_string()) {
    f.method = it->get<std::string>();
  }
  if (auto it = message.find("params"); it != message.end()) f.params = json(*it);
  return f;
}

std::string Reply::line() const {
  if (error_line) return *error_line;
  // With neither an error line nor a listing, the result must be set, as it is followed unchecked.
  if (!listing) return types::result_envelope(id, *result);
  // The kept text goes in as it is; the envelope is what result_envelope
  // writes around it.
  std::string out = R"({"id":)";
  // For id 7 the line is {"id":7,"jsonrpc":"2.0","result":...}. Splicing the text in avoids
  // parsing and writing the listing again for each request.
  out += id != nullptr ? types::json::dump(*id) : std::string("null");
  out += R"(,"jsonrpc":"2.0","result":)";
  out += listing->text;
  out += '}';
  return out;
}

ReplyLine reply_line(Reply reply) {
  // These two forms are already text, so they are finished here; only a JSON result is left to be
  // written in chunks later.
  if (reply.error_line || reply.listing) return ReplyLine{reply.line(), {}};
  constexpr std::size_t kChunk = 65536;
  // The writer runs after this function has returned, so it shares ownership of the reply; copies
  // of the writer use the same one.
  auto held = std::make_shared<const Reply>(std::move(reply));
  return ReplyLine{{}, [held](const ReplyLine::Sink& put) {
                     return types::result_envelope_in_chunks(held->id, *held->result, kChunk, put);
                   }};
}

json answer_initialize(const json& params, const McpServer& server, const HttpInitialize* http) {
  if (http == nullptr || http->set_surface) {
    std::optional<bool> adaptive;
    if (auto profile = detect_tool_surface_override(params)) {
      // Three states matter here: a stated profile gives true or false, and none means the client
      // stated no preference.
      adaptive = *profile == types::ToolSurfaceProfile::AdaptiveAgentic;
    }
    // Over HTTP a client that states no preference leaves its session's
    // surface as its last initialize chose it (the gateway's registry keeps
    // one per caller); the stdio process's one client restores the default.
    if (adaptive || http == nullptr) server.registry->set_adaptive_surface(adaptive);
  }
  if (server.telemetry) {
    if (http == nullptr) {
      record_http_initialize_session(*server.telemetry, params, own_session_id(*server.telemetry),
                                     std::nullopt);
    } else {
      record_http_initialize_session(*server.telemetry, params, http->session_id,
                                     http->client_headers);
    }
  }
  // HTTP initializes leave here, so the connection evidence below is recorded for the stdio
  // process only.
  if (http != nullptr) return handle_http_initialize(server);
  // The result is built before the evidence is recorded, and the recording has no way to alter it.
  json result = initialize_result(*server.registry, types::kClassicProtocolVersion);
  record_connection_evidence(params, server);
  return result;
}

std::optional<Reply> respond(const json& message, const McpServer& server, bool stateless,
                             const HttpInitialize* http) {
  const RequestFields fields = request_fields(message);
  const json* id = fields.id;
  const std::string& method = fields.method;
  const json& params = *fields.params;
  spdlog::debug("Handling request: method={}", method);
  auto success = [&](json result) { return Reply{id, types::JsonValue(std::move(result))}; };

  if (method == "ping") return success(json::object());
  if (method == "initialize") return success(answer_initialize(params, server, http));
  if (method == "tools/list") {
    Reply reply{id};
    // The renderer is handed to the registry, which supplies the listing text; the reply refers to
    // that text and sets no JSON result.
    reply.listing = server.registry->rendered_listing(&render_tools_list);
    return reply;
  }
  if (method == "tools/call") return handle_tool_call(id, params, server, stateless);
  if (method == "server/discover") return success(discover_result());
  // Tested after the named methods and before the error, so an unknown notification is dropped
  // silently instead of being answered with "Method not found".
  if (is_notification_method(method)) return std::nullopt;
  return Reply{id,
               {},
               types::error_envelope(id, types::kMethodNotFound,
                                     "Method not found: " + types::cut_echoed_input(method))};
}

std::optional<std::string> handle_request(const json& message, const McpServer& server,
                                          bool stateless) {
  std::optional<Reply> reply = respond(message, server, stateless);
  if (!reply) return std::nullopt;
  // Renders the whole line in memory, also for results that reply_line would hand out in chunks.
  return reply->line();
}

}  // namespace qx::server
