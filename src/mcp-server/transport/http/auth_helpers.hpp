// What the gateway's authentication hands to the rest of the system and the
// small replies several routes share: the request scope in which an
// authenticated request's handler runs, the 401 reply and its
// WWW-Authenticate hint, the public origin of the MCP endpoint, the browser
// origin guard and the host rules behind them.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-client/request_context.hpp"
#include "mcp-server/transport/http/message.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/runtime/context.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server::http {

// Status 200, application/json, the value written compactly with object
// members in byte order; a value that cannot be written (text that is not
// UTF-8) gives 500 with the writer's reason as plain text.
HttpResponse json_response(const nlohmann::json& value);

// A JSON-RPC error without an id, {"jsonrpc":"2.0","error":{"code":-32000,
// "message":...}}, with status 403: the refusal of a browser origin or of a
// Host that a loopback listener does not answer to.
HttpResponse forbidden_response(std::string_view message);
inline constexpr std::string_view kOriginForbidden = "Forbidden: Origin is not allowed";
inline constexpr std::string_view kHostForbidden = "Forbidden: Host is not allowed";

// 401 with the OAuth error body and, unless it would carry a control
// character, `WWW-Authenticate: Bearer resource_metadata="..."` naming the
// protected-resource document at served_mcp_origin.
HttpResponse unauthorized_response(const HttpRequest& request, std::string_view message,
                                   std::string_view description);

// The value of a header when it is present and printable ASCII (tab
// allowed); anything else counts as absent.
std::optional<std::string_view> printable_header(const HttpHeaders& headers, std::string_view name);

// 400 with the same JSON-RPC error shape: a request whose Host is missing,
// repeated or no host[:port].
HttpResponse bad_host_response();
inline constexpr std::string_view kHostInvalid =
    "Bad Request: exactly one Host of the form host[:port] is required";

// The trimmed value without every leading "[" and trailing "]"; the part
// before the one ":" when there is exactly one.
std::string_view host_without_port(std::string_view value);

// An authority as a Host carries it: a registered name, a dotted quad or a
// bracketed IPv6 address, then an optional port of 1 to 65535; no user
// info, nothing after it. Views into the parsed value.
struct HostAuthority {
  std::string_view host;  // IPv6 literals without their brackets
  bool ipv6 = false;
  std::optional<std::uint16_t> port;
};
std::optional<HostAuthority> parse_host_authority(std::string_view value);
// The request's one Host, printable and an authority as above; none when
// there is no Host, more than one, or one that does not parse.
std::optional<HostAuthority> single_host_authority(const HttpHeaders& headers);

// A name every browser keeps on this machine: localhost, a name under
// .localhost, an address in 127/8 or ::1 (any case). `host` has no port
// and no brackets.
bool is_loopback_name(std::string_view host, bool ipv6);
// A Host value (an authority) or a bare host, IPv6 with or without
// brackets, that is a loopback name: the hosts a loopback listener answers
// to and the only pages counted as local ones.
bool is_loopback_host(std::string_view value);
// A loopback host, or a dotted quad in 10/8, 172.16/12 or 192.168/16: hosts
// that are never a public origin.
bool is_local_host(std::string_view value);

// The origin of the configured hosted MCP endpoint.
std::string default_mcp_origin();
// scheme://host[:port] of a configured value, or `default_origin` when it is
// blank, not an absolute URL with a host, or names a local host.
std::string normalize_public_origin(std::string_view configured, std::string_view default_origin);
// scheme://host[:port] of an absolute URL with a host, local ones included
// (the port left out when it is the scheme's own); none for anything else.
std::optional<std::string> url_origin(std::string_view url);
// A browser origin reduced to its serialisation: http or https, a host, no
// credentials, path "/" or none, no query or fragment.
struct ParsedOrigin {
  std::string serialized;  // scheme "://" host [":" port when not the default]
  std::string host;
};
std::optional<ParsedOrigin> parse_origin(std::string_view value);

// The origin the discovery documents name: the configured public origin,
// else the address the listener is bound to (never a Host the caller
// wrote), else, for a wildcard bind, the default.
std::string served_mcp_origin(const HttpRequest& request);

// True when the request carries no Origin, or exactly one this gateway
// serves: its own public origin, a built-in web client, an entry of the
// allowed origins setting, or a page on a loopback name calling the
// gateway under a loopback name. Only the direct Host header is consulted,
// never a forwarded one.
bool check_request_origin(const HttpHeaders& headers);

// The caller is not on this machine: the socket's peer is off the loopback
// address, or the request carries Forwarded, X-Forwarded-For or X-Real-IP.
// A proxy on this machine makes every peer a loopback one, so what it writes
// about the caller it relays can make that caller remote, never local.
bool request_from_remote_caller(const HttpRequest& request);

// "mcp-protocol-version" present, printable, not empty and none of the
// dated versions that keep sessions.
bool is_stateless_protocol_request(const HttpHeaders& headers);

// The seven values an authenticated request's handler runs under.
struct HttpRequestScope {
  std::optional<std::string> session_id;
  std::optional<std::string> user_scope;
  std::optional<types::Uuid> installation_id;
  types::RequestCredential credential;
  std::optional<client::RequestContext> context;
  std::optional<types::ClientConfigOverrides> config_overrides;
  client::CallerKey caller_key;
};

// Runs `work` with the scope's values set on this thread; the values seen
// before come back when it returns or throws. Work it spawns sees them only
// through capture_request_task_locals.
template <class F>
decltype(auto) run_in_http_request_scope(const HttpRequestScope& scope, F&& work) {
  client::CapturedRequestLocals locals;
  locals.session_id = scope.session_id;
  locals.user_scope = scope.user_scope;
  locals.installation_id = scope.installation_id;
  locals.credential = client::RequestAuth::of(scope.credential);
  locals.context = scope.context;
  locals.config_overrides = scope.config_overrides;
  locals.caller_key = scope.caller_key;
  types::WithContext guard(client::context_with_request_locals(types::Context::current(), locals));
  return std::forward<F>(work)();
}

}  // namespace qx::server::http
