// What the gateway's tool paths share: which server answers a request, and
// the small reading rules of the MCP request headers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/transport/http/app_state.hpp"
#include "mcp-server/transport/http/message.hpp"
#include "mcp-types/protocol/protocol.hpp"

namespace qx::server::http {

// The shared server, unless the request's overrides change the tool
// surface (progressive, router, consolidated, toolset or surface profile):
// then a server of its own, built from the request's effective
// configuration with the shared handles, which ends with the request.
std::shared_ptr<McpServer> server_for_request(const HttpAppState& state);

// A server built for one request from `config`, sharing the gateway's
// client, sessions and telemetry.
std::shared_ptr<McpServer> dedicated_server(const HttpAppState& state,
                                            const types::ClientConfig& config);

// The first value of a header when it is not empty and every byte is a tab
// or visible ASCII; otherwise none.
std::optional<std::string_view> header_text(const HttpHeaders& headers, std::string_view name);
bool is_visible_header_value(std::string_view value);
// Not empty, no space or tab at either end, only tabs and visible ASCII.
bool is_plain_header_token(std::string_view value);

std::optional<std::string_view> teaching_version_header(const HttpHeaders& headers);
// Trimmed; 1 to 64 bytes of letters, digits, "+", "-", "." and "_".
std::optional<std::string> sanitize_version_token(std::string_view value);

types::JsonRpcError missing_mcp_method_error();
bool method_requires_mcp_name(std::string_view method);
types::JsonRpcError unsupported_protocol_version_error(std::string_view requested);

}  // namespace qx::server::http
