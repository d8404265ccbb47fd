#include "mcp-server/server/intake.hpp"

#include <nlohmann/json.hpp>

#include "mcp-server/server/handler.hpp"
#include "mcp-server/server/operations.hpp"
#include "mcp-server/server/request_scope.hpp"
#include "mcp-types/protocol.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::server {

using nlohmann::json;

namespace {

bool is_session_method(std::string_view method) {
  for (std::string_view m : {"ping", "initialize", "logging/setLevel", "resources/subscribe",
                             "resources/unsubscribe", "notifications/initialized"}) {
    if (m == method) return true;
  }
  return false;
}

// Replaces a success reply's result by its decorated form.
std::string decorate_reply(const std::string& reply, std::string_view method) {
  if (reply.empty()) return reply;
  json parsed = json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("result")) return reply;
  json result = std::move(parsed["result"]);
  parsed["result"] = method == "tools/list"
                         ? types::decorate_cacheable_result(std::move(result), 60000)
                         : types::decorate_stateless_result(std::move(result));
  return parsed.dump();
}

std::string stateless_checks(const RequestFields& f, const McpServer& server) {
  auto refuse = [&](const types::JsonRpcError& e) { return types::error_envelope(f.id, e); };
  if (auto ok = types::validate_stateless_request(f.jsonrpc, f.id, f.method); !ok) {
    return refuse(ok.error());
  }
  if (auto meta = types::check_request_meta((*f.params)); !meta) return refuse(meta.error());
  if (auto ok = types::parse_tools_request_params(f.method, (*f.params)); !ok) {
    return refuse(ok.error());
  }
  server.registry->set_adaptive_surface(std::nullopt);
  if (is_session_method(f.method)) {
    return types::error_envelope(
        f.id, types::kMethodNotFound,
        "Method not found: " + f.method + " is not part of MCP 2026-07-28");
  }
  if (f.method == "tools/call") {
    const json* name = nullptr;
    if (auto it = (*f.params).find("name"); it != (*f.params).end()) name = &*it;
    if (name == nullptr || !name->is_string() ||
        !is_known_tool_name(name->get_ref<const std::string&>(), server)) {
      return types::error_envelope(f.id, types::kInvalidParams, "Unknown or missing tool name");
    }
    json arguments = (*f.params).contains("arguments") ? (*f.params)["arguments"] : json();
    if (auto bad = validate_meta_tool_arguments(name->get_ref<const std::string&>(), arguments)) {
      return refuse(*bad);
    }
  }
  return {};
}

}  // namespace

bool is_known_tool_name(std::string_view name, const McpServer& server) {
  const auto& registry = *server.registry;
  if (registry.registry_find_tool(name) != nullptr) return true;
  if (registry.router() &&
      (name == "execute_operation" || name == "batch_operations" || name == "operations")) {
    return true;
  }
  return registry.adaptive_surface_enabled() &&
         (name == "tool_search" || name == "batch_operations" || name == "execute_operation");
}

std::string intake_message(const json& message, const McpServer& server) {
  const RequestFields f = request_fields(message);
  bool stateless = false;
  if (f.method == "server/discover") {
    if (f.id == nullptr) {
      return types::error_envelope(nullptr, types::kInvalidRequest,
                                   "server/discover requires a request id");
    }
    stateless = true;
  } else {
    stateless = types::has_meta_protocol_version((*f.params));
  }
  if (!stateless) return handle_request(message, server, false).value_or(std::string());

  if (std::string refusal = stateless_checks(f, server); !refusal.empty()) return refusal;
  const std::string partition = "stdio-stateless-request:" + types::Uuid::new_v4().to_string();
  std::string reply = run_with_anonymous_credential(partition, server.sessions, [&] {
    return handle_request(message, server, true).value_or(std::string());
  });
  return decorate_reply(reply, f.method);
}

}  // namespace qx::server
