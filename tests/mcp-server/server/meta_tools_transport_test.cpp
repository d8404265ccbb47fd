// The meta tools run the same code on every transport; what the transport
// changes is the metric label, the reply's measuring scope, tool_search's
// reply form, the log lines and the readiness evidence of a core tool. Their
// usage events leave inside the gateway request's scope.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "fake-service/telemetry_routes.hpp"
#include "mcp-client/calls/compliance.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/http_initialize.hpp"
#include "mcp-server/server/operations.hpp"
#include "mcp-tools/fake_tool.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/captured_log.hpp"

namespace qx::server {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using tools::WireTransport;
using tools::testing::definition_of;
using tools::testing::FakeTool;

// Used both to open the gateway session and to make the HTTP calls. The two must agree, or a call
// would not belong to the opened session.
constexpr const char* kMetaSession = "gw-session";

std::shared_ptr<FakeTool> meta_read_only_tool(std::string name) {
  auto d = definition_of(std::move(name));
  d.read_only = true;
  return std::make_shared<FakeTool>(d);
}

// Goes into failure messages, so that a failing round of a loop tells which transport it ran on.
std::string meta_road_name(WireTransport transport) {
  return std::string(tools::wire_transport_label(transport));
}

// An adaptive-surface server with a visible tool, hidden read-only
// operations (one failing with the service's parse warning) and the core
// `search` tool, its telemetry kept instead of sent.
class MetaToolsByTransport : public ::testing::Test {
 protected:
  MetaToolsByTransport() {
    types::ClientConfig config;
    config.toolset = types::Toolset::Full;
    config.consolidated = false;
    config.tool_surface_profile = types::ToolSurfaceProfile::AdaptiveAgentic;
    auto registry = std::make_shared<tools::ToolRegistry>(config);
    registry->register_tool("memory", meta_read_only_tool("memory"));
    graph = meta_read_only_tool("graph");
    registry->register_tool("graph", graph);
    auto warning = meta_read_only_tool("entity");
    // Fails with an error and not with a result, so the meta tool that runs it has to turn the
    // error into a reply.
    warning->handler = [](json) -> tools::ToolOutcome {
      return err(types::ClientError(
          types::ClientError::Tool{"non-blocking ParserError: unexpected token at line 3"}));
    };
    registry->register_tool("entity", warning);
    search = meta_read_only_tool("search");
    search->handler = [](json) -> tools::ToolOutcome {
      return tools::testing::text_result("2 hits");
    };
    registry->register_tool("search", search);
    register_meta_tools(*registry);

    auto state = new_agentic_telemetry(nullptr, nullptr, {}, "stdio-session");
    // Replaces delivery with a collector, so events can be read as soon as a call returns and no
    // service is needed. The lambda captures the fixture, which therefore has to be alive for
    // every delivery.
    state->deliver = [this](client::ComplianceEvent e) { events.push_back(std::move(e)); };
    server = McpServer{registry, nullptr, nullptr, state};
  }

  // The meta tool called as the given road calls it, inside a gateway
  // request (or the stdio process's own).
  tools::ToolOutcome run(std::string_view meta, json arguments, WireTransport transport,
                         std::shared_ptr<tools::WireDecisionCell> cell = {}) {
    const json id = 7;
    // Reads the telemetry fields out of the arguments now, because they are moved into the tool
    // call further down. Swapping the two would leave nothing to read.
    ServerCall call(server, &id, telemetry_request_context(arguments), false, transport,
                    std::move(cell));
    tools::ToolContext context{meta, server.registry.get(), &call};
    const tools::ToolLookup found = server.registry->lookup(std::string(meta));
    EXPECT_NE(found.meta, nullptr) << meta;
    // gtest's ASSERT macros work only in functions returning void, so the failure is recorded with
    // EXPECT and this early return keeps the null pointer from being dereferenced.
    if (found.meta == nullptr) return types::ToolResult{};
    // Runs at most once, since it moves the arguments away. Both branches below run it inside a
    // scope, so the caller's identity is in place for the whole call.
    auto work = [&] {
      return tools::run_tool_call(*found.meta->tool, std::move(arguments), context);
    };
    // A stdio call acts with the process's own credential, while an HTTP call is tied to a gateway
    // session id. Both HTTP transports take the second branch.
    if (transport == WireTransport::kStdio) {
      return client::with_request_credential(client::RequestAuth::local_process(), work);
    }
    return client::with_request_session_id(kMetaSession, work);
  }

  // Opens the gateway session that the HTTP calls belong to.
  void initialize_gateway_session() {
    // Recorded inside the same session scope that later calls use. Tests that look at session
    // evidence or usage events of HTTP calls have to do this before those calls.
    client::with_request_session_id(kMetaSession, [&] {
      record_http_initialize_session(
          *server.telemetry, {{"clientInfo", {{"name", "Cursor"}}}}, kMetaSession,
          HttpClientHeaders{"2", "harness_teaching_v4", types::Uuid::new_v4(),
                            types::ClientKind::Cursor});
    });
  }

  // Gives an empty string for a failed outcome, for no content and for a first item that is not
  // text, so a comparison fails with a message where a dereference would crash. Later content
  // items are not looked at.
  static std::string text_of(const tools::ToolOutcome& outcome) {
    if (!outcome || outcome->content.empty()) return {};
    const auto* text = std::get_if<types::ContentItem::Text>(&outcome->content[0].item);
    return text != nullptr ? text->text : std::string();
  }

  McpServer server;
  // Kept beside the registry's own reference so that tests can change the handler and read the
  // call count.
  std::shared_ptr<FakeTool> graph;
  std::shared_ptr<FakeTool> search;
  // Collects events in order of delivery over the whole test; nothing clears it between runs.
  std::vector<client::ComplianceEvent> events;
};

TEST_F(MetaToolsByTransport, BatchRefusalIsCountedUnderItsTransport) {
  const std::pair<WireTransport, const char*> roads[] = {{WireTransport::kStdio, "stdio"},
                                                         {WireTransport::kHttpJsonRpc, "http"},
                                                         {WireTransport::kHttpRest, "http"}};
  for (const auto& [transport, label] : roads) {
    // A new registry for each round starts the counter at zero. Both HTTP transports report the
    // label "http", so with a shared one the third round would read 2 where 1 is expected.
    auto metrics = std::make_shared<types::MetricsRegistry>();
    types::ScopedMetricsRegistry scope(metrics);
    // The refused tool comes last, behind a valid entry and a number that is no operation at all.
    // The refusal must win over both, so the whole list has to be looked through before anything
    // runs.
    const auto outcome =
        run("batch_operations", {{"operations", {{{"name", "graph"}}, 7, {{"name", "search"}}}}},
            transport);
    EXPECT_EQ(text_of(outcome),
              "[ERROR] 'search' requires a direct tool call (or execute_operation) so "
              "Quorvelantrix can enforce one exact whole-wire token budget; it is not eligible "
              "for batch_operations.")
        << label;
    const auto counted = metrics->snapshot("mcp_wire_tokenizer_batch_rejected_total",
                                           {{"transport", label}, {"operation", "search"}});
    ASSERT_TRUE(counted) << meta_road_name(transport);
    EXPECT_EQ(counted->value, 1) << meta_road_name(transport);
  }
  // Checked after all three rounds, so a single early run of graph on any transport would show.
  EXPECT_EQ(graph->calls, 0) << "no entry runs before the refusal";
}

TEST_F(MetaToolsByTransport, ExecuteOperationMeasuresInTheScopeOfItsRoad) {
  // Filled from inside the operation, because the wire context describes the call in progress and
  // has to be looked up while the handler is running.
  tools::WireContext seen;
  graph->handler = [&seen](json) -> tools::ToolOutcome {
    seen = tools::current_wire_context();
    return tools::testing::text_result("ok");
  };
  for (WireTransport transport :
       {WireTransport::kStdio, WireTransport::kHttpJsonRpc, WireTransport::kHttpRest}) {
    auto cell = std::make_shared<tools::WireDecisionCell>();
    const bool over_http = transport != WireTransport::kStdio;
    // Reset in each round, so that a handler that did not run cannot pass with the values of the
    // round before.
    seen = {};
    const auto outcome =
        run("execute_operation", {{"name", "graph"}}, transport, over_http ? cell : nullptr);
    ASSERT_TRUE(outcome) << meta_road_name(transport);
    EXPECT_EQ(seen.transport, transport) << meta_road_name(transport);
    if (over_http) {
      // Compares the pointers, not the contents: the operation must see the very cell handed in
      // with the outer call, so that a decision made inside is visible to the one who passed it.
      EXPECT_EQ(seen.decision, cell) << meta_road_name(transport);
    }
    if (transport != WireTransport::kHttpRest) {
      ASSERT_NE(seen.request_id, nullptr) << meta_road_name(transport);
      EXPECT_EQ(*seen.request_id, 7) << meta_road_name(transport);
    }
  }
}

TEST_F(MetaToolsByTransport, ToolSearchAnswersEachRoadInItsOwnForm) {
  // The blanks around the query are deliberate; both forms must answer with the trimmed "graph".
  const auto stdio = run("tool_search", {{"query", " graph "}}, WireTransport::kStdio);
  ASSERT_TRUE(stdio);
  // On stdio the text itself is the JSON document. It then serves as the reference for the HTTP
  // reply, so count and matches need no fixed numbers here.
  const json doc = json::parse(text_of(stdio));
  EXPECT_EQ(doc["query"], "graph");
  EXPECT_FALSE(stdio->structured_content);

  initialize_gateway_session();
  const auto http = run("tool_search", {{"query", " graph "}}, WireTransport::kHttpJsonRpc);
  ASSERT_TRUE(http);
  EXPECT_EQ(text_of(http),
            "Found " + doc["count"].dump() + " matching tools/operations for 'graph'.");
  // Over HTTP the text is just a sentence and the data moves to the structured content. The
  // optional has to be filled before the double dereference below.
  ASSERT_TRUE(http->structured_content);
  const json& structured = **http->structured_content;
  EXPECT_EQ(structured["query"], "graph");
  EXPECT_EQ(structured["count"], doc["count"]);
  EXPECT_EQ(structured["matches"], doc["matches"]);
  // Two searches have run by now, yet exactly one usage event is expected. The size is asserted
  // first because the next lines index the vector.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rule_key, "agentic_tool_search_used");
  EXPECT_EQ(events[0].metadata->get()["tool_name"], "tool_search");
}

TEST_F(MetaToolsByTransport, ParseWarningsAreLoggedUnderTheirRoad) {
  struct Case {
    const char* meta;
    json arguments;
    WireTransport transport;
    const char* line;
    const char* reply;
  };
  // A braced list becomes a JSON object only when all its elements are pairs starting with a
  // string. The inner list holds one object and no such pair, so "operations" is an array with a
  // single entry.
  const json batch = {{"operations", {{{"name", "entity"}}}}};
  const json execute = {{"name", "entity"}};
  // The caller sees this neutral sentence, and the raw parser error goes to the log. The prefix
  // depends on the meta tool: execute_operation gives "[ERROR] " and the batch gives "[ERROR]
  // entity failed: ", both followed by this text.
  const std::string warning =
      "Quorvelantrix completed with an internal parse warning. The "
      "session can continue.";
  // Log lines are matched by their beginning. The stdio rows stop at "error=" and so check the
  // wording up to there, while the HTTP rows also pin the error text.
  const Case cases[] = {
      {"execute_operation", execute, WireTransport::kHttpJsonRpc,
       "suppressed non-blocking ParserError in HTTP execute_operation response error=Tool error: "
       "non-blocking ParserError: unexpected token at line 3",
       "[ERROR] "},
      {"batch_operations", batch, WireTransport::kHttpRest,
       "suppressed non-blocking ParserError in HTTP batch response error=Tool error: "
       "non-blocking ParserError: unexpected token at line 3",
       "[ERROR] entity failed: "},
      {"execute_operation", execute, WireTransport::kStdio,
       "suppressed non-blocking ParserError in stdio execute_operation response error=",
       "[ERROR] "},
      {"batch_operations", batch, WireTransport::kStdio,
       "suppressed non-blocking ParserError in stdio batch response error=",
       "[ERROR] entity failed: "},
  };
  for (const Case& c : cases) {
    // Opened before the call and anew for each case, so a line logged by an earlier case cannot
    // satisfy this one.
    qx::testing::CapturedLog log;
    const auto outcome = run(c.meta, c.arguments, c.transport);
    ASSERT_TRUE(outcome) << c.meta;
    // The call itself succeeds and delivers a result marked as an error; the operation's failure
    // does not come back as a failed outcome.
    EXPECT_TRUE(outcome->is_error);
    EXPECT_EQ(text_of(outcome), c.reply + warning) << c.meta << " " << meta_road_name(c.transport);
    EXPECT_THAT(log.lines(), ::testing::Contains(::testing::StartsWith(c.line)))
        << c.meta << " " << meta_road_name(c.transport);
  }
}

TEST_F(MetaToolsByTransport, ExecutedCoreToolsGiveEvidenceOnlyOverHttp) {
  // Router mode puts the core tools in the operation table too.
  types::ClientConfig config;
  config.router_mode = true;
  // Replaces the fixture's registry with one that has only search and the meta tools. The search
  // tool is the same object, so its handler and call count carry over, and the telemetry state on
  // the server is kept.
  auto registry = std::make_shared<tools::ToolRegistry>(config);
  registry->register_tool("search", search);
  register_meta_tools(*registry);
  server.registry = registry;
  initialize_gateway_session();
  // Looks the evidence up again on each use, since it changes between the runs. It reads the first
  // session in the table, so a session must have been opened before it is called.
  const auto search_use = [&] {
    const auto& session = server.telemetry->tables.sessions.begin()->second;
    return session.first_uses[static_cast<std::size_t>(ToolUseKind::Search)];
  };
  ASSERT_TRUE(run("execute_operation", {{"name", "search"}}, WireTransport::kStdio));
  // Without this check the missing evidence on the next line could simply mean that search never
  // ran.
  ASSERT_EQ(search->calls, 1) << "search runs as an operation";
  EXPECT_FALSE(search_use()) << "stdio leaves evidence to the server core";

  // The gate arrives as an ordinary text result, not as an error, so success alone is not enough
  // to count as evidence of use.
  search->handler = [](json) -> tools::ToolOutcome {
    return tools::testing::text_result("[setup_required] run setup");
  };
  ASSERT_TRUE(run("execute_operation", {{"name", "search"}}, WireTransport::kHttpJsonRpc));
  EXPECT_FALSE(search_use()) << "a setup gate is no evidence";

  // Same tool, arguments and transport as the run before; only the reply text differs, so the
  // evidence that now appears must come from that text.
  search->handler = [](json) -> tools::ToolOutcome {
    return tools::testing::text_result("2 hits");
  };
  ASSERT_TRUE(run("execute_operation", {{"name", "search"}}, WireTransport::kHttpJsonRpc));
  EXPECT_TRUE(search_use());
  // The usage events still follow each run, the repeat raising its retry.
  std::vector<std::string> keys;
  for (const auto& e : events) keys.push_back(e.rule_key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"agentic_execute_operation_used",
                                      "agentic_execute_operation_used", "agentic_tool_retry"}));
}

// A gateway's meta tool call whose usage event goes to the fake service
// from its detached task.
class HttpUsageDelivery : public ::testing::Test {
 protected:
  // The runtime is made current before the client and the telemetry are built, since events leave
  // from a detached task and need it. runtime_ is already constructed here, because members are
  // initialised before the body runs.
  HttpUsageDelivery() : runtime_(2) {
    types::Runtime::set_current(&runtime_);
    sink = qx::testing::TelemetryEventSink::install(fake);
    types::ClientConfig config;
    config.base_url = fake.base_url();
    config.user_agent = "qx-test/1";
    // Differs from the key in as_caller, so the header that reaches the service tells which of the
    // two was used.
    config.api_key = "saved-key";
    config.default_workspace_id = std::string(kMetaWorkspace);
    config.tool_surface_profile = types::ToolSurfaceProfile::AdaptiveAgentic;
    auto registry = std::make_shared<tools::ToolRegistry>(config);
    register_meta_tools(*registry);
    auto client = std::make_shared<client::McpClient>(client::new_mcp_client(config).value());
    server = McpServer{registry, client, nullptr, new_agentic_telemetry(client, nullptr, {})};
  }
  ~HttpUsageDelivery() override {
    // Runs before any member is destroyed, giving tasks still under way up to five seconds while
    // the server and the fake service exist. The current pointer is cleared after that, as it
    // points at a member about to go away.
    runtime_.shutdown(types::Deadline::after(std::chrono::seconds(5)));
    types::Runtime::set_current(nullptr);
  }

  // Runs `work` as a gateway request of a caller with its own key.
  template <class F>
  static auto as_caller(F work) {
    // Nests two scopes, the request context with the caller's key outside and the session id
    // inside. Work that raises events has to run in both, or the key or the session would be
    // missing.
    client::RequestContext context;
    context.api_key_override = "caller-key";
    return client::with_request_context(
        context, [&] { return client::with_request_session_id(kMetaSession, work); });
  }

  static constexpr const char* kMetaWorkspace = "5d2c1f3e-8b4a-4c6d-9e7f-0a1b2c3d4e5f";
  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::TelemetryEventSink> sink;
  McpServer server;

 private:
  types::Runtime runtime_;
};

TEST_F(HttpUsageDelivery, ToolSearchEventReachesTheServiceWithTheCallersKey) {
  as_caller([&] {
    // No client headers are given, so the client's name is what identifies it; the harness id
    // expected in the event is that name in lower case.
    record_http_initialize_session(*server.telemetry, {{"clientInfo", {{"name", "Cursor"}}}},
                                   kMetaSession, std::nullopt);
    const json id = 3;
    // case_id is not part of the search itself. It is picked up by telemetry_request_context
    // before the arguments are moved, and must come out in the event's metadata.
    json arguments = {{"query", "graph"}, {"case_id", "case-1"}};
    ServerCall call(server, &id, telemetry_request_context(arguments), false,
                    WireTransport::kHttpJsonRpc);
    tools::ToolContext context{"tool_search", server.registry.get(), &call};
    const tools::ToolLookup found = server.registry->lookup("tool_search");
    // A failure here leaves only the lambda, not the test, so the wait below would then still run
    // and fail at its own limit.
    ASSERT_NE(found.meta, nullptr);
    EXPECT_TRUE(tools::run_tool_call(*found.meta->tool, std::move(arguments), context));
  });
  // The event is sent from a detached task and may arrive after the tool call has returned.
  // Reading the bodies without waiting would be a race, and at(0) needs at least one.
  ASSERT_TRUE(sink->wait_for(qx::testing::EventStream::compliance, 1, std::chrono::seconds(10)));
  const json body = sink->bodies(qx::testing::EventStream::compliance).at(0);
  EXPECT_EQ(body["rule_key"], "agentic_tool_search_used");
  EXPECT_EQ(body["harness_id"], "cursor");
  EXPECT_EQ(body["workspace_id"], kMetaWorkspace);
  EXPECT_EQ(body["metadata"]["tool_name"], "tool_search");
  EXPECT_EQ(body["metadata"]["case_id"], "case-1");
  const auto request = sink->requests(qx::testing::EventStream::compliance).at(0);
  // The request scope has ended by the time this is checked, and the sending task runs apart from
  // it, so the caller's key has to travel with the event; falling back to the configured one would
  // show "saved-key".
  EXPECT_EQ(request.header("X-API-Key"), "caller-key");
}

}  // namespace
}  // namespace qx::server
