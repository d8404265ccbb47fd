// The gateway's guard on the built executable, over real sockets: which
// browser pages may drive it, which Host and authority it answers to over
// HTTP/1.1 and HTTP/2, and which signed tokens it takes in place of a key.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/transport/http/h2c_client.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-server/transport/http/token_forge.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;

// Both this key and the caller's own key in the token test can end up as X-API-Key at the fake
// service. They differ so that the test can tell which one the gateway used.
constexpr std::string_view kGuardSavedKey = "qx-guard-saved-key";
// At 38 bytes this is over the 32 that RFC 7518 sets as the minimum for an HS256 key.
constexpr std::string_view kGuardSecret = "guard-test-signing-secret-of-32-bytes!";
const std::string kGuardPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// Compared with the response body as a whole string, so wording, member order and spacing are all
// part of what the tests hold fixed.
const std::string kGuardOriginRefusal =
    R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Forbidden: Origin is not allowed"}})";
const std::string kGuardBadHost =
    R"({"jsonrpc":"2.0","error":{"code":-32000,"message":)"
    R"("Bad Request: exactly one Host of the form host[:port] is required"}})";

using GuardHeaders = std::vector<std::pair<std::string, std::string>>;

// One HTTP/1.1 request as bytes, every header line exactly as given (no
// Host is added).
std::string guard_request(std::string_view method, std::string_view path,
                          const GuardHeaders& headers, std::string_view body = {}) {
  // The caller supplies Host in the header list, which is how a test can send none, two or a
  // malformed one.
  std::string out = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  // Content-Length counts the bytes of the body, 40 for kGuardPing. Other methods get no length,
  // so their callers leave the body empty.
  if (method == "POST") {
    out += "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  // Asks the server to close after one response, which fits send opening a new connection per
  // request.
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

// Unix time in whole seconds, the unit of the exp and nbf claims. It has to come from the system
// clock, because a steady clock has no fixed relation to the epoch.
std::int64_t guard_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The gateway as a child process on a free loopback port, its cloud API the
// fake; ended with the test.
class GatewayGuard : public ::testing::Test {
 protected:
  // Launches the gateway and returns once it answers. Call it before host or send, since both
  // depend on the port it picks. It returns void because FAIL can only be used in such a function.
  void start(const qx::server::testing::EnvChanges& extra = {}) {
    port_ = wire::free_loopback_port();
    types::Command cmd(QX_EXECUTABLE);
    cmd.args(
        std::vector<std::string>{"http", "--host", "127.0.0.1", "--port", std::to_string(port_)});
    qx::server::testing::EnvChanges env = qx::server::testing::clean_env({
        {"QUORVELANTRIX_API_URL", fake_.base_url()},
        {"QUORVELANTRIX_API_KEY", std::string(kGuardSavedKey)},
        {"QUORVELANTRIX_JWT_SECRET", std::nullopt},
        {"QUORVELANTRIX_PUBLIC_MCP_ORIGIN", std::nullopt},
        {"QUORVELANTRIX_MCP_ALLOWED_ORIGINS", std::nullopt},
        {"MCP_HTTP_REQUIRE_AUTH", std::nullopt},
    });
    // Applied after the defaults so that a test's value wins: the token test replaces the empty
    // JWT secret entry this way.
    for (const auto& [name, value] : extra) env[name] = value;
    qx::server::testing::apply_env(cmd, env);
    // The command is captured by value because start returns while the thread is still running the
    // child. The 180 seconds cover the child's whole life, so a test must finish within them. The
    // result is dropped; a launch that fails shows up as the health poll below running out.
    gateway_ = std::jthread([cmd](std::stop_token stop) {
      (void)types::run_process(cmd, types::Deadline::after(180s), stop);
    });
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      // A response with whatever status ends the wait: the question here is whether the port
      // answers, not whether the gateway reports itself healthy.
      if (const auto r = send(guard_request("GET", "/health", {{"Host", host()}})); r) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "the gateway did not answer on port " << port_;
  }
  void TearDown() override {
    // A test that skips before start leaves gateway_ without a thread. Requesting a stop is then
    // harmless, but join would throw, hence the joinable check.
    gateway_.request_stop();
    if (gateway_.joinable()) gateway_.join();
  }

  // Sends the bytes on a connection of its own and waits up to 20 seconds for the response. A
  // failed connect or send gives nullopt, so callers assert on the result before reading it. The
  // HEAD flag matters because such a response has no body even when it states a length.
  std::optional<wire::RawResponse> send(const std::string& bytes) {
    wire::RawConnection connection(port_);
    if (!connection.connected() || !connection.send(bytes)) return std::nullopt;
    return connection.read_response(bytes.starts_with("HEAD"), 20s);
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Declared before gateway_, so it is destroyed after it and the fake service outlives the child
  // that calls it.
  qx::testing::FakeService fake_;
  std::uint16_t port_ = 0;
  std::jthread gateway_;
};

TEST_F(GatewayGuard, OnlyPagesOnLoopbackNamesDriveTheGateway) {
  start();
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"/mcp", kGuardPing},
      {"/api/v1/tools/help", R"({"action":"tools","format":"minimal"})"},
      {"/api/v1/rpc", R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})"},
  };
  const std::vector<std::pair<std::string, bool>> origins = {
      {"http://192.168.1.5", false},       {"http://10.0.0.7:3000", false},
      {"http://172.20.1.1", false},        {"http://localhost:5173", true},
      {"http://app.localhost:3000", true},
  };
  for (const auto& [path, body] : routes) {
    for (const auto& [origin, allowed] : origins) {
      SCOPED_TRACE(path + " from " + origin);
      const auto r =
          send(guard_request("POST", path, {{"Host", host()}, {"Origin", origin}}, body));
      ASSERT_TRUE(r);
      if (allowed) {
        EXPECT_EQ(r->status, 200);
        // JSON-RPC can report a failure inside a 200 response, so the status alone would not show
        // that the call went through.
        EXPECT_EQ(r->body.find("\"error\""), std::string::npos) << r->body.substr(0, 300);
      } else {
        EXPECT_EQ(r->status, 403);
        EXPECT_EQ(r->body, kGuardOriginRefusal);
      }
    }
  }

  // The preflight is still answered for any page; the call after it is not.
  const auto preflight = send(guard_request("OPTIONS", "/mcp",
                                            {{"Host", host()},
                                             {"Origin", "http://192.168.1.5"},
                                             {"Access-Control-Request-Method", "POST"}}));
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 200);
  // The wildcard lets the browser go on to the real request. The POST from this same origin is
  // what gets the 403 in the loop above, so the protection rests there and not on the preflight.
  EXPECT_EQ(preflight->header("access-control-allow-origin"), "*");
  EXPECT_EQ(preflight->header("allow"), "POST");
}

// Of two Origins, the one a check passed need not be the page's: any
// second one is refused over both protocols, whichever of them we serve.
TEST_F(GatewayGuard, MoreThanOneOriginIsRefusedOverBothProtocols) {
  start();
  const std::string local = "http://localhost:5173";
  const std::string foreign = "http://192.168.1.5";
  // Both orders are tried, so a check that reads just the first or just the last Origin fails one
  // of them. The equal pair shows that the count matters even when both values would be allowed.
  const std::vector<std::vector<std::string>> pairs = {
      {local, foreign}, {foreign, local}, {local, local}};
  for (const auto& origins : pairs) {
    SCOPED_TRACE(origins[0] + " and " + origins[1]);
    GuardHeaders headers = {{"Host", host()}};
    for (const auto& origin : origins) headers.emplace_back("Origin", origin);
    const auto r = send(guard_request("POST", "/mcp", headers, kGuardPing));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(r->body, kGuardOriginRefusal);

    // One client serves both requests of this round, so the second also shows that a 403 on one
    // stream leaves the connection usable.
    wire::H2cClient h2(port_);
    std::vector<std::pair<std::string, std::string>> fields = {
        {"content-type", "application/json"}, {"accept", "application/json, text/event-stream"}};
    for (const auto& origin : origins) fields.emplace_back("origin", origin);
    const wire::H2cReply refused = h2.request("POST", "/mcp", kGuardPing, fields);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, kGuardOriginRefusal);
    // One of them alone is answered on the same connection.
    fields.pop_back();
    // Dropping the last field leaves origins[0]. The pairs therefore give 200 for local then
    // foreign, 403 for foreign then local, and 200 for local twice.
    EXPECT_EQ(h2.request("POST", "/mcp", kGuardPing, fields).status,
              origins[0] == local ? 200 : 403);
  }
  // A request without an Origin, as non-browser clients send, is accepted, and the gateway still
  // serves after the refusals.
  const auto after = send(guard_request("POST", "/mcp", {{"Host", host()}}, kGuardPing));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

// What a monitor or a client looking for the documents sends is never
// judged by its Origin, one or many, over either protocol: no credential
// and no caller's work stands behind these routes.
TEST_F(GatewayGuard, ThePublicRoutesCheckNoOriginOneOrMany) {
  start();
  const std::vector<std::vector<std::string>> origin_sets = {
      {"http://192.168.1.5"}, {"http://localhost:5173", "http://192.168.1.5"}};
  // The loop variable is a std::string by value because the list holds character pointers, which
  // could not be joined with + in the trace below.
  for (const std::string path :
       {"/health", "/api/v1/health", "/metrics", "/.well-known/oauth-protected-resource"}) {
    for (const auto& origins : origin_sets) {
      SCOPED_TRACE(path + " with " + std::to_string(origins.size()) + " Origin");
      GuardHeaders headers = {{"Host", host()}};
      for (const auto& origin : origins) headers.emplace_back("Origin", origin);
      // Host stays valid here: leaving Origin unchecked does not lift the Host rule, which the
      // next test shows refusing a bad Host on /health.
      const auto r = send(guard_request("GET", path, headers));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200) << r->body;

      wire::H2cClient h2(port_);
      std::vector<std::pair<std::string, std::string>> fields;
      for (const auto& origin : origins) fields.emplace_back("origin", origin);
      const wire::H2cReply reply = h2.request("GET", path, {}, fields);
      EXPECT_EQ(reply.status, 200) << reply.body;
    }
  }
}

// Two stages show in the statuses: 400 when the Host is missing, repeated or malformed, 403 when
// it is well formed but names another machine, and 200 for a loopback name.
TEST_F(GatewayGuard, HostIsOneAuthorityNamingThisMachine) {
  start();
  const std::string port = std::to_string(port_);
  struct Case {
    std::string name;
    std::vector<std::string> hosts;
    int status;
    std::string path = "/mcp";
  };
  // In the first case everything before the @ is user info, so the host is really evil.example; a
  // check for our address as a prefix would accept it. The port may be left out, as the bare [::1]
  // shows, but 99999 is beyond the valid range.
  const std::vector<Case> cases = {
      {"user info before our own address", {"127.0.0.1:" + port + "@evil.example"}, 400},
      {"port past 65535", {"localhost:99999"}, 400},
      {"no Host at all", {}, 400},
      {"two Hosts, ours first", {host(), "evil.example"}, 400},
      {"the same Host twice", {host(), host()}, 400},
      {"a bad Host on a public route", {"localhost:99999"}, 400, "/health"},
      {"a foreign name", {"evil.example:" + port}, 403},
      {"a private address", {"192.168.1.5:" + port}, 403},
      {"IPv6 loopback with the port", {"[::1]:" + port}, 200},
      {"IPv6 loopback", {"[::1]"}, 200},
      {"localhost", {"localhost:" + port}, 200},
      {"a name under localhost", {"app.localhost:" + port}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardHeaders headers;
    for (const auto& h : c.hosts) headers.emplace_back("Host", h);
    const bool get = c.path == "/health";
    const auto r =
        send(guard_request(get ? "GET" : "POST", c.path, headers, get ? "" : kGuardPing));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    // The malformed cases share one message, whichever way the Host is wrong. For a 403 just the
    // status is compared.
    if (c.status == 400) EXPECT_EQ(r->body, kGuardBadHost);
  }

  // The document a client meets after a 401 names the address the gateway
  // listens on, whatever Host and forwarded host the caller wrote.
  const auto document = send(guard_request("GET", "/.well-known/oauth-protected-resource",
                                           {{"Host", "evil.example"},
                                            {"X-Forwarded-Host", "evil.example"},
                                            {"X-Forwarded-Proto", "https"}}));
  ASSERT_TRUE(document);
  // A well-formed foreign Host gets 403 on /mcp but is answered on this route, so the content of
  // the document is what must not follow the caller.
  EXPECT_EQ(document->status, 200);
  // The scheme is checked too: it stays http although X-Forwarded-Proto says https.
  EXPECT_EQ(nlohmann::json::parse(document->body)["resource"], "http://" + host());
}

TEST_F(GatewayGuard, Http2AuthorityFollowsTheSameRule) {
  const std::filesystem::path nghttp = "/usr/bin/nghttp";
  // Skipping comes before start, so no gateway is launched for nothing.
  if (!std::filesystem::exists(nghttp)) GTEST_SKIP() << "nghttp is not installed";
  start();
  const std::string port = std::to_string(port_);
  struct Case {
    std::string name;
    std::vector<std::string> headers;  // nghttp -H lines; :authority defaults to ours
    int status;
  };
  // Here :authority plays the part of Host. A host field beside it is accepted when it repeats the
  // authority and gets 400 when it differs. Port 0 tests the lower end of the range, as 99999 does
  // for HTTP/1.1.
  const std::vector<Case> cases = {
      {"user info in the authority", {":authority: 127.0.0.1:" + port + "@evil.example"}, 400},
      {"a port of 0", {":authority: localhost:0"}, 400},
      {"a host field naming another site", {"host: evil.example"}, 400},
      {"a host field repeating the authority", {"host: " + host()}, 200},
      {"IPv6 loopback", {":authority: [::1]:" + port}, 200},
      {"a foreign name", {":authority: evil.example:" + port}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    types::Command cmd(nghttp.string());
    // The verbose flag makes nghttp print the response headers, which the status search below
    // reads. Its own timeout of 20 seconds ends before the 30 given to the process.
    std::vector<std::string> args = {"-v", "-t", "20"};
    for (const auto& h : c.headers) {
      args.push_back("-H");
      args.push_back(h);
    }
    // The URL decides where nghttp connects, so an overridden :authority changes what the request
    // claims and not which server gets it.
    args.push_back("http://" + host() + "/api/v1/tools/list");
    cmd.args(args);
    const auto run = types::run_process(cmd, types::Deadline::after(30s));
    ASSERT_TRUE(run);
    EXPECT_NE(run->out.find(":status: " + std::to_string(c.status)), std::string::npos)
        << run->out << run->err;
  }
}

TEST_F(GatewayGuard, SignedTokensAreCheckedWholeAndNeverPassAsKeys) {
  // An empty result is enough, because the test looks at the key the service was called with and
  // not at what was found.
  fake_.route("POST", "/api/v1/search/keyword",
              qx::testing::replies::json(R"({"results":[],"total":0})"));
  start({{"QUORVELANTRIX_JWT_SECRET", std::string(kGuardSecret)}});
  const std::int64_t now = guard_now();
  // The extra text goes in just before the closing brace, so it must be empty or start with a
  // comma, as in ,"nbf":1. Expiry is an hour ahead, so it is not the reason a token is refused.
  const auto claims = [&](std::string extra) {
    return R"({"sub":"user-1","exp":)" + std::to_string(now + 3600) + extra + "}";
  };
  const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";
  const std::string unsigned_header = forge::b64url(R"({"alg":"none"})");
  struct Case {
    std::string name;
    std::string bearer;
    int status;
    // The key the service is asked with on the caller's behalf: the saved
    // one only for a token the gateway checked.
    std::string upstream_key = {};
  };
  const std::string valid = forge::sign(hs256, claims(""), kGuardSecret);
  // Thirty seconds ahead is accepted and 120 is refused, which brackets the leeway without fixing
  // its exact value.
  const std::string early =
      forge::sign(hs256, claims(R"(,"nbf":)" + std::to_string(now + 30)), kGuardSecret);
  // The tokens with a bad nbf or sub are signed with the right secret, so their claims are what
  // fails. The escapes sit in raw strings and reach the gateway's JSON parser as written, so blank
  // means Unicode spaces as well as ASCII ones. The last entry does not have the form of a token
  // and is passed on as the caller's key.
  const std::vector<Case> cases = {
      {"valid", valid, 200, std::string(kGuardSavedKey)},
      {"nbf inside the leeway", early, 200, std::string(kGuardSavedKey)},
      {"nbf two minutes ahead",
       forge::sign(hs256, claims(R"(,"nbf":)" + std::to_string(now + 120)), kGuardSecret), 401},
      {"empty sub",
       forge::sign(hs256, R"({"sub":"","exp":)" + std::to_string(now + 3600) + "}", kGuardSecret),
       401},
      {"sub of spaces and a tab",
       forge::sign(hs256, R"({"sub":"  \t ","exp":)" + std::to_string(now + 3600) + "}",
                   kGuardSecret),
       401},
      {"sub of a no-break space and a line separator",
       forge::sign(hs256, R"({"sub":"\u00a0\u2028","exp":)" + std::to_string(now + 3600) + "}",
                   kGuardSecret),
       401},
      {"alg none without a signature", unsigned_header + "." + forge::b64url(claims("")) + ".",
       401},
      {"alg none with a signature part",
       unsigned_header + "." + forge::b64url(claims("")) + ".c2ln", 401},
      {"RS256", forge::sign(R"({"alg":"RS256"})", claims(""), kGuardSecret), 401},
      {"a key, not a token", "qx-caller-key", 200, "qx-caller-key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops what earlier cases recorded, so the count and keys checked below belong to this case.
    fake_.clear_requests();
    const auto r = send(guard_request(
        "POST", "/api/v1/tools/search", {{"Host", host()}, {"Authorization", "Bearer " + c.bearer}},
        // A query of its own, so no cached answer
        // stands in for the call.
        nlohmann::json({{"query", "where is " + c.name}, {"mode", "keyword"}}).dump()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    if (c.status == 401) {
      EXPECT_NE(r->body.find("Bearer token invalid or expired"), std::string::npos) << r->body;
      // A refused token must not reach the service in the role of a key, so no upstream call at
      // all is expected.
      EXPECT_EQ(fake_.request_count(), 0u);
      continue;
    }
    // Without this flag the loop would pass when no search call was recorded, since the key
    // comparison would never run. Calls to other paths are passed over.
    bool searched = false;
    for (const auto& sent : fake_.requests()) {
      if (sent.path != "/api/v1/search/keyword") continue;
      searched = true;
      EXPECT_EQ(sent.header("X-API-Key"), c.upstream_key);
    }
    EXPECT_TRUE(searched);
  }
}

}  // namespace
}  // namespace qx::server::http
