// The media tool through the built gateway, over real sockets, on every road
// that calls a tool (the MCP endpoint classic and stateless, a named
// endpoint, JSON-RPC, and both REST calls), from bodies as the caller wrote
// them: a field of the tool named twice in the arguments is refused, though
// the parsed body kept only one of the two; names repeated elsewhere leave
// the call as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/media_store.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-types/process/process.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* kMediaGatewayWs = "5c1d7e30-0000-4000-8000-00000000a002";
constexpr const char* kMediaGatewayPj = "5c1d7e30-0000-4000-8000-00000000b002";

using MediaGatewayHeaders = std::vector<std::pair<std::string, std::string>>;

// One road: where the body goes, the headers it needs beyond the JSON ones,
// the body around the arguments text, and whether it answers JSON-RPC (the
// tool result under "result") or the tool result itself.
struct MediaGatewayRoad {
  std::string name;
  std::string path;
  MediaGatewayHeaders headers;
  std::function<std::string(const std::string& arguments)> body;
  bool jsonrpc = true;
};

std::string media_gateway_rpc(const std::string& arguments, const std::string& params_extra = "") {
  return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"media","arguments":)" +
         arguments + params_extra + "}}";
}

std::vector<MediaGatewayRoad> media_gateway_roads() {
  const std::string stateless_meta =
      R"(,"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
      R"("io.modelcontextprotocol/clientCapabilities":{},)"
      R"("io.modelcontextprotocol/clientInfo":{"name":"probe","version":"1.0"}})";
  return {
      {"mcp classic", "/mcp", {}, [](const std::string& a) { return media_gateway_rpc(a); }},
      {"mcp stateless",
       "/mcp",
       {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/call"}, {"Mcp-Name", "media"}},
       [stateless_meta](const std::string& a) { return media_gateway_rpc(a, stateless_meta); }},
      {"named endpoint", "/claude", {}, [](const std::string& a) { return media_gateway_rpc(a); }},
      {"json-rpc", "/api/v1/rpc", {}, [](const std::string& a) { return media_gateway_rpc(a); }},
      {"rest call",
       "/api/v1/tools/call",
       {},
       [](const std::string& a) { return R"({"tool":"media","input":)" + a + "}"; },
       false},
      {"rest by name", "/api/v1/tools/media", {}, [](const std::string& a) { return a; }, false},
  };
}

std::string media_gateway_scope() {
  return std::string(R"("workspace_id":")") + kMediaGatewayWs + R"(","project_id":")" +
         kMediaGatewayPj + "\"";
}

// The gateway as a child process on a free loopback port, its cloud API the
// fake with media assets; ended with the test.
class MediaOnTheGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    controls_ = qx::testing::install_tool_domain_routes(fake_);
    store_ = qx::testing::MediaStore::install(fake_);
    store_->seed(kMediaGatewayWs,
                 {{"content_id", "c1"}, {"filename", "Dog.png"}, {"project_id", kMediaGatewayPj}});
    port_ = wire::free_loopback_port();
    types::Command cmd(QX_EXECUTABLE);
    cmd.args(
        std::vector<std::string>{"http", "--host", "127.0.0.1", "--port", std::to_string(port_)});
    qx::server::testing::EnvChanges env =
        qx::server::testing::service_env(home_.path().string(), fake_.base_url());
    env["QUORVELANTRIX_JWT_SECRET"] = std::nullopt;
    env["MCP_HTTP_REQUIRE_AUTH"] = std::nullopt;
    qx::server::testing::apply_env(cmd, env);
    gateway_ = std::jthread([cmd](std::stop_token stop) {
      (void)types::run_process(cmd, types::Deadline::after(180s), stop);
    });
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      wire::RawConnection probe(port_);
      if (probe.connected() &&
          probe.send("GET /health HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n") &&
          probe.read_response(false, 2s)) {
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "the gateway did not answer on port " << port_;
  }
  void TearDown() override {
    gateway_.request_stop();
    if (gateway_.joinable()) gateway_.join();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // The reply the road gives for `arguments` written as they stand: the
  // HTTP status and the body; status 0 when no reply came.
  std::pair<int, json> call(const MediaGatewayRoad& road, const std::string& arguments) {
    const std::string body = road.body(arguments);
    std::string request = "POST " + road.path + " HTTP/1.1\r\nHost: " + host() +
                          "\r\nContent-Type: application/json\r\n"
                          "Accept: application/json, text/event-stream\r\n";
    for (const auto& [name, value] : road.headers) request += name + ": " + value + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    request += body;
    wire::RawConnection connection(port_);
    if (!connection.connected() || !connection.send(request)) return {0, nullptr};
    const std::optional<wire::RawResponse> response = connection.read_response(false, 60s);
    if (!response) return {0, nullptr};
    return {response->status, json::parse(response->body, nullptr, false)};
  }

  std::size_t content_requests() const {
    std::size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.path.find("/content") != std::string::npos;
    return n;
  }

  qx::testing::FakeService fake_;
  std::shared_ptr<qx::testing::AccountReadinessControls> controls_;
  std::shared_ptr<qx::testing::MediaStore> store_;
  qx::testing::TempFolder home_{"qx-media-gateway"};
  std::uint16_t port_ = 0;
  std::jthread gateway_;
};

TEST_F(MediaOnTheGateway, AFieldNamedTwiceInTheArgumentsIsRefusedOnEveryRoad) {
  struct Case {
    std::string arguments;
    std::string field;
  };
  const std::vector<Case> cases = {
      {R"({"action":"list","action":"search",)" + media_gateway_scope() + "}", "action"},
      {R"({"action":"list",)" + media_gateway_scope() + R"(,"limit":5,"limit":1})", "limit"},
  };
  for (const MediaGatewayRoad& road : media_gateway_roads()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(road.name + ": " + c.arguments);
      const std::string refusal = "Validation error: duplicate field `" + c.field + "`";
      const auto [status, reply] = call(road, c.arguments);
      ASSERT_TRUE(reply.is_object()) << status << " " << reply.dump();
      if (road.jsonrpc) {
        // The JSON-RPC roads answer a refused input as an error.
        EXPECT_EQ(status, 200);
        EXPECT_FALSE(reply.contains("result")) << reply.dump();
        EXPECT_EQ(reply.value("error", json::object()).value("message", ""), refusal)
            << reply.dump();
      } else {
        EXPECT_EQ(status, 400);
        EXPECT_EQ(reply.value("isError", false), true) << reply.dump();
        ASSERT_TRUE(reply.contains("content") && !reply["content"].empty()) << reply.dump();
        EXPECT_EQ(reply["content"][0].value("text", ""), "Error: " + refusal);
      }
    }
  }
  EXPECT_EQ(content_requests(), 0u);
}

TEST_F(MediaOnTheGateway, NamesRepeatedOutsideTheToolsFieldsLeaveTheCallAsItWas) {
  const std::vector<std::string> arguments = {
      // A name the tool does not read, twice.
      R"({"action":"list",)" + media_gateway_scope() + R"(,"verbose":true,"verbose":false})",
      // Twice inside a value, not among the arguments themselves.
      R"({"action":"list",)" + media_gateway_scope() + R"(,"_meta":{"a":1,"a":2}})",
  };
  std::size_t calls = 0;
  for (const MediaGatewayRoad& road : media_gateway_roads()) {
    for (const std::string& a : arguments) {
      SCOPED_TRACE(road.name + ": " + a);
      const auto [status, reply] = call(road, a);
      ++calls;
      EXPECT_EQ(status, 200);
      const json result = road.jsonrpc ? reply.value("result", json()) : reply;
      ASSERT_TRUE(result.is_object()) << reply.dump();
      EXPECT_EQ(result.value("isError", false), false) << result.dump();
      EXPECT_THAT(result.dump(), HasSubstr("Dog.png"));
    }
  }
  EXPECT_EQ(content_requests(), calls);
}

// A caller on this machine (loopback, no forwarding header) is a caller of
// the gateway, not a remote one: the refusal of a local file says what
// holds, and the file's bytes stay here.
TEST_F(MediaOnTheGateway, ALocalFileIsRefusedForACallerOnThisMachineInItsOwnWords) {
  // The JSON-RPC road answers a refused call as an error.
  const auto reply_text = [](const json& reply) {
    return reply.value("error", json::object()).value("message", "");
  };
  const std::filesystem::path file = home_.path() / "notes.md";
  qx::testing::write_file(file, "local-notes-5e1f\n");
  const MediaGatewayRoad rpc = media_gateway_roads()[3];
  ASSERT_EQ(rpc.path, "/api/v1/rpc");
  const json index = {
      {"action", "index"}, {"file_path", file.string()}, {"workspace_id", kMediaGatewayWs}};
  const auto [index_status, index_reply] = call(rpc, index.dump());
  EXPECT_EQ(index_status, 200);
  EXPECT_EQ(reply_text(index_reply),
            "Validation error: media(action=\"index\") refuses '" + file.string() +
                "' because local files are not read for a caller of the HTTP gateway. Pass "
                "external_url instead.")
      << index_reply.dump();
  MediaGatewayRoad skill = rpc;
  skill.body = [](const std::string& a) {
    return R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"skill","arguments":)" +
           a + "}}";
  };
  const json import = {
      {"action", "import"}, {"file_path", file.string()}, {"workspace_id", kMediaGatewayWs}};
  const auto [import_status, import_reply] = call(skill, import.dump());
  EXPECT_EQ(import_status, 200);
  EXPECT_EQ(reply_text(import_reply),
            "Validation error: Failed to read file: refusing '" + file.string() +
                "' because local files are not read for a caller of the HTTP gateway; pass "
                "content instead")
      << import_reply.dump();
  for (const auto& r : fake_.requests()) {
    EXPECT_EQ(r.body.find("local-notes-5e1f"), std::string::npos) << r.path;
  }
}

}  // namespace
}  // namespace qx::server::http
