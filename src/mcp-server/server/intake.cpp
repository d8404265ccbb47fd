/*
 * Sorts each parsed stdio message onto the stateless or the classic path and turns the answer into
 * a line. A message goes stateless when its method is server/discover or its params carry a
 * protocol version in their metadata. It then passes stateless_checks, runs through respond under
 * a one-request credential and has its result decorated. Any other message goes to the classic
 * handlers untouched. Both public functions try the stateless path first and differ only in
 * whether a classic reply comes back whole or as a ReplyLine.
 */
#include "mcp-server/server/intake.hpp"

#include <nlohmann/json.hpp>

#include "mcp-server/server/handler.hpp"
#include "mcp-server/server/request_scope.hpp"
#include "mcp-server/server/tool_call.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/protocol.hpp"

namespace qx::server {

using nlohmann::json;

namespace {

// The match is exact and case-sensitive. Stateless requests for these methods are refused before
// respond is reached, even for ping and initialize, which it answers on the classic path.
bool is_session_method(std::string_view method) {
  for (std::string_view m : {"ping", "initialize", "logging/setLevel", "resources/subscribe",
                             "resources/unsubscribe", "notifications/initialized"}) {
    if (m == method) return true;
  }
  return false;
}

// A success reply with its result decorated. Written by the JSON library's
// own writer, as these lines always were; a result it cannot write (text
// that is not UTF-8) goes out undecorated.
std::string decorated_line(Reply reply, std::string_view method) {
  // An error reply already holds its finished line, so it skips decoration.
  if (reply.error_line) return *reply.error_line;
  json result = reply.listing ? *reply.listing->value : *reply.result;
  json line = json::object();
  line["id"] = reply.id != nullptr ? *reply.id : json();
  line["jsonrpc"] = "2.0";
  line["result"] = method == "tools/list"
                       ? types::decorate_cacheable_result(std::move(result), 60000)
                       : types::decorate_stateless_result(std::move(result));
  try {
    return line.dump();
  } catch (const json::exception&) {
    return reply.line();
  }
}

// An empty return means the request may run; otherwise the string is the finished error line.
// Envelope and metadata are checked before tool params, so a request with several defects reports
// the earliest.
std::string stateless_checks(const RequestFields& f, const McpServer& server) {
  auto refuse = [&](const types::JsonRpcError& e) { return types::error_envelope(f.id, e); };
  if (auto ok = types::validate_stateless_request(f.jsonrpc, f.id, f.method); !ok) {
    return refuse(ok.error());
  }
  if (auto meta = types::check_request_meta((*f.params)); !meta) return refuse(meta.error());
  if (auto ok = types::parse_tools_request_params(f.method, (*f.params)); !ok) {
    return refuse(ok.error());
  }
  // Clears the surface choice before the lookup below and before respond runs on the same
  // registry.
  server.registry->set_adaptive_surface(std::nullopt);
  if (is_session_method(f.method)) {
    return types::error_envelope(
        f.id, types::kMethodNotFound,
        "Method not found: " + f.method + " is not part of MCP 2026-07-28");
  }
  if (f.method == "tools/call") {
    const json& params = *f.params;
    const auto name = params.find("name");
    const tools::ToolLookup found =
        name != params.end() && name->is_string()
            ? server.registry->lookup(name->get_ref<const std::string&>())
            : tools::ToolLookup{};
    // Past this check name is dereferenced freely: a missing or non-string name yields a default
    // ToolLookup, which must not be callable.
    if (!found.callable()) {
      return types::error_envelope(f.id, types::kInvalidParams, "Unknown or missing tool name");
    }
    const auto arguments = params.find("arguments");
    const json none;
    if (auto refusal = validate_stateless_tool_arguments(
            *server.registry, name->get_ref<const std::string&>(),
            arguments != params.end() ? *arguments : none)) {
      return types::error_envelope(f.id, *refusal);
    }
  }
  return {};
}

// The reply of the stateless path (empty when it gets none), or none for a
// message of the classic path.
std::optional<std::string> stateless_reply(const json& message, const McpServer& server) {
  const RequestFields f = request_fields(message);
  bool stateless = false;
  if (f.method == "server/discover") {
    // Without an id this method is answered with an error rather than passed over as a
    // notification.
    if (f.id == nullptr) {
      return types::error_envelope(nullptr, types::kInvalidRequest,
                                   "server/discover requires a request id");
    }
    stateless = true;
  } else {
    stateless = types::has_meta_protocol_version((*f.params));
  }
  if (!stateless) return std::nullopt;

  if (std::string refusal = stateless_checks(f, server); !refusal.empty()) return refusal;
  // A new UUID per request keeps two stateless requests from sharing a partition, and so a
  // session.
  const std::string partition = "stdio-stateless-request:" + types::Uuid::new_v4().to_string();
  std::optional<Reply> reply = run_with_anonymous_credential(
      partition, server.sessions, [&] { return respond(message, server, true); });
  // An engaged but empty string means "handled here, no reply". Returning nullopt instead would
  // send the message down the classic path a second time.
  return reply ? decorated_line(std::move(*reply), f.method) : std::string();
}

}  // namespace

std::string intake_message(const json& message, const McpServer& server) {
  if (std::optional<std::string> line = stateless_reply(message, server)) return std::move(*line);
  return handle_request(message, server, false).value_or(std::string());
}

ReplyLine intake_reply(const json& message, const McpServer& server) {
  if (std::optional<std::string> line = stateless_reply(message, server)) {
    return ReplyLine{std::move(*line), {}};
  }
  std::optional<Reply> reply = respond(message, server, false);
  if (!reply) return {};
  return reply_line(std::move(*reply));
}

}  // namespace qx::server
