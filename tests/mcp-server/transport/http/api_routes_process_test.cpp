// The public routes on the built executable, asked by curl: what a scraper,
// a health check and an event-stream client see from a gateway that
// requires authentication, with no credential of their own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs the built gateway as a child process in front of a local fake service and checks from
// outside, through curl, what its HTTP routes send back. The fixture picks a port, starts the
// child on a thread and polls the health route until curl gets a reply, so a test body begins only
// once the gateway answers. The tests then compare curl's output as raw text or parsed JSON.
// Teardown stops the child before the fake service it calls is destroyed.
std::string api_routes_lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// ran reports curl's own exit, not the HTTP status: without -f, curl also succeeds on a 401, so a
// test that cares about the status has to ask for it.
struct ApiRoutesCurlResult {
  bool ran = false;
  std::string out;  // headers (-i) then body
  std::string err;
};

// Two limits apply: curl gives up after limit, and the process deadline falls 5 s later. At the
// default, curl stops at 20 s and has until 25 s to exit and leave its message in err.
ApiRoutesCurlResult api_routes_curl(std::vector<std::string> args, std::chrono::seconds limit = 20s) {
  types::Command cmd("/usr/bin/curl");
  cmd.args(std::vector<std::string>{"-sS", "--max-time", std::to_string(limit.count())});
  cmd.args(args);
  auto run = types::run_process(cmd, types::Deadline::after(limit + 5s));
  if (!run) return {};
  return {run->success(), run->out, run->err};
}

// The gateway as a child process, ended with the test.
class ApiRoutesOnTheExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = wire::free_loopback_port();
    types::Command cmd(QX_EXECUTABLE);
    cmd.args(
        std::vector<std::string>{"http", "--host", "127.0.0.1", "--port", std::to_string(port_)});
    cmd.env("QUORVELANTRIX_API_URL", fake_.base_url());
    cmd.env("QUORVELANTRIX_API_KEY", "qx-api-routes-key");
    cmd.env("MCP_HTTP_REQUIRE_AUTH", "1");
    cmd.env_remove("QUORVELANTRIX_JWT_SECRET");
    // The lambda copies cmd because the thread goes on after SetUp returns. The stop token is how
    // TearDown ends the child; the 120 s deadline bounds it otherwise.
    gateway_ = std::jthread([cmd](std::stop_token stop) {
      (void)types::run_process(cmd, types::Deadline::after(120s), stop);
    });
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      // A refused connection makes curl fail and the loop try again; a reply of any status ends
      // the wait.
      const ApiRoutesCurlResult probe = api_routes_curl({"-o", "/dev/null", url("/health")}, 2s);
      if (probe.ran) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "the gateway did not answer on port " << port_;
  }
  void TearDown() override {
    // The stop request has to come first: a bare join would wait for the child until its 120 s
    // deadline.
    gateway_.request_stop();
    if (gateway_.joinable()) gateway_.join();
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  qx::testing::FakeService fake_;
  std::uint16_t port_ = 0;
  std::jthread gateway_;
};

TEST_F(ApiRoutesOnTheExecutable, HealthAndMetricsNeedNoCredentialWhileOtherRoutesDo) {
  const ApiRoutesCurlResult top = api_routes_curl({url("/health")});
  const ApiRoutesCurlResult nested = api_routes_curl({url("/api/v1/health")});
  ASSERT_TRUE(top.ran) << top.err;
  EXPECT_EQ(top.out, R"({"server":"quorvelantrix-mcp","status":"ok","version":"1.0.5")"
                     "}");
  EXPECT_EQ(nested.out, top.out);

  // -o drops the body and -w prints the status after the transfer, so the whole output is three
  // digits.
  const ApiRoutesCurlResult refused = api_routes_curl({"-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", "-H",
                                   "content-type: application/json", "-d", R"({"tool":"help"})",
                                   url("/api/v1/tools/call")});
  EXPECT_EQ(refused.out, "401");

  const ApiRoutesCurlResult metrics = api_routes_curl({"-D", "-", url("/metrics")});
  ASSERT_TRUE(metrics.ran) << metrics.err;
  EXPECT_TRUE(metrics.out.starts_with("HTTP/1.1 200")) << metrics.out;
  EXPECT_NE(
      api_routes_lowercase(metrics.out).find("content-type: text/plain; version=0.0.4; charset=utf-8"),
      std::string::npos);
  // The start warmed the tokenizer: its histogram is there already, with
  // exactly the start's bounds.
  const std::regex bucket(
      R"re(mcp_wire_tokenizer_warm_latency_ms_bucket\{encoding="o200k_base",le="([^"]+)"\} \d+)re");
  std::vector<std::string> bounds;
  // The iterator refers to the text and the regex without copying them, so both are named objects
  // that outlive the loop.
  for (auto it = std::sregex_iterator(metrics.out.begin(), metrics.out.end(), bucket);
       it != std::sregex_iterator(); ++it) {
    bounds.push_back((*it)[1]);
  }
  std::vector<double> numeric;
  // Writing i + 1 < size() keeps an empty list from wrapping, as size() - 1 would. The last bound
  // is left out here and compared as text below: 14 buckets give 13 numbers and +Inf.
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) numeric.push_back(std::stod(bounds[i]));
  EXPECT_EQ(numeric,
            (std::vector<double>{1, 5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000, 30000}));
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back(), "+Inf");
  EXPECT_EQ(metrics.out.find("# HELP"), std::string::npos);
}

TEST_F(ApiRoutesOnTheExecutable, DiscoveryDocumentsArePublicAndTheTwoAuthorizationPathsAgree) {
  const ApiRoutesCurlResult oauth = api_routes_curl({url("/.well-known/oauth-authorization-server")});
  const ApiRoutesCurlResult openid = api_routes_curl({url("/.well-known/openid-configuration")});
  ASSERT_TRUE(oauth.ran) << oauth.err;
  EXPECT_EQ(oauth.out, openid.out);
  const json document = json::parse(oauth.out);
  // The child's service is the local fake: a client is sent to authorise
  // there, where the gateway's own calls go, not to the built-in host.
  const std::string service = fake_.base_url();
  EXPECT_EQ(document["issuer"], service);
  EXPECT_EQ(document["token_endpoint"], service + "/api/v1/oauth/token");
  const ApiRoutesCurlResult resource =
      api_routes_curl({url("/.well-known/oauth-protected-resource")});
  const json protected_resource = json::parse(resource.out);
  EXPECT_EQ(protected_resource["resource"], "http://127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(protected_resource["authorization_servers"], json::array({service}));
}

// --compressed makes curl offer encodings, so a reply without content-encoding is the server's
// choice and not the lack of an offer.
TEST_F(ApiRoutesOnTheExecutable, EventStreamSendsTenHeartbeatsOverAboutTenSecondsUncompressed) {
  const auto started = std::chrono::steady_clock::now();
  // An authenticated caller: the stream is not a public route.
  const ApiRoutesCurlResult stream = api_routes_curl(
      {"-N", "--compressed", "-D", "-", "-H", "x-api-key: qx-caller-key", url("/api/v1/stream")},
      30s);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(stream.ran) << stream.err;
  const auto body_at = stream.out.find("\r\n\r\n");
  ASSERT_NE(body_at, std::string::npos);
  const std::string head = api_routes_lowercase(stream.out.substr(0, body_at));
  EXPECT_NE(head.find("content-type: text/event-stream"), std::string::npos) << head;
  EXPECT_EQ(head.find("content-encoding"), std::string::npos) << head;
  std::string expected;
  for (int n = 0; n < 10; ++n)
    expected += "data: heartbeat " + std::to_string(n) + "\nevent: ping\n\n";
  // Past the 4 bytes of the blank line the body must match byte for byte, so a missing, extra or
  // reordered event fails.
  EXPECT_EQ(stream.out.substr(body_at + 4), expected);
  // The lower bound fails a server that sends all ten events in one burst; the upper one stays
  // under curl's 30 s limit.
  EXPECT_GE(elapsed, 9500ms);
  EXPECT_LT(elapsed, 25s);
}

}  // namespace
}  // namespace qx::server::http
