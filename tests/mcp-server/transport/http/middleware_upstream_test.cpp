// What the cloud service receives for a gateway caller: its own key, token,
// workspace and traffic class, and the process's saved key only where the
// gateway lends it (callers on this machine and callers whose token it
// checked).
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-client/client.hpp"
#include "mcp-server/transport/http/routes.hpp"
#include "mcp-server/transport/http/token_forge.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::server::http {
namespace {

constexpr std::string_view kUpstreamSecret = "upstream-test-secret-of-32-bytes-or-more";

// Builds a token the gateway can check: `exp` lies an hour ahead, so it can't lapse during a run,
// and the signature uses the secret the fixture puts in `state`. `sub` is spliced into the JSON
// unescaped, so it must hold no quotes or backslashes.
std::string signed_token(std::string_view sub) {
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
                       .count();
  return forge::sign(R"({"alg":"HS256"})",
                     R"({"sub":")" + std::string(sub) + R"(","exp":)" + std::to_string(exp) + "}",
                     kUpstreamSecret);
}

class MiddlewareUpstreamTest : public ::testing::Test {
 protected:
  MiddlewareUpstreamTest() {
    // The handler in `forward` asks for `/things`; the route has to be registered with the
    // `/api/v1` prefix for that call to be answered.
    fake.route("GET", "/api/v1/things", qx::testing::replies::json("{}"));
    types::ClientConfig config;
    config.base_url = fake.base_url();
    config.user_agent = "qx-test/1";
    // Differs from the `caller-key` of the tests, so a recorded request shows which of the two was
    // sent.
    config.api_key = "saved-key";
    auto api = client::new_mcp_client(config).value();
    state.client = std::make_shared<client::McpClient>(api);
    state.session_manager = std::make_shared<session::SessionManager>(api, config);
    state.jwt_secret = std::string(kUpstreamSecret);
  }

  // One upstream call made by the handler of a request with these headers.
  qx::testing::RecordedRequest forward(HttpHeaders headers, bool loopback) {
    HttpRequest r;
    r.method = "POST";
    r.path = r.target = "/mcp";
    r.headers = std::move(headers);
    // The Host names loopback for remote callers too, which leaves `peer.loopback` as the mark
    // that sets them apart.
    r.headers.push_back({"Host", "127.0.0.1:8787"});
    r.peer.loopback = loopback;
    // A test may call this repeatedly on one fake; without the reset the count of one below would
    // include earlier calls.
    fake.clear_requests();
    // The handler passes no credentials itself, so those the service records were put there around
    // it. A failed upstream call turns into 502 and fails the status check.
    const HttpResponse response = http_request_middleware(state, r, [&](HttpRequest&) {
      const auto reply = state.client->request<types::JsonValue>("GET", "/things");
      return HttpResponse::text(reply.ok() ? 200 : 502, "");
    });
    EXPECT_EQ(response.status, 200);
    const auto requests = fake.requests();
    EXPECT_EQ(requests.size(), 1u);
    // EXPECT_EQ doesn't stop the function, and `front()` on an empty vector is undefined.
    return requests.empty() ? qx::testing::RecordedRequest{} : requests.front();
  }

  // Declared before `state`, so it is destroyed after the clients that point at it.
  qx::testing::FakeService fake;
  HttpAppState state;
};

TEST_F(MiddlewareUpstreamTest, CredentialsThatReachTheService) {
  const std::string token = signed_token("user-1");
  struct Case {
    std::string name;
    HttpHeaders headers;
    bool loopback;
    // An empty optional here and below means the header must be absent, not blank.
    std::optional<std::string> api_key;
    std::optional<std::string> authorization;
  };
  const std::vector<Case> cases = {
      {"local caller without credential: the saved key", {}, true, "saved-key", {}},
      {"local caller with its own key", {{"x-api-key", "caller-key"}}, true, "caller-key", {}},
      {"remote caller with its own key", {{"x-api-key", "caller-key"}}, false, "caller-key", {}},
      {"remote caller with an unchecked token: the token alone",
       {{"x-quorvelantrix-jwt", "opaque.caller.token"}},
       false,
       {},
       "Bearer opaque.caller.token"},
      {"remote caller with a checked token: the saved key is lent",
       {{"Authorization", "Bearer " + token}},
       false,
       "saved-key",
       {}},
      {"remote caller with a blank key and a token",
       {{"x-api-key", " "}, {"x-quorvelantrix-jwt", "opaque.caller.token"}},
       false,
       {},
       "Bearer opaque.caller.token"},
  };
  // The row's name picks the secret: "an unchecked token" gets none, "a checked token" keeps it.
  // Renaming a row can change what it tests.
  for (const auto& c : cases) {
    // Unchecked tokens need a gateway without a secret.
    state.jwt_secret =
        c.name.find("unchecked") != std::string::npos || c.name.find("blank") != std::string::npos
            ? std::nullopt
            : std::optional<std::string>(kUpstreamSecret);
    const auto sent = forward(c.headers, c.loopback);
    EXPECT_EQ(sent.header("X-API-Key"), c.api_key) << c.name;
    EXPECT_EQ(sent.header("Authorization"), c.authorization) << c.name;
  }
}

TEST_F(MiddlewareUpstreamTest, WorkspaceAndTrafficClassTravel) {
  // The workspace reaches the service under another header name, the traffic class under its own.
  const auto sent =
      forward({{"x-api-key", "caller-key"},
               {"x-quorvelantrix-workspace-id", "11111111-1111-4111-8111-111111111111"},
               {"X-Quorvelantrix-Traffic-Class", "synthetic-probe"}},
              false);
  EXPECT_EQ(sent.header("X-API-Key"), "caller-key");
  EXPECT_EQ(sent.header("X-Workspace-Id"), "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(sent.header("X-Quorvelantrix-Traffic-Class"), "synthetic-probe");

  // Same client, second request without the class: the first caller's value must not linger.
  const auto plain = forward({{"x-api-key", "caller-key"}}, false);
  EXPECT_FALSE(plain.header("X-Quorvelantrix-Traffic-Class"));
}

}  // namespace
}  // namespace qx::server::http
