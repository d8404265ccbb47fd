// The discovery documents: where a client that met a 401 goes to authorise.
// The authorization server is the service the gateway calls, unless a
// public one is configured; the web origin is taken as configured and the
// MCP origin never from what the caller wrote.
#include "mcp-server/transport/http/discovery.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-server/transport/http/auth_helpers.hpp"
#include "mcp-server/transport/http/routes.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::http {
namespace {

using nlohmann::json;

// The same string goes into target and path, so these requests carry no query. The inner
// assignment runs first: path takes the moved string and target copies it from there. The bound
// address and port keep their defaults, and a test that depends on them sets them afterwards.
HttpRequest get(std::string path, HttpHeaders headers = {}) {
  HttpRequest request;
  request.method = "GET";
  request.target = request.path = std::move(path);
  request.headers = std::move(headers);
  return request;
}

// A wrong status or media type is reported through EXPECT and the body is still parsed; a body
// that is no JSON makes json::parse throw, which fails the test. Without an argument it uses a
// default state, which suits a test that varies only the settings.
json authorization_document(const HttpAppState& state = {}) {
  HttpRequest request = get("/.well-known/oauth-authorization-server");
  const HttpResponse response = authorization_server_metadata(state, request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-type"), "application/json");
  return json::parse(response.body);
}

// Compares the body as text, since parsing it first would hide a change in key order or spacing.
// The later tests parse the documents and look at single members.
TEST(DiscoveryDocuments, WithoutSettingsEveryApiEndpointSharesTheBuiltInOrigin) {
  qx::testing::ScopedSettings settings;
  HttpAppState state;
  HttpRequest request = get("/.well-known/oauth-authorization-server");
  const HttpResponse response = authorization_server_metadata(state, request);
  // Taken from the constants, so another default origin needs no change here. Only the
  // authorization endpoint stands on the web origin; the issuer and the token, registration and
  // revocation endpoints stand on the API one.
  const std::string api(types::kDefaultApiUrl);
  const std::string web(types::kDefaultWebAppUrl);
  // The whole body, byte for byte: keys in ascending order, arrays as given.
  EXPECT_EQ(response.body,
            "{\"authorization_endpoint\":\"" + web +
                "/oauth/"
                "authorize\",\"code_challenge_methods_supported\":[\"S256\","
                "\"plain\"],"
                "\"grant_types_supported\":[\"authorization_code\",\"refresh_token\"]"
                ","
                "\"issuer\":\"" +
                api + "\",\"registration_endpoint\":\"" + api +
                "/api/v1/oauth/register\",\"response_types_supported\":[\"code\"],"
                "\"revocation_endpoint\":\"" +
                api +
                "/api/v1/oauth/revoke\",\"scopes_supported\":[\"read:workspaces\","
                "\"read:projects\",\"read:search\",\"read:memory\",\"write:memory\"],"
                "\"token_endpoint\":\"" +
                api +
                "/api/v1/oauth/token\",\"token_endpoint_auth_methods_supported\":["
                "\"client_secret_basic\",\"client_secret_post\",\"none\"]}");

  // A client learns from this document which server to ask for the other one, so the name given
  // here has to equal the issuer above.
  HttpRequest resource_request = get("/.well-known/oauth-protected-resource");
  const json resource = json::parse(protected_resource_metadata(state, resource_request).body);
  EXPECT_EQ(resource["authorization_servers"], json::array({api}));
}

// Three results have to agree in each case: public_api_url itself, the issuer with its endpoints,
// and the server the protected resource document names.
TEST(DiscoveryDocuments, AuthorizationServerIsTheServiceTheGatewayCalls) {
  const std::string builtin(types::kDefaultApiUrl);
  struct Case {
    std::string service_url;  // the address the gateway's client calls
    std::map<std::string, std::string> vars;
    // An origin only: scheme, host and a port that is not the scheme's own. The first case loses
    // /v1/base/ and keeps :8443; the second, on https, loses :443.
    std::string issuer;
  };
  const Case cases[] = {
      {"https://api.example.test:8443/v1/base/", {}, "https://api.example.test:8443"},
      {"https://api.example.test:443/", {}, "https://api.example.test"},
      // A local or private service is where this deployment's tokens come
      // from: the documents send clients there, not to the built-in host.
      {"http://127.0.0.1:9000", {}, "http://127.0.0.1:9000"},
      {"http://localhost:3000/api", {}, "http://localhost:3000"},
      {"http://192.168.1.20", {}, "http://192.168.1.20"},
      {"not a url", {}, builtin},
      {"", {}, builtin},
      // The public setting wins over the client's address.
      {"https://other.example.test",
       {{"QUORVELANTRIX_PUBLIC_API_URL", "https://public.example.test/"}},
       "https://public.example.test"},
      // A local public setting falls back to the service's address.
      {"https://other.example.test",
       {{"QUORVELANTRIX_PUBLIC_API_URL", "http://172.16.4.4"}},
       "https://other.example.test"},
      // The variable is read once, into the client's address; the
      // documents follow the address the gateway calls.
      {"http://127.0.0.1:9000",
       {{"QUORVELANTRIX_API_URL", "https://elsewhere.example.test"}},
       "http://127.0.0.1:9000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service_url);
    // Has to exist before public_api_url and the handlers run, as the public setting decides two
    // of the cases. It lives for one pass of the loop, like the state below.
    qx::testing::ScopedSettings settings(c.vars);
    HttpAppState state;
    // Set directly and not through a variable. That is why the last case, where
    // QUORVELANTRIX_API_URL names another host, still expects the loopback address.
    state.config.base_url = c.service_url;
    EXPECT_EQ(public_api_url(c.service_url), c.issuer);
    const json document = authorization_document(state);
    EXPECT_EQ(document["issuer"], c.issuer);
    // The endpoint paths are appended to the issuer as they are, so a slash left at its end would
    // show here as a double one.
    EXPECT_EQ(document["token_endpoint"], c.issuer + "/api/v1/oauth/token");
    EXPECT_EQ(document["registration_endpoint"], c.issuer + "/api/v1/oauth/register");
    EXPECT_EQ(document["revocation_endpoint"], c.issuer + "/api/v1/oauth/revoke");
    HttpRequest request = get("/.well-known/oauth-protected-resource");
    EXPECT_EQ(
        json::parse(protected_resource_metadata(state, request).body)["authorization_servers"],
        json::array({c.issuer}));
  }
}

TEST(DiscoveryDocuments, WebOriginLosesTrailingSlashesAndKeepsItsPath) {
  // All trailing slashes go, three as well as one, because the endpoint path brings its own. A
  // path such as /console stays, unlike the path of a service address, which is cut.
  const std::pair<std::string, std::string> cases[] = {
      {"https://web.example.test/", "https://web.example.test/oauth/authorize"},
      {"https://web.example.test///", "https://web.example.test/oauth/authorize"},
      {"https://web.example.test/console", "https://web.example.test/console/oauth/authorize"},
      // Nothing else is checked: a local web origin is kept.
      {"http://localhost:5173", "http://localhost:5173/oauth/authorize"},
  };
  for (const auto& [origin, endpoint] : cases) {
    SCOPED_TRACE(origin);
    qx::testing::ScopedSettings settings({{"QUORVELANTRIX_PUBLIC_WEB_ORIGIN", origin}});
    EXPECT_EQ(authorization_document()["authorization_endpoint"], endpoint);
  }
}

TEST(DiscoveryDocuments, ProtectedResourceNamesTheConfiguredOriginOrTheAddressReached) {
  qx::testing::ScopedSettings settings;
  HttpAppState state;
  struct Case {
    std::string name;
    HttpHeaders headers;
    std::string bound_address;  // empty: a wildcard bind
    std::uint16_t bound_port;
    std::string resource;
  };
  const Case cases[] = {
      {"loopback listener",
       {{"host", "localhost:8787"}},
       "127.0.0.1",
       8787,
       "http://127.0.0.1:8787"},
      {"a Host the caller wrote is not published",
       {{"host", "evil.test:8787"}},
       "127.0.0.1",
       8787,
       "http://127.0.0.1:8787"},
      {"nor a forwarded one",
       {{"host", "127.0.0.1:8787"},
        {"x-forwarded-host", "gw.example.test/"},
        {"x-forwarded-proto", "http"}},
       "127.0.0.1",
       8787,
       "http://127.0.0.1:8787"},
      {"IPv6 address in brackets", {{"host", "[::1]:9000"}}, "::1", 9000, "http://[::1]:9000"},
      {"the scheme's own port is left out",
       {{"host", "localhost"}},
       "192.0.2.2",
       80,
       "http://192.0.2.2"},
      {"a wildcard bind", {{"host", "evil.test"}}, "", 0, default_mcp_origin()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = get("/.well-known/oauth-protected-resource", c.headers);
    // This pair stands for the socket the request came in on and is kept apart from the headers,
    // which the caller controls. With an empty address and port 0 there is nothing to name, and
    // the default origin is expected.
    request.bound_address = c.bound_address;
    request.bound_port = c.bound_port;
    const HttpResponse response = protected_resource_metadata(state, request);
    EXPECT_EQ(response.status, 200);
    const json document = json::parse(response.body);
    EXPECT_EQ(document["resource"], c.resource);
    // Exactly two members, the resource and its authorization servers: adding a member to the
    // document fails here and has to be a deliberate change.
    EXPECT_EQ(document.size(), 2u);
  }

  qx::testing::ScopedSettings configured(std::map<std::string, std::string>{
      {"QUORVELANTRIX_PUBLIC_MCP_ORIGIN", "https://mcp.example.test/mcp/"}});
  // The same loopback request as in the first case, so the different result can only come from the
  // setting. It wins over the bound address, and its path /mcp/ is cut along with the slash.
  HttpRequest request = get("/.well-known/oauth-protected-resource", {{"host", "localhost:8787"}});
  request.bound_address = "127.0.0.1";
  request.bound_port = 8787;
  EXPECT_EQ(json::parse(protected_resource_metadata(state, request).body)["resource"],
            "https://mcp.example.test");
}

}  // namespace
}  // namespace qx::server::http
