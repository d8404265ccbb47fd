// The REST routes under /api/v1 on plain request records: the health
// document, initialize, the tool list with its query, and the two call
// routes through the one tool-call core, with the refusals that come
// before any tool runs.
#include "mcp-server/transport/http/rest.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-server/server/operations.hpp"
#include "mcp-server/transport/http/routes.hpp"
#include "mcp-tools/fake_tool.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/protocol/protocol.hpp"

namespace qx::server::http {
namespace {

using nlohmann::json;
using tools::testing::fake_tool;
using tools::testing::FakeTool;

// Splits the target at its first question mark: "/api/v1/tools/list?category=memory" gives the
// path "/api/v1/tools/list" and the query "category=memory". Without one, find returns npos, so
// substr keeps the whole target as the path and the query stays as default-constructed. The target
// is copied into the request, not moved, because it is still read below.
HttpRequest request_of(std::string method, std::string target, std::string body = {},
                       bool json_type = true) {
  HttpRequest request;
  request.method = std::move(method);
  request.target = target;
  const auto q = target.find('?');
  request.path = target.substr(0, q);
  if (q != std::string::npos) request.query = target.substr(q + 1);
  // Passing false leaves the header list empty, which is how the tests send a request without a
  // content type.
  if (json_type) request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  return request;
}

class RestRoutes : public ::testing::Test {
 protected:
  // Builds a registry with three fake tools and hands it to the server that the handlers reach
  // through state. The fixture keeps the same shared pointers it registers, so after a handler has
  // run a test can read calls and last_arguments straight from the fake.
  RestRoutes() {
    types::ClientConfig config;
    config.toolset = types::Toolset::Full;
    config.consolidated = false;
    auto registry = std::make_shared<tools::ToolRegistry>(config);
    search = fake_tool("search", tools::ToolCategory::Search);
    memory = fake_tool("memory", tools::ToolCategory::Memory);
    failing = fake_tool("graph", tools::ToolCategory::Graph);
    // The failure comes back as an error outcome, not as an exception.
    // FailuresAre400ErrorResultsStartingWithError looks for this text in the answer.
    failing->handler = [](json) -> tools::ToolOutcome {
      return err(types::ClientError(types::ClientError::Tool{"graph backend down"}));
    };
    registry->register_tool("search", search);
    registry->register_tool("memory", memory);
    registry->register_tool("graph", failing);
    register_meta_tools(*registry);
    // The server gets a registry and three null members, so a test added to this fixture has to
    // stay on roads that need nothing but the registry.
    state.server = std::make_shared<McpServer>(McpServer{registry, nullptr, nullptr, nullptr});
  }

  HttpAppState state;
  std::shared_ptr<FakeTool> search;
  std::shared_ptr<FakeTool> memory;
  std::shared_ptr<FakeTool> failing;
};

TEST_F(RestRoutes, HealthIsTheSameThreeKeyDocumentOnBothPaths) {
  HttpRequest top = request_of("GET", "/health", {}, false);
  HttpRequest nested = request_of("GET", "/api/v1/health", {}, false);
  const HttpResponse a = handle_health(state, top);
  const HttpResponse b = handle_health(state, nested);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("content-type"), "application/json");
  // The raw text is compared, not the parsed document, so the key order and the lack of whitespace
  // are pinned as well as the values.
  EXPECT_EQ(a.body, R"({"server":"quorvelantrix-mcp","status":"ok","version":"1.0.5"})");
  EXPECT_EQ(a.body, b.body);
}

// One request has neither body nor content type, the other has text that does not parse. Both must
// give the same bytes, so the handler cannot put the body through the JSON reading that the call
// routes use, which would refuse them with 415 and 400.
TEST_F(RestRoutes, InitializeIgnoresTheBody) {
  HttpRequest none = request_of("POST", "/api/v1/initialize", {}, false);
  HttpRequest junk = request_of("POST", "/api/v1/initialize", "{not json", true);
  const HttpResponse a = handle_rest_initialize(state, none);
  const HttpResponse b = handle_rest_initialize(state, junk);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body, b.body);
  const json result = json::parse(a.body);
  EXPECT_EQ(result["protocolVersion"], "2024-11-05");
  EXPECT_EQ(result["serverInfo"]["name"], "quorvelantrix-mcp");
  EXPECT_EQ(result["serverInfo"]["version"], "1.0.5");
}

// The category is matched without regard to case, and a key such as other is ignored. An empty
// category still filters and matches nothing, unlike a missing one, which lists everything. A
// repeated key is refused even when it is format, which does not change the names listed here.
TEST_F(RestRoutes, ToolListFiltersByBundleAndRefusesARepeatedKey) {
  struct Case {
    std::string query;
    int status;
    std::vector<std::string> names;  // listed tools that are ours
  };
  const Case cases[] = {
      {"category=MEMORY", 200, {"memory"}},
      {"category=memory&format=minimal&other=1", 200, {"memory"}},
      {"category=", 200, {}},
      {"category=memory&category=search", 400, {}},
      {"format=a&format=b", 400, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    HttpRequest request = request_of("GET", "/api/v1/tools/list?" + c.query, {}, false);
    const HttpResponse response = handle_rest_tools_list(state, request);
    ASSERT_EQ(response.status, c.status);
    // A refused query is answered in plain text, so the loop has to move on before json::parse,
    // which would throw on it.
    if (c.status != 200) {
      EXPECT_TRUE(response.body.starts_with("Failed to deserialize query string: "))
          << response.body;
      continue;
    }
    const json body = json::parse(response.body);
    // The answer is an object with tools as its single key; another top-level key would fail here.
    ASSERT_EQ(body.size(), 1u);
    std::vector<std::string> names;
    for (const auto& tool : body["tools"]) names.push_back(tool["name"]);
    // Whole lists are compared, so a meta tool slipping through the category filter would fail the
    // case too.
    EXPECT_EQ(names, c.names);
  }
  // Without a category every tool is listed.
  HttpRequest all = request_of("GET", "/api/v1/tools/list", {}, false);
  const json body = json::parse(handle_rest_tools_list(state, all).body);
  std::vector<std::string> names;
  for (const auto& tool : body["tools"]) names.push_back(tool["name"]);
  // The registry has also been through register_meta_tools, so the test looks for its own three
  // names and does not compare the full list.
  for (const char* name : {"graph", "memory", "search"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

// The one pass over a plain call body against the two readings it stands
// for: where it gives a request, parse_json accepts the body with the same
// repeated names and the record gives the same request; any other body it
// leaves to them.
TEST(ToolRequestBody, OnePassAgreesWithBothReadingsOrLeavesTheBodyToThem) {
  // The enclosing object adds a level to the brackets: nested(126) is 127 levels deep and
  // nested(127) is 128. The first is still taken by the one pass and the second is left to the
  // other readings, which fixes the bound from both sides.
  const auto nested = [](int levels) {
    return R"({"tool":"t","input":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // Puts 20 objects that repeat "n" ahead of the tool, and one repeated "a" inside the input, so
  // 21 repeats have to be reported in the same order by both readings. The closing 0 follows the
  // last comma and keeps the array valid.
  std::string many_repeats = R"({"extra":[)";
  for (int i = 0; i < 20; ++i) many_repeats += R"({"n":1,"n":2},)";
  many_repeats += R"(0],"tool":"t","input":{"a":1,"a":2}})";
  const struct {
    std::string body;
    // False means that the one pass gives no request, not that the body is malformed:
    // {"tool":"t","x":1,"x":2} is well-formed JSON and still false. Repeats below the top level
    // are accepted and recorded, while a repeat among the top-level names is left to the other
    // readings.
    bool plain;
  } cases[] = {
      {R"({"tool":"search","input":{"a":1,"b":{"c":[{"d":1,"d":2}]},"a":2}})", true},
      {R"( { "input" : {"x":1,"x":2} , "tool":"t" } )", true},
      {R"({"tool":"t"})", true},
      {R"({"tool":"t","input":null})", true},
      {R"({"\u0074ool":"caf\u00e9","x":{"k":1,"k":2},"input":"s"})", true},
      {R"({"tool":"","y":[1,-1.5e3,true,null],"input":{"a/b~":{"z":1,"z":2}}})", true},
      {many_repeats, true},
      {nested(126), true},
      {nested(127), false},
      {R"({"tool":"t","x":1,"x":2})", false},
      {R"({"tool":"t","x":1e999})", false},
      {R"({"tool":"t","input":1e999})", false},
      {R"({"tool":"a","tool":"b"})", false},
      {R"({"tool":"a","input":1,"input":1})", false},
      {R"({"tool":7})", false},
      {R"({"tool":null})", false},
      {R"({"input":{}})", false},
      {R"(["t",{"a":1,"a":2}])", false},
      {R"({"tool":"t"} x)", false},
      {R"({"tool":"t",})", false},
      {"{\"tool\":\"\xff\"}", false},
      {R"({"tool":"t")", false},
      {"", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    types::RepeatedNames once;
    const auto plain = read_plain_tool_request(c.body, &once);
    EXPECT_EQ(plain.has_value(), c.plain) << c.body;
    // For a body the one pass declines, nothing more is checked here; the refusals themselves are
    // tested through the routes.
    if (!plain) continue;
    types::RepeatedNames parsed;
    ASSERT_TRUE(types::parse_json(c.body, nullptr, &parsed).ok()) << c.body;
    auto decoded = types::json::from_text<ToolRequest>(c.body);
    ASSERT_TRUE(decoded.ok()) << c.body;
    EXPECT_EQ(plain->tool, decoded->tool) << c.body;
    // The values behind both inputs are compared. This also runs for {"tool":"t"}, so input must
    // be dereferenceable even when the body leaves it out.
    EXPECT_EQ(*plain->input, *decoded->input) << c.body;
    // The sizes must agree before the loop, because one index walks both lists. Comparing by
    // position also makes the order of the repeats part of the agreement.
    ASSERT_EQ(once.found.size(), parsed.found.size()) << c.body;
    for (std::size_t i = 0; i < once.found.size(); ++i) {
      // The case with the key "a/b~" puts both characters that JSON Pointer escapes into a path,
      // so the two readings must agree on the escaping too.
      EXPECT_EQ(once.found[i].pointer, parsed.found[i].pointer) << c.body;
      EXPECT_EQ(once.found[i].name, parsed.found[i].name) << c.body;
    }
  }
}

// The body route takes the arguments from input and ignores the extra member x, while the by-name
// route takes the whole body as the arguments. Both must reach the same fake with equal arguments
// and answer with identical bytes.
TEST_F(RestRoutes, BothCallRoutesMakeTheSameCall) {
  HttpRequest by_body = request_of("POST", "/api/v1/tools/call",
                                   R"({"tool":"search","input":{"query":"retry policy"},"x":1})");
  const HttpResponse a = handle_rest_tools_call(state, by_body);
  ASSERT_EQ(a.status, 200) << a.body;
  // This is a copy, because the second call overwrites last_arguments in the same fake.
  const json first_arguments = search->last_arguments;

  HttpRequest by_name = request_of("POST", "/api/v1/tools/search", R"({"query":"retry policy"})");
  const HttpResponse b = handle_rest_tool_by_name(state, by_name, "search");
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(search->calls, 2);
  EXPECT_EQ(search->last_arguments, first_arguments);
  // The nlohmann constructor turns a list of pairs that start with a string into an object, so
  // this is {"query":"retry policy"} and not an array.
  EXPECT_EQ(first_arguments, json({{"query", "retry policy"}}));
  EXPECT_EQ(a.body, b.body);
  const json result = json::parse(a.body);
  EXPECT_EQ(result["isError"], false);
  EXPECT_EQ(result["content"][0]["text"], "ok");
}

// A missing input reaches the tool as JSON null, not as an empty object, so a tool can tell the
// two apart.
TEST_F(RestRoutes, ToolAloneCallsWithNullArguments) {
  HttpRequest request = request_of("POST", "/api/v1/tools/call", R"({"tool":"memory"})");
  const HttpResponse response = handle_rest_tools_call(state, request);
  EXPECT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(memory->calls, 1);
  EXPECT_TRUE(memory->last_arguments.is_null());
}

// A name the registry does not know and a tool that returns an error end the same way: status 400
// with a body that is still a tool result, its message in the first content entry. A client can
// therefore read both kinds of failure with the same code.
TEST_F(RestRoutes, FailuresAre400ErrorResultsStartingWithError) {
  struct Case {
    std::string tool;
    std::string text_holds;
  };
  const Case cases[] = {
      {"no_such_tool", "Unknown tool: no_such_tool"},
      {"graph", "graph backend down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    HttpRequest request =
        request_of("POST", "/api/v1/tools/call", json({{"tool", c.tool}, {"input", {}}}).dump());
    const HttpResponse response = handle_rest_tools_call(state, request);
    EXPECT_EQ(response.status, 400);
    const json result = json::parse(response.body);
    EXPECT_EQ(result["isError"], true);
    const std::string text = result["content"][0]["text"];
    EXPECT_TRUE(text.starts_with("Error: ")) << text;
    EXPECT_NE(text.find(c.text_holds), std::string::npos) << text;
  }
}

TEST_F(RestRoutes, OnTheAdaptiveSurfaceAHiddenToolIsRefusedButReachableThroughExecuteOperation) {
  // A tool outside the adaptive surface's core set.
  auto ledger = fake_tool("ledger");
  // The handlers reach this same registry through the shared pointer in state, so registering the
  // tool and switching the surface after the fixture is built takes effect for the calls below.
  state.server->registry->register_tool("ledger", ledger);
  state.server->registry->set_adaptive_surface(true);
  ASSERT_TRUE(state.server->registry->adaptive_surface_enabled());

  HttpRequest direct = request_of("POST", "/api/v1/tools/ledger", R"({"action":"list"})");
  const HttpResponse refused = handle_rest_tool_by_name(state, direct, "ledger");
  EXPECT_EQ(refused.status, 400);
  const json refusal = json::parse(refused.body);
  EXPECT_EQ(refusal["isError"], true);
  // This refusal starts with "[ERROR]", not with the "Error: " of the other failed calls, and the
  // whole text is compared because it tells the client which two calls to make instead.
  EXPECT_EQ(refusal["content"][0]["text"],
            "[ERROR] 'ledger' is hidden on the adaptive surface. Call tool_search(query=\"...\") "
            "first, then execute_operation(name=\"ledger\", arguments={...}).");
  EXPECT_FALSE(refusal.contains("title"));
  // The refusal comes before the handler. The count of 1 further down therefore belongs entirely
  // to the routed call.
  EXPECT_EQ(ledger->calls, 0);

  HttpRequest routed = request_of(
      "POST", "/api/v1/tools/call",
      R"({"tool":"execute_operation","input":{"name":"ledger","arguments":{"action":"list"}}})");
  const HttpResponse answered = handle_rest_tools_call(state, routed);
  EXPECT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(ledger->calls, 1);
  // execute_operation unwraps its own input: the ledger sees just the inner arguments object,
  // without the name next to it.
  EXPECT_EQ(ledger->last_arguments, json({{"action", "list"}}));
}

// The statuses separate the stages of reading: 415 for a missing content type, 413 for a body over
// the limit, 400 for text that is not JSON, and 422 for JSON that does not fit the request. The
// by-name route shares the first and third, and an empty body counts as unparsable there.
TEST_F(RestRoutes, UnreadableBodiesAreRefusedBeforeAnyToolRuns) {
  struct Case {
    const char* what;
    HttpRequest request;
    bool by_name;
    int status;
    std::string body_start;
  };
  HttpRequest over = request_of("POST", "/api/v1/tools/call", {});
  // The flag alone marks the body as too large; the body itself is empty. The expected 413, where
  // an empty body would give 400, shows that the flag is looked at before parsing.
  over.body_over_limit = true;
  Case cases[] = {
      {"no content type", request_of("POST", "/api/v1/tools/call", R"({"tool":"search"})", false),
       false, 415, "Expected request with `Content-Type: application/json`"},
      {"not json", request_of("POST", "/api/v1/tools/call", "{tool"), false, 400,
       "Failed to parse the request body as JSON: "},
      {"input alone", request_of("POST", "/api/v1/tools/call", R"({"input":{}})"), false, 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"tool not a string", request_of("POST", "/api/v1/tools/call", R"({"tool":7})"), false, 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"tool twice",
       request_of("POST", "/api/v1/tools/call", R"({"tool":"search","tool":"memory"})"), false, 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"over the limit", over, false, 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"by name, empty body", request_of("POST", "/api/v1/tools/search", {}), true, 400,
       "Failed to parse the request body as JSON: "},
      {"by name, no content type", request_of("POST", "/api/v1/tools/search", "{}", false), true,
       415, "Expected request with `Content-Type: application/json`"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpResponse response = c.by_name ? handle_rest_tool_by_name(state, c.request, "search")
                                            : handle_rest_tools_call(state, c.request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_TRUE(response.body.starts_with(c.body_start)) << response.body;
  }
  // The counts are read once after the loop, so a single case that reached a tool would show up
  // here.
  EXPECT_EQ(search->calls, 0);
  EXPECT_EQ(memory->calls, 0);
}

// Every REST route that runs a tool or a method takes a permit of the
// gateway's one pool; past them it answers the REST surface's error object.
// What the framework refuses is refused first, as on the other routes.
TEST_F(RestRoutes, PastThePermitsEveryRouteIsBusyAfterItsOwnRefusals) {
  // A limiter with no permits refuses the first attempt, so the busy answer is reached without
  // threads that hold permits.
  state.concurrency = std::make_shared<ConcurrencyLimiter>(0);
  struct Case {
    const char* what;
    HttpRequest request;
    int status;
    std::string body;
  };
  // The routes share this one text, compared byte for byte. The last two cases would get it too if
  // the permit were taken before the query or the body had been read.
  const std::string busy = R"({"error":"Server busy: too many concurrent requests"})";
  Case cases[] = {
      {"initialize", request_of("POST", "/api/v1/initialize", "{}"), 503, busy},
      {"tools/list", request_of("GET", "/api/v1/tools/list?category=memory"), 503, busy},
      {"tools/call", request_of("POST", "/api/v1/tools/call", R"({"tool":"search"})"), 503, busy},
      {"by name", request_of("POST", "/api/v1/tools/search", "{}"), 503, busy},
      {"a repeated query key first", request_of("GET", "/api/v1/tools/list?format=a&format=b"), 400,
       ""},
      {"an unreadable body first", request_of("POST", "/api/v1/tools/call", R"({"input":{}})"), 422,
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResponse response;
    // The path was split from the query when the request was built, so
    // "/api/v1/tools/list?category=memory" still matches the plain comparison below.
    if (c.request.path == "/api/v1/initialize") {
      response = handle_rest_initialize(state, c.request);
    } else if (c.request.path == "/api/v1/tools/list") {
      response = handle_rest_tools_list(state, c.request);
    } else if (c.request.path == "/api/v1/tools/call") {
      response = handle_rest_tools_call(state, c.request);
    } else {
      response = handle_rest_tool_by_name(state, c.request, "search");
    }
    EXPECT_EQ(response.status, c.status) << response.body;
    // An empty expected body means that the text is not compared, not that the answer should be
    // empty.
    if (!c.body.empty()) {
      EXPECT_EQ(response.body, c.body);
      EXPECT_EQ(response.header("content-type"), "application/json");
    }
  }
  EXPECT_EQ(search->calls, 0);
}

}  // namespace
}  // namespace qx::server::http
