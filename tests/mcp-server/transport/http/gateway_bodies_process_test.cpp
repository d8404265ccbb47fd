// What the built gateway answers, over a real socket, to bodies that are
// no plain request on the two JSON-RPC roads (/mcp and /api/v1/rpc): each
// status and text as the gateway gave it while it read every body twice,
// first as JSON and then as a request, so reading a plain body once changed
// no refusal, no wording and no place an error names.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "fake-service/fake_service.hpp"
#include "mcp-server/transport/http/loopback_gateway.hpp"
#include "mcp-server/transport/http/raw_http.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;

constexpr const char* kParse = "Failed to parse the request body as JSON: ";
constexpr const char* kDecode = "Failed to deserialize the JSON body into the target type: ";
constexpr const char* kContentType = "Expected request with `Content-Type: application/json`";

std::string nested_member(const std::string& name, int levels) {
  return R"({"jsonrpc":"2.0","id":1,"method":"ping",")" + name + "\":" + std::string(levels, '[') +
         std::string(levels, ']') + "}";
}

class GatewayBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnvChanges env = testing::service_env(testing::test_home(), fake_.base_url());
    env["MCP_HTTP_REQUIRE_AUTH"] = std::nullopt;
    env["QUORVELANTRIX_JWT_SECRET"] = std::nullopt;
    gateway_ = start_loopback_gateway(env);
    ASSERT_TRUE(gateway_.answered) << "the gateway did not answer on port " << gateway_.port;
  }
  void TearDown() override { stop_loopback_gateway(gateway_.process); }

  // The status and body of one POST; status 0 when no reply came.
  wire::RawResponse post(const std::string& path, const std::optional<std::string>& content_type,
                         const std::string& body) {
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (content_type) request += "Content-Type: " + *content_type + "\r\n";
    request += "Accept: application/json, text/event-stream\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    wire::RawConnection connection(gateway_.port);
    if (!connection.connected() || !connection.send(request)) return {};
    return connection.read_response(false, 30s).value_or(wire::RawResponse{});
  }

  qx::testing::FakeService fake_;
  LoopbackGateway gateway_;
};

TEST_F(GatewayBodies, EachRoadAnswersOddBodiesAsWhenItReadThemTwice) {
  const std::string json = "application/json";
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const struct {
    const char* what;
    std::optional<std::string> content_type;
    std::string body;
    int status;
    std::string mcp;  // the text on /mcp
    std::string rpc;  // on /api/v1/rpc, when it differs
  } cases[] = {
      {"cut short", json, R"({"jsonrpc":)", 400,
       std::string(kParse) + "EOF while parsing a value at line 1 column 11", ""},
      {"empty", json, "", 400, std::string(kParse) + "EOF while parsing a value at line 1 column 0",
       ""},
      {"trailing characters", json, ping + " x", 400,
       std::string(kParse) + "trailing characters at line 1 column 42", ""},
      {"trailing comma", json, R"({"jsonrpc":"2.0","id":1,"method":"ping",})", 400,
       std::string(kParse) + "trailing comma at line 1 column 41", ""},
      {"no UTF-8 in the method", json, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}", 400,
       std::string(kParse) + "invalid unicode code point at line 1 column 36", ""},
      // The record skips a member it does not keep; parsing it refuses.
      {"a number out of range in another member", json,
       R"({"jsonrpc":"2.0","id":1,"method":"ping","extra":1e999})", 400,
       std::string(kParse) + "number out of range at line 1 column 53", ""},
      {"params too deep", json, nested_member("params", 127), 400,
       std::string(kParse) + "recursion limit exceeded at line 1 column 176", ""},
      {"another member too deep", json, nested_member("extra", 127), 400,
       std::string(kParse) + "recursion limit exceeded at line 1 column 175", ""},
      {"text/plain", std::string("text/plain"), ping, 415, kContentType, ""},
      {"no content type", std::nullopt, ping, 415, kContentType, ""},
      {"over the limit", json, ping + std::string(std::size_t{2} << 20, ' '), 413,
       "Failed to buffer the request body: length limit exceeded", ""},
      {"no method", json, R"({"jsonrpc":"2.0","id":1})", 422,
       std::string(kDecode) + "missing field `method` at line 1 column 24", ""},
      {"jsonrpc a number", json, R"({"jsonrpc":2,"id":1,"method":"ping"})", 422,
       std::string(kDecode) + "invalid type: integer `2`, expected a string at line 1 column 12",
       ""},
      {"method twice", json, R"({"jsonrpc":"2.0","id":1,"method":"a","method":"b"})", 422,
       std::string(kDecode) + "duplicate field `method` at line 1 column 45", ""},
      {"a batch", json, "[" + ping + "]", 422,
       std::string(kDecode) + "invalid type: map, expected a string at line 1 column 1", ""},
      {"null", json, "null", 422,
       std::string(kDecode) +
           "invalid type: null, expected struct JsonRpcRequest at line 1 column 4",
       ""},
      {"a string", json, R"("ping")", 422,
       std::string(kDecode) +
           "invalid type: string \"ping\", expected struct JsonRpcRequest at line 1 column 6",
       ""},
      {"a member the record does not keep, its names repeated", json,
       R"({"jsonrpc":"2.0","id":1,"method":"ping","extra":{"a":1,"a":2}})", 200,
       R"({"jsonrpc":"2.0","id":1,"result":{}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: ping"}})"},
      {"escaped names and an id naming a member twice", json,
       R"({"\u006aso\u006erpc":"2.0","id":{"k":1,"k":2},"\u006dethod":"ping"})", 200,
       R"({"jsonrpc":"2.0","id":{"k":2},"result":{}})",
       R"({"jsonrpc":"2.0","id":{"k":2},"error":{"code":-32601,"message":"Method not found: ping"}})"},
      {"the array form", json, R"(["2.0",7,"ping"])", 200,
       R"({"jsonrpc":"2.0","id":7,"result":{}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: ping"}})"},
      {"a +json type, members reordered, params null",
       std::string("application/vnd.example+json; charset=utf-8"),
       R"( {"params":null,"method":"ping","id":"s","jsonrpc":"2.0"} )", 200,
       R"({"jsonrpc":"2.0","id":"s","result":{}})",
       R"({"jsonrpc":"2.0","id":"s","error":{"code":-32601,"message":"Method not found: ping"}})"},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/mcp", "/api/v1/rpc"}) {
      const wire::RawResponse reply = post(path, c.content_type, c.body);
      const bool rpc = std::string_view(path) == "/api/v1/rpc";
      EXPECT_EQ(reply.status, c.status) << c.what << " on " << path;
      EXPECT_EQ(reply.body, rpc && !c.rpc.empty() ? c.rpc : c.mcp) << c.what << " on " << path;
    }
  }
}

}  // namespace
}  // namespace qx::server::http
