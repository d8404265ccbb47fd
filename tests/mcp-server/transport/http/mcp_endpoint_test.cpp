// The streamable endpoint on plain request records: the order of its
// refusals, the status of each road, exact reply bytes and ids, the session
// header, the concurrency bound, the query's default context mode, the
// tools/list cache and the tool-call events.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "fake-service/fake_service.hpp"
#include "mcp-client/calls/compliance.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/server/build.hpp"
#include "mcp-server/server/operations.hpp"
#include "mcp-server/server/tool_call.hpp"
#include "mcp-server/transport/http/mcp_methods.hpp"
#include "mcp-server/transport/http/routes.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/fake_tool.hpp"
#include "support/fake_layers.hpp"
#include "support/test_client.hpp"

namespace qx::server::http {
namespace {

using nlohmann::json;
using tools::testing::definition_of;
using tools::testing::FakeTool;

// Requests are built as records by post, rpc and stateless and given straight to handle_mcp_post,
// with no socket between. Most tests share the fixture's state, whose registry holds fake tools
// that record their calls; the later ones call run_tool_call_core or jsonrpc_response directly.
// Many replies are compared as whole text, so member order and absent members count as well as
// values. This value is the Accept header post adds when a test gives none.
constexpr const char* kAcceptBoth = "application/json, text/event-stream";
constexpr const char* kWorkspace = "5d2c1f3e-8b4a-4c6d-9e7f-0a1b2c3d4e5f";
// Differs from kWorkspace so that a test can tell which header a value came from; the event test
// also sends it as the project id.
constexpr const char* kOtherWorkspace = "11111111-2222-4333-8444-555555555555";

// Stands in params of each stateless request and names the same protocol version as the
// MCP-Protocol-Version header that stateless sends beside it.
json endpoint_meta() {
  return {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
          {"io.modelcontextprotocol/clientCapabilities", json::object()},
          {"io.modelcontextprotocol/clientInfo", {{"name", "probe"}, {"version", "1.0"}}}};
}

// The header order is relied on below: Content-Type is at index 0, then come the `extra` headers
// in their order, and the default Accept is last. With no extras, index 1 is therefore Accept.
HttpRequest post(const json& body, HttpHeaders extra = {}, std::string path = "/mcp",
                 std::string query = {}) {
  HttpRequest r;
  r.method = "POST";
  r.path = std::move(path);
  r.query = std::move(query);
  r.target = r.path + (r.query.empty() ? "" : "?" + r.query);
  r.headers = {{"Content-Type", "application/json"}};
  bool accept_given = false;
  for (auto& h : extra) {
    accept_given = accept_given || header_name_equals(h.name, "accept");
    r.headers.push_back(std::move(h));
  }
  // Added only when the caller gave no Accept of its own; otherwise the cases about a bad Accept
  // would carry a good one as well.
  if (!accept_given) r.headers.push_back({"Accept", kAcceptBoth});
  r.body = body.dump();
  // An agent on this machine: its permit is any free one.
  r.peer = {"127.0.0.1", 40000, true};
  return r;
}

// A null `id` leaves the member out, which makes the message a notification. A test that wants a
// literal "id":null has to parse it from text instead.
json rpc(json id, std::string method, json params = json::object()) {
  json m = {{"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}};
  if (!id.is_null()) m["id"] = std::move(id);
  return m;
}

// A stateless request with every header the checks want.
HttpRequest stateless(json id, const std::string& method, json params = json::object(),
                      std::string path = "/mcp") {
  // `params` is the function's own copy, and any _meta the caller put there is replaced.
  params["_meta"] = endpoint_meta();
  HttpHeaders headers{{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", method}};
  // Mcp-Name repeats the name in params, and is left out when there is none or it is not text,
  // since get<std::string>() would throw on another type.
  if (params.contains("name") && params["name"].is_string()) {
    headers.push_back({"Mcp-Name", params["name"].get<std::string>()});
  }
  // In the finished record the headers are Content-Type, MCP-Protocol-Version, Mcp-Method and then
  // Mcp-Name if there is one, with Accept last.
  return post(rpc(std::move(id), method, std::move(params)), std::move(headers), std::move(path));
}

json body_of(const HttpResponse& r) { return json::parse(r.body); }

// Keeps each signal in memory in place of sending it, with the ids turned to text so that a test
// can compare them with its constants.
class RecordingEmitter final : public tools::AccelerationSignalEmitter {
 public:
  Result<void, std::string> emit(std::string_view signal_type, const types::Uuid& workspace_id,
                                 const std::optional<types::Uuid>& project_id,
                                 const types::JsonValue& payload) override {
    // Appends to the vector must not overlap, and calls may come from more than one thread.
    std::lock_guard lock(mu);
    // A missing project is kept as an empty string, which no real id prints as.
    seen.push_back({std::string(signal_type), workspace_id.to_string(),
                    project_id ? project_id->to_string() : "", *payload});
    return {};
  }
  struct Seen {
    std::string type, workspace, project;
    json payload;
  };
  std::mutex mu;
  std::vector<Seen> seen;
};

// The shared server holds fake tools; the stateless road's own servers are
// built for real over the local fake service.
class McpEndpoint : public ::testing::Test {
 protected:
  // `fake` is the first member, so it is already up when its address is asked for here, and it
  // outlasts the members declared after it.
  McpEndpoint() {
    config = qx::testing::fake_client_config(fake.base_url());
    api = std::make_shared<client::McpClient>(qx::testing::fake_client(config));
    sessions = std::make_shared<session::SessionManager>(*api, config);

    // A copy, so that the full, unconsolidated toolset applies to the shared registry and to
    // state.config, while the client and the session manager keep the plain one. The state and the
    // registry must agree, as the cache test derives its key from state.config.
    types::ClientConfig shared_config = config;
    shared_config.toolset = types::Toolset::Full;
    shared_config.consolidated = false;
    auto registry = std::make_shared<tools::ToolRegistry>(shared_config);
    registry->set_acceleration_layer(layer);
    memory = std::make_shared<FakeTool>(definition_of("memory"));
    context = std::make_shared<FakeTool>(definition_of("context"));
    registry->register_tool("memory", memory);
    registry->register_tool("context", context);
    // Registered after the two fakes, so the shared surface holds real meta tools beside them.
    register_meta_tools(*registry);

    state.config = shared_config;
    state.client = api;
    state.session_manager = sessions;
    // The last member is the telemetry, left null here; the telemetry test at the end builds a
    // state of its own that has one.
    state.server = std::make_shared<McpServer>(McpServer{registry, api, sessions, nullptr});
  }

  // Takes the request by value, so nothing the handler does to it shows in the caller's record.
  HttpResponse send(HttpRequest request) { return handle_mcp_post(state, request); }

  qx::testing::FakeService fake;
  types::ClientConfig config;
  std::shared_ptr<client::McpClient> api;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  // The initializer reads `emitter`, so that member has to stay declared above this one.
  std::shared_ptr<qx::testing::FakeAccelerationLayer> layer = [this] {
    auto signalling = std::make_shared<qx::testing::FakeAccelerationLayer>();
    signalling->emitter = emitter;
    return signalling;
  }();
  std::shared_ptr<FakeTool> memory;
  std::shared_ptr<FakeTool> context;
  HttpAppState state;
};

TEST_F(McpEndpoint, RefusalsComeInOrderWithTheirStatusAndId) {
  // With no permits at all, whatever gets as far as the permit check is answered 503. Another
  // status in the table thus shows that the request was settled without needing one.
  state.concurrency = std::make_shared<ConcurrencyLimiter>(0);
  auto with_accept = [](const char* accept) {
    return post(rpc(1, "ping"), {{"Accept", accept}});
  };
  HttpRequest no_accept = post(rpc(1, "ping"));
  // Index 1 is the default Accept, as this request was built with no extra headers.
  no_accept.headers.erase(no_accept.headers.begin() + 1);
  // The two headers together name both types, yet neither does alone; the expected 406 shows that
  // they are not joined.
  HttpRequest split_accept = post(rpc(1, "ping"), {{"Accept", "application/json"}});
  split_accept.headers.push_back({"Accept", "text/event-stream"});
  HttpRequest bad_jsonrpc = stateless(1, "tools/list");
  {
    // The body is already text, so it is parsed, changed and written again; the headers stay valid
    // and only the version of JSON-RPC is wrong.
    json b = json::parse(bad_jsonrpc.body);
    b["jsonrpc"] = "1.0";
    bad_jsonrpc.body = b.dump();
  }
  HttpRequest missing_version = stateless("s", "tools/list");
  // Index 1 of a stateless request is MCP-Protocol-Version.
  missing_version.headers.erase(missing_version.headers.begin() + 1);
  HttpRequest text_plain = post(rpc(1, "ping"));
  text_plain.headers[0].value = "text/plain";

  // This reply has no id member although the requests carry id 1, unlike the other JSON-RPC
  // refusals in the table, which echo theirs.
  const std::string not_acceptable =
      R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Not Acceptable: Client must accept both application/json and text/event-stream"}})";
  // The first case breaks two rules at once, a foreign origin and an unacceptable Accept, and its
  // 403 shows which is looked at first. The two notifications get 202 with an empty body even
  // though no permit is free.
  const struct {
    const char* what;
    HttpRequest request;
    int status;
    std::string body;
  } cases[] = {
      {"foreign origin before Accept",
       post(rpc(2, "ping"), {{"Origin", "https://evil.example"}, {"Accept", "*/*"}}), 403,
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"Forbidden: Origin is not allowed"}})"},
      {"no Accept", no_accept, 406, not_acceptable},
      {"Accept */*", with_accept("*/*"), 406, not_acceptable},
      {"Accept in other case", with_accept("Application/JSON, text/event-stream"), 406,
       not_acceptable},
      {"Accept split over two headers", split_accept, 406, not_acceptable},
      {"stateless jsonrpc 1.0", bad_jsonrpc, 400,
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"jsonrpc must be exactly '2.0'"}})"},
      {"stateless header missing", missing_version, 400,
       R"({"jsonrpc":"2.0","id":"s","error":{"code":-32020,"message":"Missing required MCP-Protocol-Version header"}})"},
      {"no permit", post(rpc(9, "ping")), 503,
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":"Server busy: too many concurrent requests"}})"},
      {"notification passes without a permit", post(rpc(nullptr, "tools/call")), 202, ""},
      {"null id is a notification", post(json::parse(R"({"jsonrpc":"2.0","id":null,"method":"ping"})")),
       202, ""},
      {"text/plain", text_plain, 415,
       "Expected request with `Content-Type: application/json`"},
  };
  for (const auto& c : cases) {
    HttpRequest request = c.request;
    const HttpResponse r = send(request);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
  }
}

TEST_F(McpEndpoint, BodiesThatAreNoSingleRequestAreRefusedBeforeDispatch) {
  // 422 is for bodies that are sound JSON but not one request, such as an array or an object
  // without a method; text that does not parse at all gets 400.
  HttpRequest batch = post(json::array({rpc(1, "ping"), rpc(2, "ping")}));
  EXPECT_EQ(send(batch).status, 422);
  HttpRequest no_method = post(json{{"jsonrpc", "2.0"}, {"id", 1}});
  EXPECT_EQ(send(no_method).status, 422);
  HttpRequest broken = post(rpc(1, "ping"));
  broken.body = "{\"jsonrpc\":";
  EXPECT_EQ(send(broken).status, 400);
  HttpRequest suffix_json = post(rpc(1, "ping"));
  // A media type with the +json suffix counts as JSON, and its charset parameter does no harm.
  suffix_json.headers[0].value = "application/vnd.example+json; charset=utf-8";
  EXPECT_EQ(send(suffix_json).status, 200);
}

TEST_F(McpEndpoint, ClassicRoadAnswersWithStatus200AndEchoesIds) {
  const HttpResponse ping = send(post(rpc("a-1", "ping")));
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.body, R"({"jsonrpc":"2.0","id":"a-1","result":{}})");
  EXPECT_EQ(ping.header("content-type"), "application/json");
  // Only initialize hands out a session, so a ping's reply names none.
  EXPECT_FALSE(ping.header("mcp-session-id"));

  // On this road a JSON-RPC error still travels with status 200; the stateless road answers the
  // same unknown method with 404.
  const HttpResponse unknown = send(post(rpc(4, "resources/list")));
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body,
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found: resources/list"}})");

  // A name that is absent and one that is a number get the same reply.
  for (const json& params : {json::object(), json{{"name", 5}}}) {
    const HttpResponse missing = send(post(rpc(5, "tools/call", params)));
    EXPECT_EQ(missing.body,
              R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"Missing 'name' parameter"}})");
  }

  // Cleared first, so that the empty object seen afterwards must come from this call: a call
  // without arguments reaches the tool as {}, not as null.
  memory->last_arguments = nullptr;
  const json called = body_of(send(post(rpc(8, "tools/call", {{"name", "memory"}}))));
  EXPECT_EQ(called["result"]["content"][0]["text"], "ok");
  EXPECT_EQ(memory->last_arguments, json::object());

  const json unknown_tool = body_of(send(post(rpc(6, "tools/call", {{"name", "nope"}}))));
  // The classic road reports an unknown tool as -32603; the stateless road uses -32602 for it.
  EXPECT_EQ(unknown_tool["error"]["code"], -32603);
  EXPECT_NE(unknown_tool["error"]["message"].get<std::string>().find("Unknown tool: nope"),
            std::string::npos);
}

TEST_F(McpEndpoint, ClassicInitializeMintsAFreshSessionEachTime) {
  std::set<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    const HttpResponse r = send(post(rpc(i, "initialize", {{"clientInfo", {{"name", "x"}}}})));
    ASSERT_EQ(r.status, 200);
    const auto session = r.header("mcp-session-id");
    ASSERT_TRUE(session.has_value());
    // A UUID in text form is 32 hex digits and 4 hyphens.
    EXPECT_EQ(session->size(), 36u);
    EXPECT_TRUE(types::Uuid::parse(*session).ok());
    ids.insert(std::string(*session));
    const json body = body_of(r);
    EXPECT_EQ(body["id"], i);
    EXPECT_EQ(body["result"]["protocolVersion"], "2024-11-05");
    // rfind with position 0 matches only at the very start, so this checks that jsonrpc and id are
    // written before the result.
    EXPECT_EQ(r.body.rfind(R"({"jsonrpc":"2.0","id":)", 0), 0u);
  }
  // The set drops duplicates, so two entries mean that the same client got two different sessions.
  EXPECT_EQ(ids.size(), 2u);
}

TEST_F(McpEndpoint, InitializeSwitchesTheSharedSurfaceOnlyOnMcp) {
  // The very registry the requests are served from, so its flag can be read between them.
  auto& registry = *state.server->registry;
  send(post(rpc(1, "initialize", {{"clientInfo", {{"name", "ChatGPT"}}}})));
  EXPECT_TRUE(registry.adaptive_surface_enabled());
  // No opinion leaves the flag as the last client set it.
  send(post(rpc(2, "initialize", {{"clientInfo", {{"name", "plain"}}}})));
  EXPECT_TRUE(registry.adaptive_surface_enabled());
  // Taken while the adaptive surface is on, to be compared with the full list once it is off.
  const json adaptive = body_of(send(post(rpc(3, "tools/list"))))["result"]["tools"];

  // A named endpoint answers every classic request from the full surface
  // and leaves the flag as it was, initialize included.
  std::vector<json> named_lists;
  // Counts and lists are gathered while the flag is on and judged after the loop, because the full
  // list to compare them with can be fetched from /mcp only after the flag is cleared.
  std::vector<json> named_counts;
  for (const char* path : {"/chatgpt", "/claude", "/client"}) {
    SCOPED_TRACE(path);
    const HttpResponse opened =
        send(post(rpc(4, "initialize", {{"clientInfo", {{"name", "ChatGPT"}}}}), {}, path));
    EXPECT_TRUE(opened.header("mcp-session-id").has_value());
    named_counts.push_back(body_of(opened)["result"]["toolCount"]);
    EXPECT_EQ(body_of(send(post(rpc(5, "ping"), {}, path)))["result"], json::object());
    named_lists.push_back(body_of(send(post(rpc(6, "tools/list"), {}, path)))["result"]["tools"]);
    EXPECT_TRUE(registry.adaptive_surface_enabled());
  }

  // An explicit profile of "default" switches the surface back, where a client name without an
  // opinion did not.
  send(post(rpc(7, "initialize", {{"tool_surface_profile", "default"}})));
  // If the flag were still set, `full` would be the adaptive list and the comparisons below would
  // prove nothing.
  ASSERT_FALSE(registry.adaptive_surface_enabled());
  const json full = body_of(send(post(rpc(8, "tools/list"))))["result"]["tools"];
  // The two lists must differ, or the named endpoints could be answering from the adaptive surface
  // unnoticed.
  EXPECT_NE(full, adaptive);
  for (const json& listed : named_lists) EXPECT_EQ(listed, full);
  for (const json& count : named_counts) EXPECT_EQ(count, full.size());
}

TEST_F(McpEndpoint, StatelessRoadStatusesAndDecoration) {
  // initialize has a message of its own, and ping, which the classic road answers, is unknown
  // here.
  const struct {
    const char* method;
    std::string message;
  } not_found[] = {
      {"initialize", "Method not found: initialize is not part of MCP 2026-07-28"},
      {"ping", "Method not found: ping"},
      {"resources/list", "Method not found: resources/list"},
  };
  for (const auto& c : not_found) {
    const HttpResponse r = send(stateless(3, c.method));
    EXPECT_EQ(r.status, 404) << c.method;
    EXPECT_EQ(r.body, R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":")" +
                          c.message + R"("}})")
        << c.method;
    EXPECT_FALSE(r.header("mcp-session-id")) << c.method;
  }

  // The surface's list and its stateless form, each written once.
  const HttpResponse listed = send(stateless(1, "tools/list"));
  // One request fills two entries, and the repeat below must add none while giving the same bytes.
  EXPECT_EQ(state.tools_list_cache->size(), 2u);
  EXPECT_EQ(send(stateless(1, "tools/list")).body, listed.body);
  EXPECT_EQ(state.tools_list_cache->size(), 2u);
  const json list = body_of(listed);
  // These two members are the decoration the stateless form adds to the list.
  EXPECT_EQ(list["result"]["ttlMs"], 60000);
  EXPECT_EQ(list["result"]["cacheScope"], "private");
  EXPECT_FALSE(list["result"]["tools"].empty());

  // An unknown tool is an error within a known method, so the status stays 200; only an unknown
  // method turns into 404.
  const HttpResponse unknown = send(stateless(2, "tools/call", {{"name", "nope"}}));
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body,
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Unknown tool: nope"}})");

  const json discover = body_of(send(stateless("d", "server/discover")));
  EXPECT_EQ(discover["id"], "d");
  EXPECT_EQ(discover["result"]["supportedVersions"], json::array({"2026-07-28"}));
}

TEST_F(McpEndpoint, ConcurrencyBoundRefusesOneOverThePermitsAndLetsNotificationsPass) {
  state.concurrency = std::make_shared<ConcurrencyLimiter>(2);
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  // Holds each call inside the tool, and with it the permit, until the test sets `released`. wait
  // gives up the mutex while it sleeps, so both calls can be waiting here at once.
  memory->handler = [&](json) -> tools::ToolOutcome {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
    return tools::testing::text_result("slow");
  };
  // Sized before the threads start, so each writes its own element and the vector never
  // reallocates under them.
  std::vector<int> statuses(2);
  std::vector<std::thread> slow;
  for (int i = 0; i < 2; ++i) {
    slow.emplace_back([&, i] {
      statuses[i] = send(post(rpc(i, "tools/call", {{"name", "memory"}}))).status;
    });
  }
  // Bounded, so a fault still reaches the release and the joins below.
  for (int i = 0; i < 5000 && memory->calls.load() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // EXPECT and not ASSERT: returning here would destroy threads that are still joinable, which
  // ends the whole program.
  EXPECT_EQ(memory->calls.load(), 2);

  // Both permits are held by now, so this third call is refused at once and still gets its id
  // back; the count of 2 checked at the end shows that it never reached the tool.
  const HttpResponse busy = send(post(rpc(7, "tools/call", {{"name", "memory"}})));
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(body_of(busy)["id"], 7);
  EXPECT_EQ(send(post(rpc(nullptr, "notifications/initialized"))).status, 202);
  {
    // The flag changes under the mutex the waiters use, so none can read it as false and then
    // sleep through the notification.
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  for (auto& t : slow) t.join();
  EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
  EXPECT_EQ(memory->calls.load(), 2);
  // Every permit is back, the refused call and the notification included in the account.
  EXPECT_EQ(state.concurrency->available(), 2u);
}

TEST_F(McpEndpoint, DefaultContextModeFillsOnlyTheContextToolsMissingMode) {
  // The mode is added only where the arguments have none. The value is URL-decoded and trimmed:
  // "+deep+" becomes " deep " and then "deep", while "%20" is blank and adds nothing. Arguments
  // that are not an object give way to one that holds just the mode.
  const struct {
    const char* what;
    json params;
    std::string query;
    json expected_arguments;
  } cases[] = {
      {"empty arguments", {{"name", "context"}, {"arguments", json::object()}},
       "default_context_mode=deep", {{"mode", "deep"}}},
      {"no arguments", {{"name", "context"}}, "default_context_mode=+deep+", {{"mode", "deep"}}},
      {"mode kept", {{"name", "context"}, {"arguments", {{"mode", "fast"}}}},
       "default_context_mode=deep", {{"mode", "fast"}}},
      {"string arguments replaced", {{"name", "context"}, {"arguments", "x"}},
       "default_context_mode=deep", {{"mode", "deep"}}},
      {"blank query value", {{"name", "context"}, {"arguments", json::object()}},
       "default_context_mode=%20", json::object()},
  };
  for (const auto& c : cases) {
    const HttpResponse r = send(post(rpc(1, "tools/call", c.params), {}, "/mcp", c.query));
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(context->last_arguments, c.expected_arguments) << c.what;
  }
  // Same query, another tool: its arguments must arrive unchanged.
  send(post(rpc(1, "tools/call", {{"name", "memory"}, {"arguments", json::object()}}), {}, "/mcp",
            "default_context_mode=deep"));
  EXPECT_EQ(memory->last_arguments, json::object());

  // A repeated field fails the whole request with a plain-text 400, so neither value wins over the
  // other.
  const HttpResponse twice = send(post(rpc(1, "tools/call", {{"name", "context"}}), {}, "/mcp",
                                       "default_context_mode=a&default_context_mode=b"));
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.body,
            "Failed to deserialize query string: duplicate field `default_context_mode`");
}

TEST_F(McpEndpoint, ToolsListIsCachedPerSurfaceKey) {
  // A tool of the full toolset alone, so that the light surface lists less.
  tools::ToolDefinition full_only = definition_of("full_only");
  full_only.facts.surfaces.toolset = types::Toolset::Full;
  state.server->registry->register_tool("full_only", std::make_shared<FakeTool>(full_only));
  // The cursor differs between the two requests but has no part in the reply or in the cache key,
  // so one entry serves both.
  const HttpResponse first = send(post(rpc(1, "tools/list", {{"cursor", "ignored"}})));
  const HttpResponse second = send(post(rpc(1, "tools/list")));
  EXPECT_EQ(first.body, second.body);
  EXPECT_EQ(state.tools_list_cache->size(), 1u);
  const auto cached = state.tools_list_cache->find(tool_surface_key(state.config, false));
  ASSERT_TRUE(cached);
  // The cache holds only the listing's text; the envelope with the request's id is written around
  // it for each reply.
  EXPECT_EQ(first.body, R"({"jsonrpc":"2.0","id":1,"result":)" + cached->text + "}");

  types::ClientConfigOverrides light;
  // The override holds for requests made inside the callback, so the same state answers this one
  // from another surface and stores it under another key.
  light.toolset = types::Toolset::Light;
  const HttpResponse other = client::with_request_config_overrides(
      light, [&] { return send(post(rpc(1, "tools/list"))); });
  EXPECT_EQ(state.tools_list_cache->size(), 2u);
  // The key is spelled out to pin its form: each setting named in it separates one cached list
  // from another.
  EXPECT_TRUE(state.tools_list_cache->find(
      "toolset=light|progressive=false|router=false|consolidated=false|surface=default"));
  EXPECT_NE(other.body, first.body);
}

TEST_F(McpEndpoint, ToolCallEventNeedsAWorkspaceFromTheFirstHeaderThatExists) {
  // The first workspace header present decides alone. If its value is no UUID, the later header is
  // not tried, and a leading space is enough to spoil a value.
  const struct {
    const char* what;
    HttpHeaders headers;
  } silent[] = {
      {"no workspace", {}},
      {"invalid first header hides a valid second",
       {{"x-quorvelantrix-workspace-id", "not-a-uuid"}, {"x-workspace-id", kOtherWorkspace}}},
      {"untrimmed value", {{"x-workspace-id", std::string(" ") + kOtherWorkspace}}},
  };
  for (const auto& c : silent) {
    send(post(rpc(1, "tools/call", {{"name", "memory"}}), c.headers));
  }
  // The tool does not exist, yet the call is still reported, with is_error set and the outcome
  // "error".
  send(post(rpc(1, "tools/call", {{"name", "nope"}}),
            {{"x-workspace-id", kWorkspace}, {"x-project-id", kOtherWorkspace}}));
  for (int i = 0; i < 200 && emitter->seen.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(emitter->mu);
  // ASSERT, because the first element is read right after.
  ASSERT_EQ(emitter->seen.size(), 1u);
  const auto& seen = emitter->seen[0];
  EXPECT_EQ(seen.type, "tool_call");
  EXPECT_EQ(seen.workspace, kWorkspace);
  EXPECT_EQ(seen.project, kOtherWorkspace);
  EXPECT_EQ(seen.payload["tool_name"], "nope");
  EXPECT_EQ(seen.payload["source"], "mcp_http");
  EXPECT_EQ(seen.payload["is_error"], true);
  EXPECT_EQ(seen.payload["metadata"]["outcome"], "error");
  // Only the type is checked, as the time a call takes varies from run to run.
  EXPECT_TRUE(seen.payload["metadata"]["duration_ms"].is_number_unsigned());
}

TEST(JsonRpcReplyText, MemberOrderEscapingAndAbsentMembers) {
  JsonRpcReply no_id;
  // The message mixes characters that must be escaped with ones that must not: the quote, the
  // backslash and the control bytes are, while the slash and the two UTF-8 bytes of an accented
  // letter go out as they are. The id was never set, so the member is missing rather than null.
  no_id.error = types::JsonRpcError{-32000, "a\"b\\c/d\x01\n\xc3\xa9", std::nullopt};
  EXPECT_EQ(jsonrpc_response(no_id).value(),
            "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32000,\"message\":\"a\\\"b\\\\c/d\\u0001\\n\xc3\xa9\"}}");

  JsonRpcReply with_data;
  with_data.id = json("x");
  // With `data` given, the member comes last inside the error; in the case above it is left out.
  with_data.error = types::JsonRpcError{-32022, "m", types::JsonValue(json{{"k", 1}})};
  EXPECT_EQ(jsonrpc_response(with_data).value(),
            R"({"jsonrpc":"2.0","id":"x","error":{"code":-32022,"message":"m","data":{"k":1}}})");

  // The result is built as b, a and printed as a, b, since nlohmann's default object keeps its
  // keys sorted. The fractional id comes back as the same number.
  const JsonRpcReply ok = JsonRpcReply::of(json(2.5), MethodOutcome::success({{"b", 1}, {"a", 2}}));
  EXPECT_EQ(jsonrpc_response(ok).value(), R"({"jsonrpc":"2.0","id":2.5,"result":{"a":2,"b":1}})");
}

// A listing's reply held a buffer twice its size (the closing brace grew
// it), which a reply waiting behind an HTTP/2 window kept.
TEST(JsonRpcReplyText, AListingReplyKeepsABufferOfItsOwnSize) {
  for (const std::size_t size : {std::size_t{1000}, std::size_t{131000}}) {
    auto listing = std::make_shared<tools::RenderedListing>();
    // For size 1000 this text is 1014 bytes: 11 before the filler and 3 after it. The envelope
    // adds 47 more, for a reply of 1061.
    listing->text = "{\"tools\":[\"" + std::string(size, 'x') + "\"]}";
    JsonRpcReply reply;
    reply.id = json("a-request-id");
    reply.listing = listing;
    const std::string text = jsonrpc_response(reply).value();
    EXPECT_EQ(text, R"({"jsonrpc":"2.0","id":"a-request-id","result":)" + listing->text + "}");
    // The 32 bytes allow for small rounding by the string; in the 1000 case the capacity may be
    // 1093 at most, far from a doubled buffer.
    EXPECT_LE(text.capacity(), text.size() + 32) << size;
  }
}

TEST(ToolCallRoads, FailuresAreAnsweredAsEachRoadSays) {
  types::ClientConfig config;
  auto registry = std::make_shared<tools::ToolRegistry>(config);
  auto failing = std::make_shared<FakeTool>(definition_of("memory"));
  registry->register_tool("memory", failing);
  // Only the registry is filled in; the fake tool needs neither client nor sessions.
  const McpServer server{registry, nullptr, nullptr, nullptr};
  using Kind = types::ClientError;
  // One error is told differently on each road. A validation failure is -32603 on the classic road
  // and -32602 on the stateless one, where bad arguments are set apart from a tool that fails,
  // still -32603. Rest and stdio give no JSON-RPC error at all but a tool result whose text starts
  // with "Error: " or "[ERROR] ".
  const struct {
    const char* what;
    types::ClientError error;
    ToolCallRoad road;
    int code;  // 0: a tool result
    std::string text;
  } cases[] = {
      {"classic validation", Kind(Kind::Validation{"bad"}), ToolCallRoad::HttpClassic, -32603,
       "Validation error: bad"},
      {"stateless validation", Kind(Kind::Validation{"bad"}), ToolCallRoad::HttpStateless, -32602,
       "Validation error: bad"},
      {"stateless serialization", Kind(Kind::Serialization{"s", std::nullopt, std::nullopt}), ToolCallRoad::HttpStateless,
       -32602, "Serialization error: s"},
      {"stateless tool failure", Kind(Kind::Tool{"down"}), ToolCallRoad::HttpStateless, -32603,
       "Tool error: down"},
      {"rest", Kind(Kind::Tool{"down"}), ToolCallRoad::Rest, 0, "Error: Tool error: down"},
      {"stdio", Kind(Kind::Tool{"down"}), ToolCallRoad::Stdio, 0, "[ERROR] Tool error: down"},
  };
  for (const auto& c : cases) {
    // Replaced on each round; the captured case outlives the call made in that round.
    failing->handler = [&](json) -> tools::ToolOutcome { return err(c.error); };
    ToolCallRoute route;
    route.road = c.road;
    const ToolCallOutcome outcome =
        run_tool_call_core(nullptr, {{"name", "memory"}}, server, route);
    if (c.code != 0) {
      ASSERT_TRUE(outcome.error.has_value()) << c.what;
      EXPECT_EQ(outcome.error->code, c.code) << c.what;
      EXPECT_EQ(outcome.error->message, c.text) << c.what;
      EXPECT_FALSE(outcome.error->data.has_value()) << c.what;
      // The checks below are for the roads that answer a failure as a tool result.
      continue;
    }
    ASSERT_TRUE(outcome.result.has_value()) << c.what;
    EXPECT_TRUE(outcome.failed) << c.what;
    EXPECT_EQ((*outcome.result)["isError"], true) << c.what;
    EXPECT_EQ((*outcome.result)["content"][0]["text"], c.text) << c.what;
  }
}

TEST(ToolCallRoads, HiddenToolIsRefusedWithoutRunningOnEveryRoad) {
  types::ClientConfig config;
  config.toolset = types::Toolset::Full;
  config.consolidated = false;
  // This profile is what hides "graph": it is registered and could run, but a direct call to it
  // must be turned away.
  config.tool_surface_profile = types::ToolSurfaceProfile::AdaptiveAgentic;
  auto registry = std::make_shared<tools::ToolRegistry>(config);
  tools::ToolDefinition graph_definition = definition_of("graph");
  graph_definition.read_only = true;
  auto graph = std::make_shared<FakeTool>(graph_definition);
  registry->register_tool("graph", graph);
  register_meta_tools(*registry);
  const McpServer server{registry, nullptr, nullptr, nullptr};
  for (ToolCallRoad road : {ToolCallRoad::HttpClassic, ToolCallRoad::HttpStateless,
                            ToolCallRoad::Rest, ToolCallRoad::Stdio}) {
    ToolCallRoute route;
    route.road = road;
    const ToolCallOutcome outcome = run_tool_call_core(nullptr, {{"name", "graph"}}, server, route);
    // The refusal is a tool result on all four roads, the stateless one included, and not a
    // JSON-RPC error.
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_TRUE(outcome.hidden);
    EXPECT_EQ((*outcome.result)["isError"], true);
    EXPECT_EQ((*outcome.result)["content"][0]["text"], hidden_tool_text("graph"));
  }
  // Checked after the loop, so it covers the calls of every road together.
  EXPECT_EQ(graph->calls.load(), 0);
  // The text has to tell the caller the way that does work, which is to name the tool to
  // execute_operation.
  EXPECT_NE(hidden_tool_text("graph").find("execute_operation(name=\"graph\""), std::string::npos);
}

TEST(McpEndpointTelemetry, HiddenCallIsRecordedForTheSessionInitializeMinted) {
  types::ClientConfig config;
  config.toolset = types::Toolset::Full;
  config.consolidated = false;
  config.tool_surface_profile = types::ToolSurfaceProfile::AdaptiveAgentic;
  auto registry = std::make_shared<tools::ToolRegistry>(config);
  tools::ToolDefinition graph_definition = definition_of("graph");
  graph_definition.read_only = true;
  auto graph = std::make_shared<FakeTool>(graph_definition);
  registry->register_tool("graph", graph);
  register_meta_tools(*registry);
  std::vector<client::ComplianceEvent> events;
  auto telemetry = new_agentic_telemetry(nullptr, nullptr, {});
  // Takes the place of delivery, so events land in the local vector, which is declared first and
  // so outlives the telemetry that refers to it.
  telemetry->deliver = [&](client::ComplianceEvent e) { events.push_back(std::move(e)); };
  HttpAppState state;
  state.config = config;
  state.agentic_telemetry = telemetry;
  // The same telemetry object goes into the state and into the server, so what initialize notes
  // about a session is there when the tool call is refused.
  state.server = std::make_shared<McpServer>(McpServer{registry, nullptr, nullptr, telemetry});

  HttpRequest init = post(rpc(1, "initialize", {{"clientInfo", {{"name", "claude-code"}}}}));
  const HttpResponse initialized = handle_mcp_post(state, init);
  // Copied into a string of its own, as it is used in the next request; value() throws if the
  // header is absent, which fails the test here.
  const std::string session(initialized.header("mcp-session-id").value());

  // The session is given twice, in the header and, through with_request_session_id, in the context
  // the handler runs in.
  HttpRequest call = post(rpc(2, "tools/call", {{"name", "graph"}}), {{"mcp-session-id", session}});
  const HttpResponse refused = client::with_request_session_id(
      session, [&] { return handle_mcp_post(state, call); });
  // The refusal is an ordinary tool result, so the status is 200 and the error shows only in
  // isError.
  EXPECT_EQ(refused.status, 200);
  const json result = body_of(refused)["result"];
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(result["content"][0]["text"], hidden_tool_text("graph"));
  EXPECT_EQ(graph->calls.load(), 0);
  // One event for the two requests: initialize itself records none, and the refused call records
  // exactly one.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rule_key, "agentic_hidden_direct_call_blocked");
}

}  // namespace
}  // namespace qx::server::http
