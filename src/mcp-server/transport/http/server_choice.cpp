/*
 * Picks the server that answers a request and applies the small checks on MCP header values. A
 * request that leaves the tool surface alone gets the shared server; one that changes it gets a
 * server built on the spot, which takes its parts from the shared server when that one is complete
 * and from the gateway state otherwise. The header checks keep no state and report a bad value as
 * none or false, while the error builders only make the reply.
 */
#include "mcp-server/transport/http/server_choice.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/request_context.hpp"
#include "mcp-server/server/build.hpp"

namespace qx::server::http {

namespace {

constexpr std::int32_t kHeaderMismatch = -32020;

// Overrides other than these five do not count here, so a request carrying only those stays on the
// shared server.
bool changes_tool_surface(const types::ClientConfigOverrides& o) {
  return o.progressive_mode || o.router_mode || o.consolidated || o.toolset ||
         o.tool_surface_profile;
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::shared_ptr<McpServer> dedicated_server(const HttpAppState& state,
                                            const types::ClientConfig& config) {
  std::shared_ptr<McpServer> server;
  // Reuse needs a shared server with both a registry and a client; lacking either, the new one is
  // built from the state's own client and session manager.
  if (state.server && state.server->registry && state.server->client) {
    server = std::make_shared<McpServer>(build_dedicated_server(*state.server, config));
  } else {
    server =
        std::make_shared<McpServer>(build_mcp_server(config, state.client, state.session_manager));
  }
  server->telemetry = state.agentic_telemetry;
  return server;
}

std::shared_ptr<McpServer> server_for_request(const HttpAppState& state) {
  // The overrides come from the current request context, not from an argument, so this must be
  // called while that context is in place.
  const std::optional<types::ClientConfigOverrides> overrides =
      client::current_request_config_overrides();
  if (!overrides || !changes_tool_surface(*overrides)) return state.server;
  return dedicated_server(state, client::effective_client_config(state.config));
}

bool is_visible_header_value(std::string_view value) {
  for (char c : value) {
    // As unsigned, bytes from 0x80 up compare as 128 to 255 and fail the upper bound, as DEL
    // (0x7F) does. An empty value passes, so callers that need text test for that themselves.
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string_view> header_text(const HttpHeaders& headers, std::string_view name) {
  const std::optional<std::string_view> value = find_header(headers, name);
  if (!value || value->empty() || !is_visible_header_value(*value)) return std::nullopt;
  return value;
}

bool is_plain_header_token(std::string_view value) {
  // The empty test comes first because front() and back() are undefined on an empty view.
  return !value.empty() && !is_space_or_tab(value.front()) && !is_space_or_tab(value.back()) &&
         is_visible_header_value(value);
}

std::optional<std::string_view> teaching_version_header(const HttpHeaders& headers) {
  return find_header(headers, "x-quorvelantrix-teaching-version");
}

std::optional<std::string> sanitize_version_token(std::string_view value) {
  const auto first = value.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = value.find_last_not_of(" \t\r\n");
  // The length is measured after trimming: " 1.2 " has first 1 and last 3, which gives the 3 bytes
  // "1.2". A space inside, as in "1 2", survives the trim and is refused below.
  const std::string_view trimmed = value.substr(first, last - first + 1);
  if (trimmed.size() > 64) return std::nullopt;
  for (char c : trimmed) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.' || c == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(trimmed);
}

types::JsonRpcError missing_mcp_method_error() {
  return types::JsonRpcError{kHeaderMismatch, "Missing required Mcp-Method header", std::nullopt};
}

bool method_requires_mcp_name(std::string_view method) {
  return method == "tools/call" || method == "prompts/get" || method == "resources/read";
}

types::JsonRpcError unsupported_protocol_version_error(std::string_view requested) {
  // The explicit array keeps "supported" a list even though it holds one version.
  nlohmann::json data = {{"supported", nlohmann::json::array({types::kStatelessProtocolVersion})},
                         {"requested", requested}};
  return types::JsonRpcError{types::kUnsupportedProtocolVersion, "Unsupported protocol version",
                             types::JsonValue(std::move(data))};
}

}  // namespace qx::server::http
