/*
 * Tells stateless requests from classic ones and holds a stateless request's headers against its
 * JSON-RPC body. Once is_stateless_request has said yes, validate_mcp_headers compares version,
 * method and routed name in turn and returns the first disagreement as a JSON-RPC error. For the
 * name it sets the decoded header beside what request_routed_name finds in the params. Reading the
 * client's identity headers is separate: there a missing or bad value yields nothing instead of an
 * error. The functions keep no state between calls.
 */
#include "mcp-server/transport/http/mcp_headers.hpp"

#include <nettle/base64.h>

#include <cstdint>
#include <nlohmann/json.hpp>

#include "mcp-server/transport/http/auth_helpers.hpp"
#include "mcp-server/transport/http/server_choice.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::http {

using nlohmann::json;

namespace {

// Used for the errors worded in this file; an unsupported version and a missing method header get
// theirs from helpers.
constexpr std::int32_t kMcpHeaderError = -32020;
constexpr std::string_view kNameOpen = "=?base64?";
constexpr std::string_view kNameClose = "?=";

types::JsonRpcError header_error(std::string message) {
  return types::JsonRpcError{kMcpHeaderError, std::move(message), std::nullopt};
}

// Standard alphabet with canonical padding: what decodes must encode back
// to the very same text, which also refuses the white space the decoder
// would skip.
std::optional<std::string> decode_canonical_base64(std::string_view text) {
  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  // Sized to the most the text can decode to; the update call then sets length to the bytes really
  // written, and the resize below cuts the rest.
  std::string out(BASE64_DECODE_LENGTH(text.size()), '\0');
  std::size_t length = out.size();
  if (base64_decode_update(&ctx, &length, reinterpret_cast<std::uint8_t*>(out.data()),
                           text.size(), text.data()) == 0 ||
      base64_decode_final(&ctx) == 0) {
    return std::nullopt;
  }
  out.resize(length);
  // "QU JD" decodes to "ABC", which encodes as "QUJD"; the two texts differ, so the value is
  // refused.
  if (types::base64_standard(out) != text) return std::nullopt;
  return out;
}

// Returns a view into the argument and strips spaces and tabs only, not line breaks.
std::string_view trim_space_tab(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

// One sign is enough. The two headers count by their presence, whatever they hold, so a
// half-formed stateless request goes on to validate_mcp_headers and is refused there, rather than
// being handled as a classic one.
bool is_stateless_request(const HttpHeaders& headers, const types::JsonRpcRequest& request) {
  if (request.method == "server/discover") return true;
  if (types::has_meta_protocol_version(*request.params)) return true;
  if (find_header(headers, "mcp-method") || find_header(headers, "mcp-name")) return true;
  return is_stateless_protocol_request(headers);
}

// Takes a name as a plain token or wrapped in base64 for text a plain header cannot carry:
// "=?base64?Y29udGV4dA==?=" and "context" both give "context".
Result<std::string, types::JsonRpcError> decode_mcp_name_header(std::string_view value) {
  if (value.size() > 8 && value.starts_with(kNameOpen) && value.ends_with(kNameClose)) {
    // The opening and closing marks can share a question mark: "=?base64?=" has 10 characters and
    // matches both, yet 10 - 9 - 2 would wrap around in the length below. At exactly 11 the name
    // between the marks is empty, which is refused too.
    if (value.size() <= kNameOpen.size() + kNameClose.size()) {
      return err(header_error("Mcp-Name has an invalid base64 sentinel"));
    }
    const std::string_view inner =
        value.substr(kNameOpen.size(), value.size() - kNameOpen.size() - kNameClose.size());
    std::optional<std::string> decoded = decode_canonical_base64(inner);
    if (!decoded) return err(header_error("Mcp-Name has invalid base64 content"));
    // A name that does not match is quoted in an error message, and JSON text has to be UTF-8.
    if (!types::valid_utf8(*decoded)) return err(header_error("Mcp-Name is not valid UTF-8"));
    return std::move(*decoded);
  }
  // A value with only one of the two marks also lands here and is judged as a plain token.
  if (!is_plain_header_token(value)) {
    return err(header_error("Mcp-Name contains an invalid plain header value"));
  }
  return std::string(value);
}

std::optional<std::string> request_routed_name(const types::JsonRpcRequest& request) {
  const json& params = *request.params;
  if (!params.is_object()) return std::nullopt;
  auto text_member = [&](const char* key) -> std::optional<std::string> {
    const auto it = params.find(key);
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (request.method == "tools/call" || request.method == "prompts/get") {
    return text_member("name");
  }
  if (request.method == "resources/read") {
    // A name that is present decides even when it is not a string: the result is then empty, with
    // no fallback to uri.
    if (params.contains("name")) return text_member("name");
    return text_member("uri");
  }
  return std::nullopt;
}

// An empty result means the request passed. The order matters to the caller, since only the first
// problem is reported.
std::optional<types::JsonRpcError> validate_mcp_headers(const HttpHeaders& headers,
                                                        const types::JsonRpcRequest& request) {
  const std::optional<std::string_view> raw_version = find_header(headers, "mcp-protocol-version");
  if (!raw_version || !is_visible_header_value(*raw_version)) {
    return header_error("Missing required MCP-Protocol-Version header");
  }
  const std::string_view version = *raw_version;
  if (!is_plain_header_token(version)) {
    return header_error("MCP-Protocol-Version has an invalid header value");
  }
  const json& params = *request.params;
  // Compared before the version is checked for support, so a header and metadata that disagree are
  // reported as such. Metadata without a version passes this step and is left to
  // check_request_meta.
  if (const std::optional<std::string> meta = types::meta_protocol_version(params);
      meta && *meta != version) {
    return header_error("MCP-Protocol-Version header '" + std::string(version) +
                        "' does not match request metadata '" + *meta + "'");
  }
  if (version != types::kStatelessProtocolVersion) {
    return unsupported_protocol_version_error(version);
  }
  if (auto meta = types::check_request_meta(params); !meta) return std::move(meta.error());

  const std::optional<std::string_view> method = header_text(headers, "mcp-method");
  if (!method) return missing_mcp_method_error();
  if (!is_plain_header_token(*method)) return header_error("Mcp-Method has an invalid header value");
  // The comparison is exact, case included: "Tools/call" does not match "tools/call".
  if (*method != request.method) {
    return header_error("Mcp-Method header '" + std::string(*method) +
                        "' does not match JSON-RPC method '" + request.method + "'");
  }

  // For methods that need no name, an Mcp-Name header is not looked at here.
  if (method_requires_mcp_name(request.method)) {
    const std::optional<std::string_view> raw_name = header_text(headers, "mcp-name");
    if (!raw_name) return header_error("Missing required Mcp-Name header for " + request.method);
    auto name = decode_mcp_name_header(*raw_name);
    if (!name) return std::move(name.error());
    const std::optional<std::string> routed = request_routed_name(request);
    if (!routed) {
      return header_error(request.method + " params do not contain the name routed by Mcp-Name");
    }
    // The decoded form is compared, so a client may send the same name plain or in base64.
    if (*name != *routed) {
      return header_error("Mcp-Name header '" + *name + "' does not match request name '" +
                          *routed + "'");
    }
  }
  if (auto ok = types::parse_tools_request_params(request.method, params); !ok) {
    return std::move(ok.error());
  }
  return std::nullopt;
}

// All or nothing: the identity is returned only when the installation id, client kind and both
// versions can be read. The empty result does not say which was at fault.
std::optional<HttpClientHeaders> read_client_headers(const HttpHeaders& headers) {
  const auto installation = header_text(headers, "x-quorvelantrix-installation-id");
  if (!installation) return std::nullopt;
  // Spaces and tabs around the id are forgiven, unlike in the endpoint's uuid_header; the nil UUID
  // counts as no installation.
  auto id = types::Uuid::parse(trim_space_tab(*installation));
  if (!id || id->is_nil()) return std::nullopt;
  const auto client = header_text(headers, "x-quorvelantrix-client");
  if (!client) return std::nullopt;
  const std::optional<types::ClientKind> kind = types::detect_client_kind(*client);
  if (!kind) return std::nullopt;
  const auto managed = header_text(headers, "x-quorvelantrix-managed-config-version");
  if (!managed) return std::nullopt;
  std::optional<std::string> managed_version = sanitize_version_token(*managed);
  if (!managed_version) return std::nullopt;
  const auto teaching = teaching_version_header(headers);
  if (!teaching || !is_visible_header_value(*teaching)) return std::nullopt;
  std::optional<std::string> teaching_version = sanitize_version_token(*teaching);
  if (!teaching_version) return std::nullopt;
  return HttpClientHeaders{std::move(*managed_version), std::move(*teaching_version), *id, *kind};
}

}  // namespace qx::server::http
