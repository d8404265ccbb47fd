#include "mcp-server/transport/http/router.hpp"

#include <spdlog/spdlog.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-server/transport/http/routes.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::http {

namespace {

enum class RouteSlot : std::uint8_t {
  McpPost,
  Rpc,
  RestInitialize,
  RestToolsList,
  RestToolsCall,
  RestToolByName,
  Health,
  Stream,
  Metrics,
  ProtectedResource,
  AuthorizationServer,
};

enum class RouteMethod : std::uint8_t { Get, Post };

struct RouteEntry {
  std::string_view path;
  RouteMethod method;
  RouteSlot slot;
};

// Every fixed path, matched byte for byte on the path as received: no
// trailing-slash variant, no prefix match, no case folding.
constexpr std::array<RouteEntry, 15> kGatewayRoutes{{
    {"/mcp", RouteMethod::Post, RouteSlot::McpPost},
    {"/health", RouteMethod::Get, RouteSlot::Health},
    {"/api/v1/rpc", RouteMethod::Post, RouteSlot::Rpc},
    {"/api/v1/tools/call", RouteMethod::Post, RouteSlot::RestToolsCall},
    {"/api/v1/tools/list", RouteMethod::Get, RouteSlot::RestToolsList},
    {"/api/v1/initialize", RouteMethod::Post, RouteSlot::RestInitialize},
    {"/api/v1/health", RouteMethod::Get, RouteSlot::Health},
    {"/api/v1/stream", RouteMethod::Get, RouteSlot::Stream},
    {"/metrics", RouteMethod::Get, RouteSlot::Metrics},
    {"/chatgpt", RouteMethod::Post, RouteSlot::McpPost},
    {"/claude", RouteMethod::Post, RouteSlot::McpPost},
    {"/client", RouteMethod::Post, RouteSlot::McpPost},
    {"/.well-known/oauth-protected-resource", RouteMethod::Get, RouteSlot::ProtectedResource},
    {"/.well-known/oauth-authorization-server", RouteMethod::Get, RouteSlot::AuthorizationServer},
    {"/.well-known/openid-configuration", RouteMethod::Get, RouteSlot::AuthorizationServer},
}};

// "/api/v1/tools/" and one non-empty segment. The fixed "list" and "call"
// rows above are looked up first, so they win over the name.
constexpr std::string_view kToolByNamePrefix = "/api/v1/tools/";
constexpr RouteEntry kToolByNameRoute{"/api/v1/tools/:name", RouteMethod::Post,
                                      RouteSlot::RestToolByName};

struct RouteMatch {
  const RouteEntry* route = nullptr;  // none for an unknown path
  bool method_routed = false;
  std::string_view name_segment;  // as received, for the name route only
};

RouteMatch match_gateway_route(std::string_view path, std::string_view method) {
  RouteMatch match;
  for (const RouteEntry& entry : kGatewayRoutes) {
    if (entry.path == path) {
      match.route = &entry;
      break;
    }
  }
  if (match.route == nullptr && path.starts_with(kToolByNamePrefix)) {
    const std::string_view segment = path.substr(kToolByNamePrefix.size());
    if (!segment.empty() && segment.find('/') == std::string_view::npos) {
      match.route = &kToolByNameRoute;
      match.name_segment = segment;
    }
  }
  if (match.route != nullptr) {
    // HEAD runs the GET handler and keeps its whole response here; the
    // listener writes that head, with the Content-Length of the body it was
    // given, and leaves the body out. So HEAD and GET carry the same headers.
    match.method_routed = match.route->method == RouteMethod::Get
                              ? (method == "GET" || method == "HEAD")
                              : method == "POST";
  }
  return match;
}

std::string_view allowed_methods_text(const RouteEntry& route) {
  return route.method == RouteMethod::Get ? "GET,HEAD" : "POST";
}

int route_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded; a "%" not followed by two hex digits stays as it
// is. None when the decoded bytes are not UTF-8 text.
std::optional<std::string> decode_route_segment(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      const int high = route_hex_digit(raw[i + 1]);
      const int low = route_hex_digit(raw[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(raw[i]);
  }
  if (!types::valid_utf8(out)) return std::nullopt;
  return out;
}

constexpr std::string_view kRouterTraceTarget = R"(target="mcp_server::transport::http")";

std::string_view traced_version_text(unsigned version) {
  switch (version) {
    case 10:
      return "HTTP/1.0";
    case 20:
      return "HTTP/2.0";
    default:
      return "HTTP/1.1";
  }
}

std::string_view traced_error_reason(int status) {
  switch (status) {
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

// The request line's parts, copied before the inner layers run: they may
// change the request, and the closing events still name what arrived.
// Headers are never traced: they carry the credentials.
struct TraceSpan {
  std::string method;
  std::string uri;
  unsigned version = 11;
};

void trace_request_started(const TraceSpan& span) {
  spdlog::debug("{} started processing request method={} uri={} version={}", kRouterTraceTarget,
                span.method, span.uri, traced_version_text(span.version));
}

void trace_request_finished(const TraceSpan& span, const HttpResponse& response,
                            long long latency_ms) {
  const int status = response.status;
  spdlog::debug(
      "{} finished processing request latency={} ms status={} method={} uri={} version={}",
      kRouterTraceTarget, latency_ms, status, span.method, span.uri,
      traced_version_text(span.version));
  // A refusal for want of a permit is counted where the permit is taken.
  if (status >= 500 && status <= 599 && !response.busy_refusal) {
    const std::string_view reason = traced_error_reason(status);
    spdlog::error(
        "{} response failed classification=\"Status code: {}{}{}\" latency={} ms method={} "
        "uri={} version={}",
        kRouterTraceTarget, status, reason.empty() ? "" : " ", reason, latency_ms, span.method,
        span.uri, traced_version_text(span.version));
  }
}

void add_cors_headers(HttpResponse& response) {
  response.set_header("access-control-allow-origin", "*");
  response.add_header("vary",
                      "origin, access-control-request-method, access-control-request-headers");
}

HttpResponse cors_preflight_answer() {
  HttpResponse response = HttpResponse::empty(200);
  response.add_header("access-control-allow-methods", "*");
  response.add_header("access-control-allow-headers", "*");
  return response;
}

enum class BodyCoding : std::uint8_t { Identity, Gzip, Deflate };

constexpr std::size_t kMinCompressedBody = 32;

std::string_view trim_coding_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool coding_name_equals(std::string_view a, std::string_view b) { return header_name_equals(a, b); }

// A q-value in thousandths: "0", "1", "0.5", "1.000"; none when malformed.
std::optional<int> parse_coding_qvalue(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  const int whole = text[0] - '0';
  if (text.size() == 1) return whole * 1000;
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  int fraction = 0;
  int scale = 100;
  for (char c : text.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    fraction += (c - '0') * scale;
    scale /= 10;
  }
  if (whole == 1 && fraction != 0) return std::nullopt;
  return whole * 1000 + fraction;
}

// The coding with the highest q-value among those this gateway writes; gzip
// on a tie. Identity when the client lists neither or refuses both.
BodyCoding preferred_body_coding(const HttpRequest& request) {
  int gzip_q = -1;
  int deflate_q = -1;
  for (const HttpHeader& header : request.headers) {
    if (!header_name_equals(header.name, "accept-encoding")) continue;
    std::string_view rest = header.value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      std::optional<int> q = 1000;
      const std::size_t semi = item.find(';');
      const std::string_view coding = trim_coding_space(item.substr(0, semi));
      if (semi != std::string_view::npos) {
        std::string_view params = item.substr(semi + 1);
        while (!params.empty()) {
          const std::size_t next = params.find(';');
          const std::string_view param = trim_coding_space(params.substr(0, next));
          params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
          const std::size_t eq = param.find('=');
          if (eq != std::string_view::npos &&
              coding_name_equals(trim_coding_space(param.substr(0, eq)), "q")) {
            q = parse_coding_qvalue(trim_coding_space(param.substr(eq + 1)));
          }
        }
      }
      if (!q) continue;
      if (coding_name_equals(coding, "gzip")) {
        gzip_q = *q;
      } else if (coding_name_equals(coding, "deflate")) {
        deflate_q = *q;
      }
    }
  }
  if (gzip_q <= 0 && deflate_q <= 0) return BodyCoding::Identity;
  return gzip_q >= deflate_q ? BodyCoding::Gzip : BodyCoding::Deflate;
}

// Whether the body is worth compressing at all. A streamed body is sent as
// it is produced and never compressed.
bool compressible_response(const HttpResponse& response) {
  if (response.stream) return false;
  if (response.header("content-encoding") || response.header("content-range")) return false;
  if (response.body.size() < kMinCompressedBody) return false;
  const std::string_view type = response.header("content-type").value_or("");
  if (type.starts_with("application/grpc") && type != "application/grpc-web") return false;
  if (type.starts_with("image/") && type != "image/svg+xml") return false;
  if (type.starts_with("text/event-stream")) return false;
  return true;
}

// gzip or zlib-wrapped deflate in one pass; none when zlib refuses.
std::optional<std::string> zlib_encode_body(std::string_view input, BodyCoding coding) {
  if (input.size() > UINT_MAX) return std::nullopt;
  z_stream zs{};
  const int window_bits = coding == BodyCoding::Gzip ? 15 + 16 : 15;
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return std::nullopt;
  }
  const uLong bound = deflateBound(&zs, static_cast<uLong>(input.size()));
  if (bound > UINT_MAX) {
    deflateEnd(&zs);
    return std::nullopt;
  }
  std::string out(static_cast<std::size_t>(bound), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(input.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(static_cast<std::size_t>(zs.total_out));
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

void add_vary_accept_encoding(HttpResponse& response) {
  for (std::string_view value : header_values(response.headers, "vary")) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      if (coding_name_equals(trim_coding_space(rest.substr(0, comma)), "accept-encoding")) return;
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  response.add_header("vary", "accept-encoding");
}

void apply_compression(HttpResponse& response, BodyCoding coding) {
  if (!compressible_response(response)) return;
  // The answer depends on the request's Accept-Encoding whether or not this
  // client gets it compressed, so caches must key on it either way.
  add_vary_accept_encoding(response);
  if (coding == BodyCoding::Identity) return;
  auto encoded = zlib_encode_body(response.body, coding);
  if (!encoded) return;
  response.body = std::move(*encoded);
  response.set_header("content-encoding", coding == BodyCoding::Gzip ? "gzip" : "deflate");
  // The listener measures the new body; a length or range of the old one
  // would be wrong.
  response.remove_header("content-length");
  response.remove_header("accept-ranges");
}

// A ping or a notification: the endpoint answers both from what it holds.
// Only a body this short is looked at, so the look stays cheap.
constexpr std::size_t kQuickMessageLimit = 512;

bool quick_mcp_message(std::string_view body) {
  if (body.empty() || body.size() > kQuickMessageLimit) return false;
  const nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
  if (!message.is_object()) return false;
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return false;
  return *method == "ping" || !message.contains("id");
}

}  // namespace

struct HttpRouter::Impl {
  HttpAppState state;
  RouteSlots slots;
  bool gateway_slots = false;

  HttpResponse run_route(const RouteMatch& match, HttpRequest& request) const {
    if (match.route == nullptr) return HttpResponse::empty(404);
    if (!match.method_routed) return HttpResponse::empty(405);
    switch (match.route->slot) {
      case RouteSlot::McpPost:
        return slots.mcp_post(state, request);
      case RouteSlot::Rpc:
        return slots.rpc(state, request);
      case RouteSlot::RestInitialize:
        return slots.rest_initialize(state, request);
      case RouteSlot::RestToolsList:
        return slots.rest_tools_list(state, request);
      case RouteSlot::RestToolsCall:
        return slots.rest_tools_call(state, request);
      case RouteSlot::RestToolByName: {
        const auto name = decode_route_segment(match.name_segment);
        if (!name) return HttpResponse::text(400, "Invalid URL: Invalid UTF-8 in `name`");
        return slots.rest_tool_by_name(state, request, *name);
      }
      case RouteSlot::Health:
        return slots.health(state, request);
      case RouteSlot::Stream:
        return slots.stream(state, request);
      case RouteSlot::Metrics:
        return slots.metrics(state, request);
      case RouteSlot::ProtectedResource:
        return slots.protected_resource(state, request);
      case RouteSlot::AuthorizationServer:
        return slots.authorization_server(state, request);
    }
    return HttpResponse::empty(404);
  }
};

HttpResponse HttpRouter::handle(HttpRequest& request) const {
  const Impl& impl = *impl_;
  // The lookup comes first; the layers then wrap whichever endpoint it chose,
  // the two fallbacks included.
  const RouteMatch match = match_gateway_route(request.path, request.method);

  // Compression (outermost) reads the request before anything else sees it.
  const BodyCoding coding = preferred_body_coding(request);

  // Tracing.
  const TraceSpan span{request.method, request.target, request.version};
  const auto started = std::chrono::steady_clock::now();
  trace_request_started(span);

  // CORS: every OPTIONS is a preflight answered here, never reaching the
  // middleware or a route.
  HttpResponse response;
  if (request.method == "OPTIONS") {
    response = cors_preflight_answer();
  } else {
    const HttpHandler endpoint = [&impl, &match](HttpRequest& inner) {
      return impl.run_route(match, inner);
    };
    response = impl.slots.middleware(impl.state, request, endpoint);
  }
  add_cors_headers(response);

  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  trace_request_finished(span, response, static_cast<long long>(latency.count()));

  apply_compression(response, coding);

  // A known path asked with a method it does not route: whichever layer
  // answered (the fallback, the preflight, a middleware refusal), the client
  // learns which methods the path has.
  if (match.route != nullptr && !match.method_routed) {
    response.set_header("allow", std::string(allowed_methods_text(*match.route)));
  }
  return response;
}

bool HttpRouter::answers_without_blocking(const HttpRequest& request) const {
  if (!impl_->gateway_slots) return false;
  const RouteMatch match = match_gateway_route(request.path, request.method);
  if (match.route == nullptr || !match.method_routed) return false;
  switch (match.route->slot) {
    case RouteSlot::Health:
    case RouteSlot::Metrics:
    case RouteSlot::ProtectedResource:
    case RouteSlot::AuthorizationServer:
      return true;
    case RouteSlot::McpPost:
      return quick_mcp_message(request.body);
    default:
      return false;
  }
}

std::size_t HttpRouter::request_permits() const {
  const auto& limiter = impl_->state.concurrency;
  return limiter ? limiter->permits() : 0;
}

std::shared_ptr<ConcurrencyLimiter> HttpRouter::concurrency() const {
  return impl_->state.concurrency;
}

RouteSlots gateway_route_slots() {
  RouteSlots slots;
  slots.mcp_post = handle_mcp_post;
  slots.rpc = handle_rpc;
  slots.rest_initialize = handle_rest_initialize;
  slots.rest_tools_list = handle_rest_tools_list;
  slots.rest_tools_call = handle_rest_tools_call;
  slots.rest_tool_by_name = handle_rest_tool_by_name;
  slots.health = handle_health;
  slots.stream = sse_stream_handler;
  slots.metrics = handle_metrics;
  slots.protected_resource = protected_resource_metadata;
  slots.authorization_server = authorization_server_metadata;
  slots.middleware = http_request_middleware;
  return slots;
}

HttpRouter build_http_router(HttpAppState state, RouteSlots slots) {
  return HttpRouter(std::make_shared<const HttpRouter::Impl>(
      HttpRouter::Impl{std::move(state), std::move(slots)}));
}

HttpRouter build_http_router(HttpAppState state) {
  return HttpRouter(std::make_shared<const HttpRouter::Impl>(
      HttpRouter::Impl{std::move(state), gateway_route_slots(), true}));
}

}  // namespace qx::server::http
