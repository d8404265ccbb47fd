// The host rules, the public origin of the MCP endpoint, the browser origin
// guard and the 401 reply, on plain header lists.
#include "mcp-server/transport/http/auth_helpers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-types/settings/settings.hpp"

namespace qx::server::http {
namespace {

// Checks, mostly through tables of inputs and expected results, the functions that judge a
// request's Host, Origin and protocol version headers and build the 401 and 403 replies. Requests
// are plain structs and header lists, so no socket is opened. Tests that depend on configuration
// take a copy of the current settings with both origin settings cleared, edit it and install it
// through a SettingsOverride held for the scope. Without the clearing, an origin configured in the
// surrounding environment could change the expected results.
types::Settings origin_settings_with(const std::function<void(types::Settings&)>& edit) {
  types::Settings s = types::current_settings();
  s.public_mcp_origin.reset();
  s.mcp_allowed_origins.reset();
  edit(s);
  return s;
}

TEST(HostRules, LocalAndLoopbackHosts) {
  const std::vector<std::pair<std::string_view, bool>> local = {
      {"[::1]", true},        {"LOCALHOST:3000", true}, {"10.1.2.3:80", true},
      {"172.31.0.1", true},   {"192.168.0.10", true},   {"127.9.9.9", true},
      {" localhost ", true},  {"172.32.0.1", false},    {"[::1]:8787", true},
      {"localhost2", false},  {"192.169.0.1", false},   {"10.0.0.256", false},
      {"010.1.2.3.4", false}, {"example.com", false},   {"", false},
  };
  for (const auto& [host, expected] : local) EXPECT_EQ(is_local_host(host), expected) << host;

  const std::vector<std::pair<std::string_view, bool>> loopback = {
      {"127.0.0.1:8787", true},
      {"localhost", true},
      {"[::1]", true},
      {"127.1.2.3", true},
      {"10.1.2.3", false},
      {"192.168.0.10", false},
      {"evil.test", false},
      {"localhost.evil.test", false},
      {"[::1]:8787", true},
      {"::1", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"app.localhost:3000", true},
      {"A.B.LocalHost", true},
      {".localhost", false},
      {"a..localhost", false},
      {"localhost.", false},
      {"127.0.0.01", false},
      {"[::ffff:127.0.0.1]", false},
      {"[fe80::1]:80", false},
      {"127.0.0.1:8787@evil.test", false},
  };
  for (const auto& [host, expected] : loopback) {
    EXPECT_EQ(is_loopback_host(host), expected) << host;
  }

  EXPECT_EQ(host_without_port("example.com:443"), "example.com");
  EXPECT_EQ(host_without_port("[fe80::1]"), "fe80::1");
  // An unbracketed IPv6 address has colons of its own; cutting at the last one would turn fe80::1
  // into fe80: here.
  EXPECT_EQ(host_without_port("fe80::1"), "fe80::1");
}

TEST(HostRules, AuthorityIsHostAndPortOnly) {
  // With host empty the value must be refused and the other two fields are not looked at. An empty
  // port means that none was written, which differs from a refused one such as localhost:0.
  struct Case {
    std::string_view value;
    std::optional<std::string_view> host;  // none: refused
    bool ipv6 = false;
    std::optional<std::uint16_t> port = std::nullopt;
  };
  // Ports run from 1 to 65535, and a leading zero is accepted, so 08080 reads as 8080. The host
  // comes back as written: its case is kept and %61 is not decoded, though a malformed escape such
  // as %zz is refused. Brackets must hold an IPv6 address without a zone, and IPv6 without
  // brackets is refused here, although is_loopback_host accepts a bare ::1.
  const std::vector<Case> cases = {
      {"localhost", "localhost"},
      {"127.0.0.1:8787", "127.0.0.1", false, 8787},
      {"[::1]", "::1", true},
      {"[::1]:8787", "::1", true, 8787},
      {"[2001:db8::7]:1", "2001:db8::7", true, 1},
      {"Gw.Example.com:65535", "Gw.Example.com", false, 65535},
      {"%61pp.test:08080", "%61pp.test", false, 8080},
      {" localhost:80 ", "localhost", false, 80},
      {"", std::nullopt},
      {":8787", std::nullopt},
      {"localhost:", std::nullopt},
      {"localhost:0", std::nullopt},
      {"localhost:65536", std::nullopt},
      {"localhost:99999", std::nullopt},
      {"localhost:+80", std::nullopt},
      {"localhost:123456", std::nullopt},
      {"127.0.0.1:8787@evil.test", std::nullopt},
      {"user@localhost", std::nullopt},
      {"localhost/path", std::nullopt},
      {"local host", std::nullopt},
      {"evil.test:80:81", std::nullopt},
      {"::1", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
      {"[::1]:", std::nullopt},
      {"[fe80::1%25eth0]", std::nullopt},
      {"[v1.future]", std::nullopt},
      {"[127.0.0.1]", std::nullopt},
      {"a%zz.test", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_host_authority(c.value);
    // This has to be an ASSERT: once it passes, both optionals are set or both are empty, so the
    // continue below also covers c.host before it is dereferenced.
    ASSERT_EQ(parsed.has_value(), c.host.has_value()) << c.value;
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, *c.host) << c.value;
    EXPECT_EQ(parsed->ipv6, c.ipv6) << c.value;
    EXPECT_EQ(parsed->port, c.port) << c.value;
  }

  // The request's Host is one field, or none at all.
  EXPECT_TRUE(single_host_authority({{"Host", "localhost:8787"}, {"Origin", "x"}}));
  EXPECT_FALSE(single_host_authority({}));
  // Two Host fields are refused even when their values agree, and names are matched without regard
  // to case, so HOST counts as the second one.
  EXPECT_FALSE(single_host_authority({{"Host", "localhost"}, {"HOST", "localhost"}}));
  EXPECT_FALSE(single_host_authority({{"Host", "localhost\x7f"}}));
}

TEST(StatelessClassification, DatedVersionsKeepSessions) {
  // The four dated versions listed as false match only as exact text: 2025-11-5 and a leading
  // space both turn the result to true, as does an unknown word. A value that is absent, empty or
  // holds bytes outside printable ASCII gives false.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false},    {"", false},           {"2024-11-05", false},
      {"2025-03-26", false},    {"2025-06-18", false}, {"2025-11-25", false},
      {"2025-11-26", true},     {"2025-11-5", true},   {"2026-07-28", true},
      {"something else", true}, {" 2025-06-18", true}, {"2025-06-18\x01", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& [value, expected] : cases) {
    HttpHeaders headers;
    // An absent value sends no header at all, which is a separate case from a header with an empty
    // value.
    if (value) headers.push_back({"MCP-Protocol-Version", *value});
    EXPECT_EQ(is_stateless_protocol_request(headers), expected) << value.value_or("(absent)");
  }
}

TEST(PublicOrigin, NormalizesConfiguredOrigins) {
  // No configured value in the table contains this host, so a result equal to it can only be the
  // fallback.
  const std::string fallback = "https://fallback.test";
  // An accepted value is cut to scheme, host and port: the host is lowercased, and a port that is
  // the scheme's default is dropped, so :443 goes from https while :8443 stays. Loopback hosts, a
  // missing scheme or host and a port above 65535 give the fallback.
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"https://gw.example.com/mcp/", "https://gw.example.com"},
      {"  https://GW.Example.com:8443///  ", "https://gw.example.com:8443"},
      {"https://gw.example.com:443", "https://gw.example.com"},
      {"http://gw.example.com:80/x?y#z", "http://gw.example.com"},
      {"http://127.0.0.1:9000", fallback},
      {"https://localhost", fallback},
      {"gw.example.com", fallback},
      {"https://", fallback},
      {"https://gw.example.com:99999", fallback},
      {"", fallback},
      {" / ", fallback},
  };
  for (const auto& [configured, expected] : cases) {
    EXPECT_EQ(normalize_public_origin(configured, fallback), expected) << configured;
  }
}

TEST(PublicOrigin, DefaultIsTheHostedEndpointsOrigin) {
  // The override is a named object so that it is still alive when the next statement reads the
  // settings; a temporary would be gone by then.
  types::SettingsOverride guard(origin_settings_with(
      [](types::Settings& s) { s.hosted_mcp_url = "https://mcp.hosted.test/mcp"; }));
  EXPECT_EQ(default_mcp_origin(), "https://mcp.hosted.test");
}

TEST(UnauthorizedResponse, BodyAndResourceMetadataHint) {
  // The two texts land in different places: the first in the description under _meta, the second
  // in the top-level error_description. The port is fixed at 8787, which is where the port in the
  // listener hints below comes from.
  const auto refused = [](HttpHeaders headers, std::string bound_address) {
    HttpRequest request;
    request.method = "POST";
    request.target = request.path = "/mcp";
    request.headers = std::move(headers);
    request.bound_address = std::move(bound_address);
    request.bound_port = 8787;
    return unauthorized_response(request, "No access token provided", "Bearer token required");
  };
  types::SettingsOverride guard(origin_settings_with(
      [](types::Settings& s) { s.hosted_mcp_url = "https://mcp.hosted.test/mcp"; }));
  const HttpResponse local = refused({{"Host", "localhost:8787"}}, "127.0.0.1");
  EXPECT_EQ(local.status, 401);
  EXPECT_EQ(local.header("Content-Type"), "application/json");
  EXPECT_EQ(local.body,
            R"({"_meta":{"mcp/www_authenticate":{"error":"invalid_token","error_description":)"
            R"("No access token provided"}},"error":"unauthorized","error_description":)"
            R"("Bearer token required"})");

  // The hint names the discovery document where the listener serves it,
  // whatever Host or forwarded host the caller wrote.
  const HttpHeaders written = {{"Host", "evil.test:8787"},
                               {"X-Forwarded-Host", "gw.evil.test/"},
                               {"X-Forwarded-Proto", "https"}};
  struct Case {
    std::string name;
    std::string bound_address;
    std::optional<std::string> public_origin;
    std::string hint;
  };
  // A specific bound address is used with its port, in brackets for IPv6. An empty address stands
  // for a wildcard listener, which gives no address to name, so the hosted endpoint's origin is
  // used. A configured public origin wins even over a loopback listener, with its path cut off.
  const std::vector<Case> cases = {
      {"loopback listener", "127.0.0.1", std::nullopt,
       R"(Bearer resource_metadata="http://127.0.0.1:8787/.well-known/oauth-protected-resource")"},
      {"IPv6 listener", "::1", std::nullopt,
       R"(Bearer resource_metadata="http://[::1]:8787/.well-known/oauth-protected-resource")"},
      {"wildcard listener", "", std::nullopt,
       R"(Bearer resource_metadata="https://mcp.hosted.test/.well-known/oauth-protected-resource")"},
      {"configured public origin", "127.0.0.1", "https://gw.example.com/mcp/",
       R"(Bearer resource_metadata="https://gw.example.com/.well-known/oauth-protected-resource")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case inside the outer override, so one case's public origin does not
    // carry over into the next.
    types::SettingsOverride configured(origin_settings_with([&](types::Settings& s) {
      s.hosted_mcp_url = "https://mcp.hosted.test/mcp";
      s.public_mcp_origin = c.public_origin;
    }));
    EXPECT_EQ(refused(written, c.bound_address).header("WWW-Authenticate"), c.hint);
  }
}

TEST(OriginGuard, OriginsThatMayCallTheGateway) {
  types::SettingsOverride guard(origin_settings_with([](types::Settings& s) {
    s.hosted_mcp_url = "https://mcp.hosted.test";
    // The list is untidy on purpose: spaces, an empty entry, a trailing slash, an entry that is no
    // URL and a final comma must not stop the two real origins from matching.
    s.mcp_allowed_origins = " https://one.example.com , ,https://two.example.com/,not a url,";
  }));
  struct Case {
    std::string_view name;
    HttpHeaders headers;
    bool allowed;
  };
  // A request without Origin passes, while the literal null does not. A listed origin must match
  // in scheme, host and port, with :443 equal to no port on https, and a path, query or user info
  // refuses it. An unlisted origin passes when it names the request's own Host, or when Origin and
  // Host are both loopback; a private address on either side is not enough.
  const std::vector<Case> cases = {
      {"no origin", {{"Host", "evil.test"}}, true},
      {"null origin", {{"Origin", "null"}}, false},
      {"unlisted", {{"Origin", "https://evil.test"}}, false},
      {"non-printable", {{"Origin", "https://claude.ai\x01"}}, false},
      {"built-in client", {{"Origin", "https://claude.ai"}}, true},
      {"built-in with its default port", {{"Origin", "https://claude.ai:443"}}, true},
      {"built-in over http", {{"Origin", "http://claude.ai"}}, false},
      {"listed, spaces around it", {{"Origin", "https://one.example.com"}}, true},
      {"listed with a trailing slash", {{"Origin", "https://two.example.com"}}, true},
      {"listed host but a path", {{"Origin", "https://one.example.com/app"}}, false},
      {"listed host with a query", {{"Origin", "https://one.example.com/?q"}}, false},
      {"user info", {{"Origin", "https://me@one.example.com"}}, false},
      {"other scheme", {{"Origin", "ftp://one.example.com"}}, false},
      {"our own public host",
       {{"Origin", "https://gw.example.com"}, {"Host", "gw.example.com"}},
       true},
      {"a forwarded host is not trusted",
       {{"Origin", "https://evil.test"},
        {"Host", "gw.example.com"},
        {"X-Forwarded-Host", "evil.test"}},
       false},
      {"local page, local gateway",
       {{"Origin", "http://localhost:5173"}, {"Host", "127.0.0.1:8787"}},
       true},
      {"page under .localhost, IPv6 loopback gateway",
       {{"Origin", "http://app.localhost:3000"}, {"Host", "[::1]:8787"}},
       true},
      {"page on the IPv6 loopback",
       {{"Origin", "http://[::1]:5173"}, {"Host", "localhost:8787"}},
       true},
      {"page on a private address, local gateway",
       {{"Origin", "http://192.168.1.5"}, {"Host", "127.0.0.1:8787"}},
       false},
      {"local page, gateway under a private address",
       {{"Origin", "http://localhost:5173"}, {"Host", "10.0.0.7:8787"}},
       false},
      {"local page, public host",
       {{"Origin", "http://localhost:5173"}, {"Host", "gw.example.com"}},
       false},
      {"public page, local gateway",
       {{"Origin", "https://evil.test"}, {"Host", "127.0.0.1:8787"}},
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_request_origin(c.headers), c.allowed) << c.name;
}

TEST(ForbiddenResponse, JsonRpcErrorWithoutId) {
  const HttpResponse r = forbidden_response(kHostForbidden);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  // Compared as text because parsing would hide the member order, and the exact match also shows
  // that there is no id member.
  EXPECT_EQ(
      r.body,
      R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Forbidden: Host is not allowed"}})");
}

}  // namespace
}  // namespace qx::server::http
