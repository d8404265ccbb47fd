// How the built gateway frames what a raw socket sends it: a head past
// what the parser's fields hold ends that one connection with 431. After
// each, a new connection is answered: no request ends the process.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-server/server_process.hpp"
#include "mcp-server/transport/http/raw_http.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;
using wire::RawConnection;

const std::string kFramingPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// The gateway with MCP_HTTP_REQUIRE_AUTH=1 over the local fake: every
// fault here comes before the credential check, which must not hide it.
class GatewayFraming : public ::testing::Test {
 protected:
  void start(const testing::EnvChanges& extra = {}) {
    port_ = wire::free_loopback_port();
    testing::EnvChanges env = testing::service_env(testing::test_home(), fake_.base_url());
    env["MCP_HTTP_REQUIRE_AUTH"] = "1";
    env["QUORVELANTRIX_JWT_SECRET"] = std::nullopt;
    for (const auto& [name, value] : extra) env[name] = value;
    gateway_ = std::make_unique<testing::ServerProcess>(
        std::vector<std::string>{"http", "--host", "127.0.0.1", "--port", std::to_string(port_)},
        env);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      if (health() == 200) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "the gateway did not answer on port " << port_ << ": " << gateway_->err();
  }

  void TearDown() override {
    if (gateway_ && gateway_->pid() > 0) ::kill(gateway_->pid(), SIGTERM);
    gateway_.reset();
  }

  // The status of /health on a connection of its own; 0 when none came.
  int health() {
    RawConnection c(port_);
    if (!c.connected() || !c.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return 0;
    const auto r = c.read_response(false, 5000ms);
    return r ? r->status : 0;
  }

  // A head for a ping to /mcp with the caller's own key; `framing` is the
  // body's framing lines, the blank line not included.
  std::string ping_head(const std::string& framing) const {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nx-api-key: qx-caller-key\r\nContent-Type: application/json\r\n"
           "Accept: application/json, text/event-stream\r\n" +
           framing + "\r\n";
  }

  // Sends `bytes` on a connection of its own; its first answer, and
  // whether the gateway closed that connection after it with nothing more
  // written.
  struct Answer {
    std::optional<wire::RawResponse> response;
    bool closed_alone = false;
  };
  Answer exchange(const std::string& bytes) {
    RawConnection c(port_);
    Answer out;
    if (!c.connected()) return out;
    std::thread writer([&c, &bytes] { (void)c.send(bytes); });
    out.response = c.read_response(false, 10000ms);
    writer.join();
    out.closed_alone = out.response && c.closed_within(5s) && c.pending().empty();
    return out;
  }

  qx::testing::FakeService fake_;
  std::uint16_t port_ = 0;
  std::unique_ptr<testing::ServerProcess> gateway_;
};

// With the head limit raised past 64 KiB, a head field that long reached
// what Beast's fields throw on, which ended the process.
TEST_F(GatewayFraming, AHeadLimitPastWhatTheParserHoldsIsStillAnAnswer) {
  start({{"QUORVELANTRIX_HTTP_MAX_HEAD_BYTES", "262144"}});
  const Answer head =
      exchange(ping_head("X-Big: " + std::string(70000, 'b') + "\r\n" +
                         "Content-Length: " + std::to_string(kFramingPing.size()) + "\r\n") +
               kFramingPing);
  ASSERT_TRUE(head.response);
  EXPECT_EQ(head.response->status, 431);
  EXPECT_TRUE(head.closed_alone);
  EXPECT_EQ(health(), 200);
}

}  // namespace
}  // namespace qx::server::http
