// JSON-RPC 2.0 messages of MCP: the request record, the error record, the
// reply envelopes, error codes and protocol versions, and the pure checks
// and result decoration of the stateless protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/result.hpp"

namespace qx::types {

inline constexpr std::string_view kClassicProtocolVersion = "2024-11-05";
inline constexpr std::string_view kStatelessProtocolVersion = "2026-07-28";
inline constexpr std::string_view kServerName = "quorvelantrix-mcp";
inline constexpr std::string_view kServerVersion = "1.0.5";

inline constexpr std::string_view kMetaProtocolVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientCapabilities =
    "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kMetaClientInfo = "io.modelcontextprotocol/clientInfo";
inline constexpr std::string_view kMetaServerInfo = "io.modelcontextprotocol/serverInfo";

inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kInvalidRequest = -32600;
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;
inline constexpr std::int32_t kUnsupportedProtocolVersion = -32022;

// One request or notification as the HTTP gateway decodes it.
struct JsonRpcRequest {
  std::string jsonrpc;
  std::optional<JsonValue> id;  // a JSON null reads as no id
  std::string method;
  JsonValue params;  // null when absent
};
const json::Record& describe(const JsonRpcRequest*);

qx::Result<JsonRpcRequest, DecodeError> decode_json_rpc_request(std::string_view text);

// The request of a body that is one object of only "jsonrpc" and "method"
// as strings and "id" and "params" when given, each once: read in one pass
// that fails wherever parse_json would and gives what
// decode_json_rpc_request gives, the names repeated inside noted in
// `repeated` as parse_json notes them. None for any other body, which is
// left to those two readings for its verdict and its words.
std::optional<JsonRpcRequest> read_plain_json_rpc_request(std::string_view text,
                                                          RepeatedNames* repeated = nullptr);

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<JsonValue> data;
};
const json::Record& describe(const JsonRpcError*);

// Compact envelopes; a missing id (nullptr) is written as null.
std::string result_envelope(const nlohmann::json* id, const nlohmann::json& result);
// The same text handed to `put` in chunks of about `chunk` bytes; false at
// the first chunk `put` refuses.
bool result_envelope_in_chunks(const nlohmann::json* id, const nlohmann::json& result,
                               std::size_t chunk, const json::ChunkSink& put);
std::string error_envelope(const nlohmann::json* id, const JsonRpcError& error);
std::string error_envelope(const nlohmann::json* id, std::int32_t code, std::string_view message);

// What a successful `_meta` check of a stateless request gives.
struct StatelessRequestMeta {
  std::string protocol_version;
  JsonValue client_capabilities;
  std::optional<JsonValue> client_info;
};

// True when params._meta is an object naming a protocol version.
bool has_meta_protocol_version(const nlohmann::json& params);
std::optional<std::string> meta_protocol_version(const nlohmann::json& params);

// `id` is nullptr when the request has none.
qx::Result<void, JsonRpcError> validate_stateless_request(std::string_view jsonrpc,
                                                          const nlohmann::json* id,
                                                          std::string_view method);
qx::Result<StatelessRequestMeta, JsonRpcError> check_request_meta(const nlohmann::json& params);
qx::Result<void, JsonRpcError> parse_tools_request_params(std::string_view method,
                                                          const nlohmann::json& params);

// Always an object: non-objects are wrapped under `value`.
nlohmann::json decorate_stateless_result(nlohmann::json result);
nlohmann::json decorate_cacheable_result(nlohmann::json result, std::uint64_t ttl_ms);

}  // namespace qx::types
