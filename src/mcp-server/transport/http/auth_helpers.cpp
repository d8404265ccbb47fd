/*
 * Judges who is calling and which origin is the gateway's own, and builds the JSON refusals that
 * go with those judgements. Header text is checked for printable bytes and trimmed, then read by
 * one of two parsers: `parse_authority_url` for origins and configured URLs,
 * `parse_host_authority` for Host values. Origins are compared in the form `serialize_origin`
 * writes, so case and default ports make no difference. Two notions of nearness are kept apart:
 * loopback means this machine, local takes in private IPv4 ranges too. Nothing is stored here;
 * settings are read anew at each call that needs them.
 */
#include "mcp-server/transport/http/auth_helpers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::http {

namespace {

// Tab, space and visible ASCII pass, and an empty text passes too, so callers that need a value
// check for emptiness themselves. A single byte above 0x7E, as in any UTF-8 accent, fails the
// whole value.
bool auth_printable(std::string_view value) {
  for (const unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// Gives a view into the caller's text, which has to outlive it. Only spaces and tabs go; settings
// are trimmed with `types::trim_white_space` instead.
std::string_view auth_trim(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

std::string_view strip_trailing_slashes(std::string_view value) {
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  return value;
}

char auth_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds A to Z alone, whatever the locale, which is enough for schemes and host names.
std::string auth_lowercase(std::string_view value) {
  std::string out(value);
  for (char& c : out) c = auth_lower(c);
  return out;
}

// A dotted quad of at most 15 characters, each part 0 to 255. `canonical`
// asks RFC 3986's IPv4address besides: no part with a leading zero, so that
// every address has one spelling.
std::optional<std::array<unsigned, 4>> dotted_quad(std::string_view host, bool canonical = false) {
  if (host.empty() || host.size() > 15) return std::nullopt;
  std::array<unsigned, 4> parts{};
  std::size_t index = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    const std::string_view part =
        host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // The index test comes before the write to `parts`, so a fifth part is refused and not stored
    // past the end. The limit of three digits keeps `value` at 999 at most, so it can't overflow
    // before the test against 255.
    if (index >= 4 || part.empty() || part.size() > 3) return std::nullopt;
    if (canonical && part.size() > 1 && part.front() == '0') return std::nullopt;
    unsigned value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    parts[index++] = value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Too few parts end here: "10.1" leaves the loop with an index of 2.
  if (index != 4) return std::nullopt;
  return parts;
}

std::optional<in6_addr> ipv6_address(std::string_view text) {
  // inet_pton wants a terminated text; the longest IPv6 text is 45 bytes.
  std::array<char, INET6_ADDRSTRLEN> buffer{};
  // A text as long as the buffer is refused, so at least one zero byte stays behind the copied
  // text and ends it for inet_pton.
  if (text.empty() || text.size() >= buffer.size()) return std::nullopt;
  std::memcpy(buffer.data(), text.data(), text.size());
  in6_addr address{};
  if (::inet_pton(AF_INET6, buffer.data(), &address) != 1) return std::nullopt;
  return address;
}

bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// RFC 3986's reg-name: unreserved, sub-delims and percent-encoded octets.
bool registered_name(std::string_view host) {
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos) continue;
    // Both digits must lie inside the text: in "a%20b" the "%" is at 1 and 3 is below 5, so the
    // octet is skipped whole. A "%4" at the end falls through to the refusal.
    if (c == '%' && i + 2 < host.size() && hex_digit(host[i + 1]) && hex_digit(host[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// The direct Host header, trimmed; usable only when printable and not empty.
std::optional<std::string_view> request_host(const HttpHeaders& headers) {
  if (const auto value = printable_header(headers, "host")) {
    const auto trimmed = auth_trim(*value);
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

// A configured public origin wins over anything the request says. Otherwise the Host decides: a
// local one gets http, or the first x-forwarded-proto entry ("https, http" gives https), and any
// other host gets https without a look at that header. So a page served over plain http from a
// public host doesn't equal the origin built here.
std::string origin_from_host(const HttpHeaders& headers) {
  if (const auto configured = types::current_settings().public_mcp_origin) {
    return normalize_public_origin(*configured, default_mcp_origin());
  }
  const auto host = request_host(headers);
  if (!host) return default_mcp_origin();
  std::string scheme = "https";
  if (is_local_host(*host)) {
    scheme = "http";
    if (const auto proto = printable_header(headers, "x-forwarded-proto")) {
      const auto first = auth_trim(proto->substr(0, proto->find(',')));
      if (!first.empty()) scheme = std::string(first);
    }
  }
  return scheme + "://" + std::string(strip_trailing_slashes(*host));
}

// The result of `parse_authority_url`. `port` is empty both when none was written and when it is
// the scheme's default. `rest` points into the parsed text and is valid only as long as that text
// is; the other members are copies.
struct UrlParts {
  std::string scheme;
  std::string host;  // lower case; IPv6 literals keep their brackets
  std::optional<std::uint16_t> port;
  bool has_user_info = false;
  std::string_view rest;  // path, query and fragment as written
};

// None for a scheme not listed, which makes the parser keep whatever port was written.
std::optional<std::uint16_t> default_port_of(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// An absolute URL with an authority ("scheme://host[:port]..."); enough of
// one for origins, which are all this gateway compares.
std::optional<UrlParts> parse_authority_url(std::string_view text) {
  UrlParts out;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(scheme.front())) return std::nullopt;
  for (const char c : scheme) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  out.scheme = auth_lowercase(scheme);
  std::string_view after = text.substr(colon + 1);
  if (after.substr(0, 2) != "//") return std::nullopt;
  after.remove_prefix(2);
  // A backslash ends the authority as a slash does, which is how browsers read http URLs;
  // otherwise the host found here could differ from the one a browser goes to.
  const std::size_t authority_end = after.find_first_of("/?#\\");
  std::string_view authority = after.substr(0, authority_end);
  out.rest =
      authority_end == std::string_view::npos ? std::string_view() : after.substr(authority_end);
  // The last "@" ends the user information, so in "a@b@c" the host is "c". It is only noted here;
  // `parse_origin` refuses such a URL, while `url_origin` drops that part.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    out.has_user_info = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return std::nullopt;
      port = tail.substr(1);
    }
    for (const char c : host.substr(1, host.size() - 2)) {
      const bool hex = (c >= '0' && c <= '9') || (auth_lower(c) >= 'a' && auth_lower(c) <= 'f');
      if (!hex && c != ':' && c != '.') return std::nullopt;
    }
    // "[::]", four characters, is the shortest IPv6 literal, so "[]" and "[:]" are refused. The
    // loop above checks characters only, not that the address is well formed.
    if (host.size() < 4) return std::nullopt;
  } else {
    // With no colon, `port_colon` is npos and the host is the whole authority. With two, as in
    // "a:b:80", the host becomes "a:b" and fails the character check below.
    const std::size_t port_colon = authority.rfind(':');
    host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
    for (const char c : host) {
      const bool ok = (c >= '0' && c <= '9') || (auth_lower(c) >= 'a' && auth_lower(c) <= 'z') ||
                      c == '-' || c == '.' || c == '_';
      if (!ok) return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  out.host = auth_lowercase(host);
  // A colon with nothing after it counts as no port, where `parse_host_authority` refuses it.
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // `from_chars` stops at the first character that isn't a digit, so "80x" is caught by the end
    // test, and a number too large for `unsigned` by the error code.
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) {
      return std::nullopt;
    }
    // Dropping the default port gives one spelling to each origin: https with 443 serializes the
    // same as https with no port, while http with 443 keeps it.
    if (default_port_of(out.scheme) != value) out.port = static_cast<std::uint16_t>(value);
  }
  return out;
}

std::string serialize_origin(const UrlParts& url) {
  std::string out = url.scheme + "://" + url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  return out;
}

// The built-in browser clients that call the hosted endpoint.
constexpr std::array<std::string_view, 8> kBuiltInOrigins = {
    "https://quorvelantrix.com",   "https://www.quorvelantrix.com",
    "https://chatgpt.com",         "https://chat.openai.com",
    "https://claude.ai",           "https://vscode.dev",
    "https://insiders.vscode.dev", "https://github.dev",
};

}  // namespace

// `dump` throws when a string isn't valid UTF-8; the caller then gets a 500 with the exception's
// text as its body.
HttpResponse json_response(const nlohmann::json& value) {
  try {
    return HttpResponse::json(200, value.dump());
  } catch (const nlohmann::json::exception& e) {
    return HttpResponse::text(500, e.what());
  }
}

// `ordered_json` writes the members in the order they are set here, "jsonrpc" first. `message`
// must be valid UTF-8, since an exception from `dump` isn't caught as it is in `json_response`.
HttpResponse forbidden_response(std::string_view message) {
  nlohmann::ordered_json body;
  body["jsonrpc"] = "2.0";
  body["error"] = {{"code", -32000}, {"message", message}};
  return HttpResponse::json(403, body.dump());
}

HttpResponse bad_host_response() {
  // Shares the 403's JSON-RPC body; only the status changes.
  HttpResponse response = forbidden_response(kHostInvalid);
  response.status = 400;
  return response;
}

// The two texts go to different readers: `description` is the body's own error_description, and
// `message` goes into the challenge under "_meta".
HttpResponse unauthorized_response(const HttpRequest& request, std::string_view message,
                                   std::string_view description) {
  nlohmann::json body = nlohmann::json::object();
  body["error"] = "unauthorized";
  body["error_description"] = description;
  body["_meta"]["mcp/www_authenticate"] = {{"error", "invalid_token"},
                                           {"error_description", message}};
  HttpResponse response = json_response(body);
  // Set after the body is made, so that the answer is a 401 even when `json_response` fell back to
  // its 500.
  response.status = 401;
  // The document's own address, as it names itself: a Host or forwarded
  // host the caller wrote would send the next client to a server of its
  // choosing for its sign-in.
  const std::string address = std::string(strip_trailing_slashes(served_mcp_origin(request))) +
                              "/.well-known/oauth-protected-resource";
  std::string hint = "Bearer resource_metadata=\"" + address + "\"";
  // A carriage return or line feed in a header value would end the header early. The origin can
  // come from a setting that didn't parse as a URL, so its bytes are checked here; the cast keeps
  // bytes above 0x7F from turning negative and counting as control characters. Tab is let through.
  const bool control = std::any_of(hint.begin(), hint.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b <= 0x08) || (b >= 0x0A && b <= 0x1F) || b == 0x7F;
  });
  // A hint with control characters is left out, and the 401 goes without it.
  if (!control) response.set_header("WWW-Authenticate", std::move(hint));
  return response;
}

// A missing header and an unprintable one look the same to the caller. A header present but empty
// comes back as an empty text, not as none.
std::optional<std::string_view> printable_header(const HttpHeaders& headers,
                                                 std::string_view name) {
  const auto value = find_header(headers, name);
  if (!value || !auth_printable(*value)) return std::nullopt;
  return value;
}

std::string_view host_without_port(std::string_view value) {
  std::string_view host = auth_trim(value);
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  const std::size_t colon = host.find(':');
  // Exactly one colon marks a port: "localhost:3000" gives "localhost". Two or more mean a bare
  // IPv6 address, so "::1" is returned whole.
  if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
    return host.substr(0, colon);
  }
  return host;
}

// Strict reader of "host", "host:port" and "[ipv6]:port"; anything left over makes it fail. The
// host comes back without brackets, with `ipv6` saying that it had them, so `is_loopback_name`
// knows how to read it.
std::optional<HostAuthority> parse_host_authority(std::string_view value) {
  value = auth_trim(value);
  if (value.empty()) return std::nullopt;
  HostAuthority out;
  std::string_view rest;
  if (value.front() == '[') {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = value.substr(1, close - 1);
    out.ipv6 = true;
    if (!ipv6_address(out.host)) return std::nullopt;
    rest = value.substr(close + 1);
  } else {
    // Neither a registered name nor a dotted quad holds a ":".
    const std::size_t colon = value.find(':');
    out.host = value.substr(0, colon);
    if (out.host.empty() || !registered_name(out.host)) return std::nullopt;
    // `rest` keeps its colon, so both branches meet the same check below: "localhost:3000" leaves
    // ":3000", and "[::1]x" leaves "x", which is refused.
    if (colon != std::string_view::npos) rest = value.substr(colon);
  }
  if (rest.empty()) return out;
  if (rest.front() != ':') return std::nullopt;
  const std::string_view digits = rest.substr(1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Port 0 and an empty port are refused. The limit of five digits also turns away zero-padded
  // spellings such as "000080", whose value would otherwise pass.
  if (digits.empty() || digits.size() > 5 || ec != std::errc() ||
      end != digits.data() + digits.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  out.port = static_cast<std::uint16_t>(port);
  return out;
}

// None when Host is missing, repeated (even with equal values), unprintable or malformed, so a
// caller can't tell these cases apart.
std::optional<HostAuthority> single_host_authority(const HttpHeaders& headers) {
  const HttpHeader* host = nullptr;
  for (const auto& h : headers) {
    if (!header_name_equals(h.name, "host")) continue;
    // With two, which one names the site depends on who reads them.
    if (host != nullptr) return std::nullopt;
    host = &h;
  }
  if (host == nullptr || !auth_printable(host->value)) return std::nullopt;
  return parse_host_authority(host->value);
}

bool is_loopback_name(std::string_view host, bool ipv6) {
  if (ipv6) {
    const auto address = ipv6_address(host);
    // Compares the parsed address, so a longer spelling such as "0:0:0:0:0:0:0:1" counts too. An
    // IPv4 loopback address mapped into IPv6 doesn't.
    return address && IN6_IS_ADDR_LOOPBACK(&*address);
  }
  constexpr std::string_view kSuffix = ".localhost";
  if (header_name_equals(host, "localhost")) return true;
  // Needs a nonempty label before the suffix: "app.localhost" passes, ".localhost" fails on its
  // size, and "a..localhost" on the dot before the suffix.
  if (host.size() > kSuffix.size() &&
      header_name_equals(host.substr(host.size() - kSuffix.size()), kSuffix) &&
      host[host.size() - kSuffix.size() - 1] != '.') {
    return true;
  }
  const auto quad = dotted_quad(host, true);
  return quad && (*quad)[0] == 127U;
}

bool is_loopback_host(std::string_view value) {
  value = auth_trim(value);
  // "::1" fails this parse, since its first colon leaves an empty host, and so reaches the bare
  // IPv6 reading below.
  if (const auto authority = parse_host_authority(value)) {
    return is_loopback_name(authority->host, authority->ipv6);
  }
  // A bare IPv6 address, as --host takes one.
  return is_loopback_name(value, true);
}

bool is_local_host(std::string_view value) {
  if (is_loopback_host(value)) return true;
  const std::string host = auth_lowercase(host_without_port(value));
  // Catches loopback hosts whose port the strict parser refused: "localhost:" fails there, but is
  // cut to "localhost" here.
  if (host == "::1" || host == "127.0.0.1" || host == "localhost") return true;
  const auto quad = dotted_quad(host);
  if (!quad) return false;
  const auto [a, b, c, d] = *quad;
  (void)c;
  (void)d;
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

std::string default_mcp_origin() {
  const std::string& hosted = types::current_settings().hosted_mcp_url;
  if (const auto url = parse_authority_url(auth_trim(hosted))) return serialize_origin(*url);
  // A hosted URL that doesn't parse is returned as written, less its trailing slashes, so the
  // result need not be a well-formed origin.
  return std::string(strip_trailing_slashes(hosted));
}

// Blank, unparsable and local values all fall back to `default_origin`, so a private address can't
// be announced as the public origin. Any path in the setting is dropped.
std::string normalize_public_origin(std::string_view configured, std::string_view default_origin) {
  const std::string_view value = strip_trailing_slashes(types::trim_white_space(configured));
  if (value.empty()) return std::string(default_origin);
  const auto url = parse_authority_url(value);
  if (!url || is_local_host(url->host)) return std::string(default_origin);
  return serialize_origin(*url);
}

std::optional<std::string> url_origin(std::string_view url) {
  const auto parts = parse_authority_url(types::trim_white_space(url));
  if (!parts) return std::nullopt;
  return serialize_origin(*parts);
}

// Reads no header, unlike `origin_from_host`, so what the caller writes can't change the address
// it is sent to. The configured origin comes first, then the address the connection is bound to,
// then the hosted default.
std::string served_mcp_origin(const HttpRequest& request) {
  if (const auto configured = types::current_settings().public_mcp_origin) {
    return normalize_public_origin(*configured, default_mcp_origin());
  }
  const std::string& address = request.bound_address;
  if (address.empty()) return default_mcp_origin();
  std::string origin = "http://";
  if (address.find(':') != std::string::npos) {
    origin.append("[").append(address).append("]");
  } else {
    origin.append(address);
  }
  if (request.bound_port != 80) origin.append(":").append(std::to_string(request.bound_port));
  return origin;
}

// Stricter than `url_origin`: http or https only, no user information, and nothing after the
// authority but a single slash. The "null" that browsers send for an opaque origin has no colon
// and is refused.
std::optional<ParsedOrigin> parse_origin(std::string_view value) {
  const auto url = parse_authority_url(auth_trim(value));
  if (!url || url->has_user_info) return std::nullopt;
  if (url->scheme != "http" && url->scheme != "https") return std::nullopt;
  if (!url->rest.empty() && url->rest != "/") return std::nullopt;
  return ParsedOrigin{serialize_origin(*url), url->host};
}

bool check_request_origin(const HttpHeaders& headers) {
  const auto values = header_values(headers, "origin");
  // Browsers attach Origin to cross-origin calls, while other clients mostly send none, so a
  // request without one isn't held back here.
  if (values.empty()) return true;
  // A page has one origin: of two, the one a check passed need not be the
  // one the browser, or a proxy, goes by.
  if (values.size() > 1) return false;
  const std::string_view raw = values.front();
  if (!auth_printable(raw)) return false;
  const auto origin = parse_origin(raw);
  if (!origin) return false;

  // A forwarded host is whatever the caller wrote: trusting it here would
  // let any page name itself as our public origin.
  if (const auto ours = parse_origin(origin_from_host(headers));
      ours && ours->serialized == origin->serialized) {
    return true;
  }
  for (const auto built_in : kBuiltInOrigins) {
    if (origin->serialized == built_in) return true;
  }
  // Entries go through `parse_origin` as the header did, so case, a default port or a trailing
  // slash in the setting doesn't matter. An entry that doesn't parse, such as one with "*" in its
  // host, is skipped and matches nothing.
  if (const auto& allowed = types::current_settings().mcp_allowed_origins) {
    std::string_view list = *allowed;
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      const std::string_view entry = types::trim_white_space(list.substr(0, comma));
      if (!entry.empty()) {
        if (const auto parsed = parse_origin(entry);
            parsed && parsed->serialized == origin->serialized) {
          return true;
        }
      }
      // Must come before the `remove_prefix`: npos + 1 wraps to 0, which would remove nothing and
      // read the last entry forever.
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  // A private address is any machine of the network, not this one: only a
  // loopback name on both sides makes a page this machine's own.
  const auto host = request_host(headers);
  return host && is_loopback_host(*host) && is_loopback_host(origin->host);
}

// Local only when the peer is loopback and none of the listed headers is there: a proxy on this
// machine also connects from loopback, and its clients would otherwise pass for local callers.
// x-forwarded-proto alone doesn't make a caller remote.
bool request_from_remote_caller(const HttpRequest& request) {
  if (!request.peer.loopback) return true;
  // Present at all is enough: an empty or garbled value still says that
  // something in front of us relayed the request.
  static constexpr std::array<std::string_view, 3> kForwardingHeaders = {
      "forwarded", "x-forwarded-for", "x-real-ip"};
  return std::any_of(kForwardingHeaders.begin(), kForwardingHeaders.end(),
                     [&](std::string_view name) { return request.header(name).has_value(); });
}

bool is_stateless_protocol_request(const HttpHeaders& headers) {
  const auto value = printable_header(headers, "mcp-protocol-version");
  if (!value || value->empty()) return false;
  // The versions that work with sessions. Any other nonempty value, even an unknown one, counts as
  // stateless, so a further session version has to be listed here; a missing, empty or unprintable
  // header doesn't count.
  static constexpr std::array<std::string_view, 4> kSessionVersions = {"2024-11-05", "2025-03-26",
                                                                       "2025-06-18", "2025-11-25"};
  return std::find(kSessionVersions.begin(), kSessionVersions.end(), *value) ==
         kSessionVersions.end();
}

}  // namespace qx::server::http
