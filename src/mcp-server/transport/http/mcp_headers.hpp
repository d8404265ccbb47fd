// The MCP request headers: whether a request takes the stateless road, the
// checks of the headers that repeat its body there, and the client's
// identity headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/transport/http/message.hpp"
#include "mcp-types/protocol/protocol.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::http {

bool is_stateless_request(const HttpHeaders& headers, const types::JsonRpcRequest& request);

// None when the headers agree with the body; else the first refusal.
std::optional<types::JsonRpcError> validate_mcp_headers(const HttpHeaders& headers,
                                                        const types::JsonRpcRequest& request);

// "=?base64?...?=" decoded, or the plain token itself.
Result<std::string, types::JsonRpcError> decode_mcp_name_header(std::string_view value);

// The name a request addresses: tools/call and prompts/get `params.name`;
// resources/read `params.name` when it has one, else `params.uri`.
std::optional<std::string> request_routed_name(const types::JsonRpcRequest& request);

// All four identity headers valid, or none.
std::optional<HttpClientHeaders> read_client_headers(const HttpHeaders& headers);

}  // namespace qx::server::http
