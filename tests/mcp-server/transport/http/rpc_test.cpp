// POST /api/v1/rpc: one JSON-RPC request per HTTP call, always answered
// with status 200 and a JSON-RPC reply, errors included; only an unreadable
// body is refused in plain text before dispatch.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-server/server/operations.hpp"
#include "mcp-server/transport/http/routes.hpp"
#include "mcp-tools/fake_tool.hpp"

namespace qx::server::http {
namespace {

using nlohmann::json;
using tools::testing::fake_tool;
using tools::testing::FakeTool;

// Builds the request as a handler would see it, with target and path both filled in because
// nothing here parses a request line. The tests pass it straight to handle_rpc, so no socket or
// listener is involved.
HttpRequest rpc_request(std::string body, std::string content_type = "application/json") {
  HttpRequest request;
  request.method = "POST";
  request.target = request.path = "/api/v1/rpc";
  // An empty content_type leaves the header out altogether instead of adding one with an empty
  // value; the "no content type" row below relies on that.
  if (!content_type.empty()) request.headers.push_back({"content-type", content_type});
  request.body = std::move(body);
  // An agent on this machine: its permit is any free one.
  request.peer = {"127.0.0.1", 40000, true};
  return request;
}

// GoogleTest builds a new fixture for each test, so the tool's call count, the adaptive surface
// flag and a replaced limiter never carry over from one test to the next.
class RpcRoute : public ::testing::Test {
 protected:
  RpcRoute() {
    types::ClientConfig config;
    config.toolset = types::Toolset::Full;
    config.consolidated = false;
    registry = std::make_shared<tools::ToolRegistry>(config);
    search = fake_tool("search", tools::ToolCategory::Search);
    registry->register_tool("search", search);
    register_meta_tools(*registry);
    // The server gets the same registry object that the fixture keeps, so a test can read through
    // `registry` what a request changed in it.
    state.server = std::make_shared<McpServer>(McpServer{registry, nullptr, nullptr, nullptr});
  }

  // Sends one message and returns the parsed reply, checking on the way that it is a 200 with a
  // JSON body. A reply that isn't JSON makes json::parse throw, which fails the test. Refusals in
  // plain text and busy replies carry other statuses, so those tests call handle_rpc themselves.
  json call(const json& message) {
    HttpRequest request = rpc_request(message.dump());
    const HttpResponse response = handle_rpc(state, request);
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.header("content-type"), "application/json");
    return json::parse(response.body);
  }

  HttpAppState state;
  std::shared_ptr<tools::ToolRegistry> registry;
  // The very object registered as "search", so its `calls` and `last_arguments` show what dispatch
  // handed to the tool.
  std::shared_ptr<FakeTool> search;
};

// A method counts as a notification by the exact, case-sensitive prefix "notifications/". The bare
// prefix is enough, while a missing "s" or a capital "N" gives an ordinary unknown method with
// error -32601.
TEST_F(RpcRoute, UnknownMethodsAndNotificationsByTheirExactText) {
  struct Case {
    std::string method;
    bool notification;
  };
  const Case cases[] = {
      {"ping", false},
      {"notifications/initialized", true},
      {"notifications/", true},
      {"notification/initialized", false},
      {"Notifications/initialized", false},
      {"resources/list", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const json reply = call({{"jsonrpc", "2.0"}, {"id", 4}, {"method", c.method}});
    EXPECT_EQ(reply["jsonrpc"], "2.0");
    EXPECT_EQ(reply["id"], 4);
    if (c.notification) {
      EXPECT_EQ(reply["result"], json::object());
      EXPECT_FALSE(reply.contains("error"));
    } else {
      EXPECT_FALSE(reply.contains("result"));
      // The whole error object is compared, so an extra member beside code and message would fail
      // too.
      EXPECT_EQ(reply["error"],
                json({{"code", -32601}, {"message", "Method not found: " + c.method}}));
    }
  }
  // A notification without an id keeps it absent, and runs nothing.
  const json reply = call(
      {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 1}}}});
  // Comparing the whole reply also rules out an "id" of null, which a check on single members
  // could let through.
  EXPECT_EQ(reply, json({{"jsonrpc", "2.0"}, {"result", json::object()}}));
  EXPECT_EQ(search->calls, 0);
}

TEST_F(RpcRoute, TheIdComesBackUnchanged) {
  for (const json& id : {json("req-7"), json(42), json(-1.5)}) {
    SCOPED_TRACE(id.dump());
    // The raw body is needed here, so call() won't do: json keeps object members sorted by key,
    // and parsing would lose the order in which they were written.
    HttpRequest request =
        rpc_request(json({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/list"}}).dump());
    const HttpResponse response = handle_rpc(state, request);
    ASSERT_EQ(response.status, 200);
    // Members in the order jsonrpc, id, result.
    EXPECT_TRUE(
        response.body.starts_with("{\"jsonrpc\":\"2.0\",\"id\":" + id.dump() + ",\"result\":"))
        << response.body;
  }
}

TEST_F(RpcRoute, ToolsCallAndToolsListGoThroughTheSharedMethods) {
  // The double braces matter: {{"query", "q"}} is an object with one member, whereas {"query",
  // "q"} would become an array of two strings.
  const json reply = call({{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "tools/call"},
                           {"params", {{"name", "search"}, {"arguments", {{"query", "q"}}}}}});
  EXPECT_EQ(search->calls, 1);
  EXPECT_EQ(search->last_arguments, json({{"query", "q"}}));
  EXPECT_EQ(reply["result"]["isError"], false);
  EXPECT_EQ(reply["result"]["content"][0]["text"], "ok");

  const json list = call({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}});
  bool listed = false;
  // Searches the whole list, since the meta tools are registered beside "search" and no position
  // is promised.
  for (const auto& tool : list["result"]["tools"]) listed = listed || tool["name"] == "search";
  EXPECT_TRUE(listed);
}

TEST_F(RpcRoute, InitializeAnswersTheClassicVersionAndSetsTheSharedSurfaceOnlyWhenAsked) {
  ASSERT_FALSE(registry->adaptive_surface_enabled());
  const json plain = call({{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "initialize"},
                           {"params", {{"clientInfo", {{"name", "curl"}}}}}});
  EXPECT_EQ(plain["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(plain["result"]["serverInfo"]["name"], "quorvelantrix-mcp");
  EXPECT_FALSE(registry->adaptive_surface_enabled());

  call({{"jsonrpc", "2.0"},
        {"id", 2},
        {"method", "initialize"},
        {"params", {{"tool_surface_profile", "openai_agentic"}}}});
  // The flag lives in the shared registry, so one client's initialize changes what later requests
  // from other clients find.
  EXPECT_TRUE(registry->adaptive_surface_enabled());
  // A later client without an opinion, or without params, leaves it on.
  call({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "initialize"}, {"params", json::object()}});
  call({{"jsonrpc", "2.0"}, {"id", 4}, {"method", "initialize"}});
  EXPECT_TRUE(registry->adaptive_surface_enabled());
  // One that names the full surface turns it off again.
  call({{"jsonrpc", "2.0"},
        {"id", 5},
        {"method", "initialize"},
        {"params", {{"tool_surface_profile", "full"}}}});
  EXPECT_FALSE(registry->adaptive_surface_enabled());
}

TEST_F(RpcRoute, UnreadableBodiesAreRefusedInPlainText) {
  struct Case {
    const char* what;
    HttpRequest request;
    int status;
    // Only the start of the body is compared; what follows the colon is detail about the
    // particular failure.
    std::string body_start;
  };
  // Both 415 rows carry a valid ping, so only the content type can cause the refusal. The bodies
  // are raw text because a json object could not hold "method" twice, nor could dump() produce the
  // cut-off document.
  Case cases[] = {
      {"text/plain", rpc_request(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "text/plain"), 415,
       "Expected request with `Content-Type: application/json`"},
      {"no content type", rpc_request(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", ""), 415,
       "Expected request with `Content-Type: application/json`"},
      {"not json", rpc_request("{\"jsonrpc\":"), 400, "Failed to parse the request body as JSON: "},
      {"no method", rpc_request(R"({"jsonrpc":"2.0","id":1})"), 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"a batch", rpc_request(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])"), 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"method twice", rpc_request(R"({"jsonrpc":"2.0","id":1,"method":"a","method":"b"})"), 422,
       "Failed to deserialize the JSON body into the target type: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpResponse response = handle_rpc(state, c.request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(response.body.starts_with(c.body_start)) << response.body;
  }
}

// The route shares the streamable endpoint's permits and answers as it does
// past them; a notification runs nothing and needs none.
TEST_F(RpcRoute, PastThePermitsEveryMethodIsBusyWhileNotificationsStillAnswer) {
  // With zero permits every request that needs one is refused at once, so the busy path is reached
  // without any threads or timing.
  state.concurrency = std::make_shared<ConcurrencyLimiter>(0);
  const json busy_error = {{"code", -32000},
                           {"message", "Server busy: too many concurrent requests"}};
  const json requests[] = {
      {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", "search"}}}},
      {{"jsonrpc", "2.0"}, {"id", "two"}, {"method", "tools/list"}},
      {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "initialize"}, {"params", json::object()}},
      {{"jsonrpc", "2.0"}, {"id", 4}, {"method", "ping"}},
  };
  // Each message must have an id, because message["id"] on a const json has no defined result for
  // a missing key. The string "two" shows that a busy reply also echoes ids that aren't numbers.
  for (const json& message : requests) {
    SCOPED_TRACE(message.dump());
    HttpRequest request = rpc_request(message.dump());
    const HttpResponse response = handle_rpc(state, request);
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.header("content-type"), "application/json");
    EXPECT_EQ(json::parse(response.body),
              (json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"error", busy_error}}));
  }
  EXPECT_EQ(search->calls, 0);
  EXPECT_EQ(call({{"jsonrpc", "2.0"}, {"id", 5}, {"method", "notifications/initialized"}}),
            (json{{"jsonrpc", "2.0"}, {"id", 5}, {"result", json::object()}}));

  // A permit goes back when its reply is built.
  state.concurrency = std::make_shared<ConcurrencyLimiter>(1);
  // Two calls in a row share a single permit: had id 6 kept it, id 7 would get the busy error and
  // a 503, which call() reports as well.
  for (int id = 6; id < 8; ++id) {
    const json reply = call({{"jsonrpc", "2.0"},
                             {"id", id},
                             {"method", "tools/call"},
                             {"params", {{"name", "search"}}}});
    EXPECT_FALSE(reply.contains("error")) << reply.dump();
  }
  EXPECT_EQ(search->calls, 2);
  EXPECT_EQ(state.concurrency->available(), 1u);
}

}  // namespace
}  // namespace qx::server::http
