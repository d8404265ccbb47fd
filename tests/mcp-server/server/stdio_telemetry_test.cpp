// Agentic telemetry of the stdio server: which of its roads raise which
// events, the delivery of one event to the service, and the whole road
// from a tools/call to a compliance event at the fake service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-client/calls/compliance.hpp"
#include "mcp-client/client.hpp"
#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/server/build.hpp"
#include "mcp-server/server/handler.hpp"
#include "mcp-server/server/operations.hpp"
#include "mcp-server/server/stdio.hpp"
#include "mcp-tools/fake_tool.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/captured_log.hpp"

namespace qx::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qx::testing::FakeService;
using qx::testing::RecordedRequest;
namespace replies = qx::testing::replies;
using qx::testing::CapturedLog;
using ::testing::HasSubstr;
using tools::testing::definition_of;
using tools::testing::FakeTool;

constexpr const char* kTelemetryWorkspace = "5d2c1f3e-8b4a-4c6d-9e7f-0a1b2c3d4e5f";
constexpr std::string_view kEventsPath = "/api/v1/analytics/compliance/events";

json request(const std::string& method, json params) {
  return {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
}

json call_params(const std::string& name, json arguments) {
  return {{"name", name}, {"arguments", std::move(arguments)}};
}

// Runs a request under the local process credential and returns the raw reply, or an empty string
// if there is none. call() parses the result as JSON, which an empty string would break, so it
// suits requests that are answered.
std::string handle_locally(const json& message, const McpServer& server) {
  return client::with_request_credential(client::RequestAuth::local_process(), [&] {
    return handle_request(message, server, false).value_or("");
  });
}

// Returns the concrete FakeTool so that the fixture can still replace a tool's handler, as it does
// for entity.
std::shared_ptr<FakeTool> read_only_tool(std::string name) {
  auto d = definition_of(std::move(name));
  d.read_only = true;
  return std::make_shared<FakeTool>(d);
}

// A server on the adaptive surface with a visible core tool, two hidden
// read-only operations (one failing) and events kept instead of sent.
class StdioTelemetryRoads : public ::testing::Test {
 protected:
  StdioTelemetryRoads() {
    types::ClientConfig config;
    config.toolset = types::Toolset::Full;
    config.consolidated = false;
    config.tool_surface_profile = types::ToolSurfaceProfile::AdaptiveAgentic;
    auto registry = std::make_shared<tools::ToolRegistry>(config);
    registry->register_tool("memory", read_only_tool("memory"));
    registry->register_tool("graph", read_only_tool("graph"));
    auto failing = read_only_tool("entity");
    // Fails on purpose, giving the batch and execute tests an operation that is found and run but
    // yields an error.
    failing->handler = [](json) -> tools::ToolOutcome {
      return err(types::ClientError(types::ClientError::Tool{"entity backend down"}));
    };
    registry->register_tool("entity", failing);
    register_meta_tools(*registry);

    auto state = new_agentic_telemetry(nullptr, nullptr, {}, "stdio-roads");
    // Replaces delivery with an append to events. It happens within the call, so tests can inspect
    // events right after call() without waiting. The lambda holds this, so the telemetry state
    // must not be used after the fixture is gone.
    state->deliver = [this](client::ComplianceEvent e) { events.push_back(std::move(e)); };
    server = McpServer{registry, nullptr, nullptr, state};
  }

  // The default names a recognised client, without which no events are raised. Tests call this
  // first for that reason.
  void initialize(json params = {{"clientInfo", {{"name", "claude-code"}}}}) {
    handle_locally(request("initialize", std::move(params)), server);
  }
  json call(const std::string& name, json arguments) {
    return json::parse(handle_locally(request("tools/call", call_params(name, arguments)), server));
  }
  // Keeps the order in which events were raised, so one comparison checks their number, kind and
  // order.
  std::vector<std::string> rule_keys() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.rule_key);
    return out;
  }
  // A wrong index throws through at() and fails the test instead of reading past the end.
  json metadata(std::size_t i) const { return events.at(i).metadata->get(); }

  McpServer server;
  std::vector<client::ComplianceEvent> events;
};

// An unknown tool is still reported, as a failed call. It is the second call in turn t-9 and is
// expected to carry retry_count 1, although it names a different tool from the first.
TEST_F(StdioTelemetryRoads, PlainToolCallsCarryTheTurn) {
  initialize();
  call("memory", {{"turn_id", "t-9"}});
  call("nope", {{"turn_id", "t-9"}});
  // Two copies of the same key. The assert also guards the indexing below.
  ASSERT_EQ(rule_keys(), std::vector<std::string>(2, "agentic_tool_call"));
  EXPECT_EQ(events[0].result, "pass");
  EXPECT_EQ(events[0].turn_id, "t-9");
  EXPECT_EQ(metadata(0)["tool_name"], "memory");
  EXPECT_EQ(events[1].result, "fail");
  EXPECT_EQ(metadata(1)["tool_name"], "nope");
  EXPECT_EQ(metadata(1)["retry_count"], 1);
}

TEST_F(StdioTelemetryRoads, ToolSearchRoad) {
  initialize();
  // A query of blanks is treated as missing.
  call("tool_search", {{"query", "   "}});
  EXPECT_TRUE(events.empty()) << "a missing query sends nothing";

  const json reply = call("tool_search", {{"query", "graph"}, {"selected_rank", 1}});
  // The tool's answer is JSON packed into a text item, so it is parsed a second time to compare
  // its count with the event.
  const json text = json::parse(reply["result"]["content"][0]["text"].get<std::string>());
  ASSERT_EQ(rule_keys(), std::vector<std::string>{"agentic_tool_search_used"});
  EXPECT_EQ(metadata(0)["candidate_count"], text["count"]);
  EXPECT_EQ(metadata(0)["result_count"], text["count"]);
  // tool_name holds the general kind of action here, and actual_tool the name that was called.
  EXPECT_EQ(metadata(0)["tool_name"], "search");
  EXPECT_EQ(metadata(0)["actual_tool"], "tool_search");
  EXPECT_EQ(metadata(0)["selected_rank"], 1);
  // The reported profile text differs from the name of the configured enum value, AdaptiveAgentic.
  EXPECT_EQ(metadata(0)["tool_surface_profile"], "adaptive_openai_surface");

  // Repeating the query adds two events: another use, then a retry. Leaving out selected_rank does
  // not stop it from counting as a repeat.
  call("tool_search", {{"query", "graph"}});
  EXPECT_EQ(rule_keys(),
            (std::vector<std::string>{"agentic_tool_search_used", "agentic_tool_search_used",
                                      "agentic_tool_retry"}));
}

// Calling a hidden tool by name gets an explanatory reply and one blocked event, with no plain
// tool-call event beside it. The case_id is taken from the call's arguments.
TEST_F(StdioTelemetryRoads, HiddenDirectCallRoad) {
  initialize();
  const json reply = call("graph", {{"case_id", "c-7"}});
  EXPECT_THAT(reply["result"]["content"][0]["text"].get<std::string>(),
              HasSubstr("is hidden on the adaptive surface"));
  ASSERT_EQ(rule_keys(), std::vector<std::string>{"agentic_hidden_direct_call_blocked"});
  EXPECT_EQ(metadata(0)["hidden_tool_requested"], "graph");
  EXPECT_EQ(metadata(0)["case_id"], "c-7");
}

TEST_F(StdioTelemetryRoads, BatchRoad) {
  initialize();
  // No list, an empty list, a list with an operation that is not allowed, and a name that is not
  // text. In the third, graph is valid by itself, so one bad entry refuses the whole batch.
  for (const json& refused : {json::object(), json{{"operations", json::array()}},
                              json{{"operations", {{{"name", "graph"}}, {{"name", "context"}}}}},
                              json{{"operations", {{{"name", 5}}}}}}) {
    call("batch_operations", refused);
  }
  EXPECT_TRUE(events.empty()) << "refused batches send nothing";

  // The batch stops at the first failure: graph succeeds, entity fails, and the second graph is
  // not run. Hence batch_count 2 for those tried, result_count 1 for those that succeeded, and two
  // operation names.
  const json reply =
      call("batch_operations",
           {{"operations", {{{"name", "graph"}}, {{"name", "entity"}}, {{"name", "graph"}}}}});
  EXPECT_THAT(reply["result"]["content"][0]["text"].get<std::string>(), HasSubstr("entity failed"));
  ASSERT_EQ(rule_keys(), std::vector<std::string>{"agentic_batch_operations_used"});
  EXPECT_EQ(metadata(0)["batch_count"], 2);
  EXPECT_EQ(metadata(0)["result_count"], 1);
  EXPECT_EQ(metadata(0)["operation_names"], json::array({"graph", "entity"}));

  // Clearing makes index 0 below refer to the next batch.
  events.clear();
  // With no failure both operations run, giving 2 and 2. Naming graph twice in this batch, after
  // the earlier one, also brings a retry event.
  call("batch_operations", {{"operations", {{{"name", "graph"}}, {{"name", "graph"}}}}});
  ASSERT_EQ(rule_keys(),
            (std::vector<std::string>{"agentic_batch_operations_used", "agentic_tool_retry"}));
  EXPECT_EQ(metadata(0)["batch_count"], 2);
  EXPECT_EQ(metadata(0)["result_count"], 2);
}

TEST_F(StdioTelemetryRoads, ExecuteOperationRoad) {
  initialize();
  // A name that is not text counts as missing.
  call("execute_operation", {{"name", 5}});
  EXPECT_TRUE(events.empty()) << "a missing name sends nothing";

  call("execute_operation", {{"name", "graph"}, {"arguments", {{"query", "x"}}}});
  call("execute_operation", {{"name", "entity"}});
  ASSERT_EQ(rule_keys(), std::vector<std::string>(2, "agentic_execute_operation_used"));
  EXPECT_EQ(metadata(0)["operation_name"], "graph");
  EXPECT_EQ(metadata(0)["result_count"], 1);
  // The event passes even though entity failed: it reports that the operation was used, and the
  // failure shows in a result_count of 0.
  EXPECT_EQ(events[1].result, "pass");
  EXPECT_EQ(metadata(1)["result_count"], 0);
}

// An initialize without clientInfo leaves the client unknown, and the plain, search and hidden
// roads then stay silent.
TEST_F(StdioTelemetryRoads, UnnamedClientsRaiseNothing) {
  initialize(json::object());
  call("memory", json::object());
  call("tool_search", {{"query", "graph"}});
  call("graph", json::object());
  EXPECT_TRUE(events.empty());
}

// Exercises deliver_compliance_event with a real client against the fake service, so that the
// posted body and the log lines can be checked.
class ComplianceDelivery : public ::testing::Test {
 protected:
  ComplianceDelivery() { fake.route("POST", std::string(kEventsPath), replies::json("{}")); }

  client::McpClient make_client(std::optional<std::string> workspace) {
    types::ClientConfig config;
    config.base_url = fake.base_url();
    config.user_agent = "qx-test/1";
    config.api_key = "test-key";
    config.default_workspace_id = std::move(workspace);
    client::McpClientOptions options;
    // Replaces the client's waits with nothing, so a test that meets a service error does not
    // spend time on pauses.
    options.sleeper = [](std::chrono::milliseconds) {};
    return client::new_mcp_client(std::move(config), std::move(options)).value();
  }

  // A complete event except for its workspace, which is left for the client's configuration to
  // fill. Tests spoil or set one field at a time.
  static client::ComplianceEvent event() {
    TurnRecord record;
    record.turn_id = "t-1";
    record.model_id = "m";
    record.client_kind = types::ClientKind::Codex;
    return build_agentic_compliance_event(record, "agentic_tool_call", "pass", 1, json::object());
  }

  std::vector<RecordedRequest> posted() const {
    std::vector<RecordedRequest> out;
    for (auto& r : fake.requests()) {
      // Filters by method and path, so unrelated traffic does not change the counts.
      if (r.method == "POST" && r.path == kEventsPath) out.push_back(r);
    }
    return out;
  }

  FakeService fake;
};

TEST_F(ComplianceDelivery, ConfiguredWorkspaceFillsTheEvent) {
  deliver_compliance_event(make_client(kTelemetryWorkspace), event());
  ASSERT_EQ(posted().size(), 1u);
  const json body = json::parse(posted()[0].body);
  EXPECT_EQ(body["workspace_id"], kTelemetryWorkspace);
  // An unknown project is left out of the body, not sent as null.
  EXPECT_FALSE(body.contains("project_id"));
  EXPECT_EQ(body["harness_id"], "codex");
}

// Each row breaks one requirement and expects its own message. Blank covers an empty string,
// spaces and a tab alike.
TEST_F(ComplianceDelivery, InvalidEventsAreSkippedWithOneDebugLine) {
  struct Case {
    const char* label;
    std::optional<std::string> workspace;
    std::function<void(client::ComplianceEvent&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"no workspace anywhere", std::nullopt, [](auto&) {},
       "workspace_id required for compliance event"},
      {"blank model", kTelemetryWorkspace, [](auto& e) { e.model_id = "   "; },
       "model_id required for compliance event"},
      {"blank harness", kTelemetryWorkspace, [](auto& e) { e.harness_id = ""; },
       "harness_id required for compliance event"},
      {"blank rule key", kTelemetryWorkspace, [](auto& e) { e.rule_key = "\t"; },
       "rule_key required for compliance event"},
  };
  for (const auto& c : cases) {
    auto e = event();
    c.change(e);
    // Opened after the event is built, so the capture holds what delivery logs. Comparing the full
    // list proves there is exactly one line.
    CapturedLog log;
    deliver_compliance_event(make_client(c.workspace), e);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{std::string("agentic telemetry emit skipped: ") + c.message})
        << c.label;
  }
  // Checked once after the loop: none of the rows may have reached the service.
  EXPECT_TRUE(posted().empty());
}

TEST_F(ComplianceDelivery, NonFiniteConfidenceIsSentAsNull) {
  auto e = event();
  // JSON has no NaN, and nlohmann/json writes it as null. The key has to stay in the body.
  e.confidence = std::nanf("");
  deliver_compliance_event(make_client(kTelemetryWorkspace), e);
  ASSERT_EQ(posted().size(), 1u);
  const json body = json::parse(posted()[0].body);
  // Needed before the lookup, since operator[] on a const json object must not be given a missing
  // key.
  ASSERT_TRUE(body.contains("confidence"));
  EXPECT_TRUE(body["confidence"].is_null());
}

TEST_F(ComplianceDelivery, ServiceErrorIsLoggedAndDropped) {
  // Takes the place of the accepting route set by the constructor.
  fake.route("POST", std::string(kEventsPath), replies::error(500, "boom"));
  CapturedLog log;
  deliver_compliance_event(make_client(kTelemetryWorkspace), event());
  const auto lines = log.lines();
  // Counts matching lines instead of comparing the whole log, so other lines are tolerated, but
  // the failure must be reported once with its status.
  const auto skipped = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("agentic telemetry emit skipped: ") && l.find("500") != std::string::npos;
  });
  EXPECT_EQ(skipped, 1);
}

// The stdio server as run_stdio_server builds it, with its client pointed
// at the fake service: a tools/call carrying a turn id ends as a compliance
// event, delivered in the background.
TEST(StdioTelemetryEndToEnd, ToolCallBecomesAComplianceEvent) {
  FakeService fake;
  fake.route("POST", std::string(kEventsPath),
             replies::json(R"({"status":"recorded","id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"));
  types::ClientConfig config;
  config.base_url = fake.base_url();
  config.user_agent = "qx-test/1";
  config.api_key = "test-key";
  config.default_workspace_id = kTelemetryWorkspace;
  client::McpClientOptions options;
  options.sleeper = [](std::chrono::milliseconds) {};
  auto api = std::make_shared<client::McpClient>(
      client::new_mcp_client(config, std::move(options)).value());

  types::Runtime runtime(2);
  // Remembered so that this test can put the process-wide runtime back when it is done.
  types::Runtime* previous = types::Runtime::current();
  // Set before the server and its telemetry are built, because the background delivery needs a
  // current runtime.
  types::Runtime::set_current(&runtime);
  McpServer server = build_mcp_server(config, api, nullptr);
  server.telemetry = new_stdio_telemetry(server);
  ASSERT_NE(server.telemetry, nullptr);

  // Comes before the tool call because the event takes its harness from the client named here.
  handle_locally(request("initialize", {{"protocolVersion", "2024-11-05"},
                                        {"clientInfo", {{"name", "claude-code"}}}}),
                 server);
  // The turn id is padded with blanks on purpose: " t-42 " must arrive as "t-42".
  const json reply = json::parse(
      handle_locally(request("tools/call", call_params("help", {{"turn_id", " t-42 "}})), server));

  std::optional<RecordedRequest> delivered;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Scans the requests received so far, then waits up to 100 ms for one more. Other requests may
  // arrive first, so a new arrival just triggers another scan, and the loop ends on a match or
  // after ten seconds.
  while (!delivered && std::chrono::steady_clock::now() < deadline) {
    for (auto& r : fake.requests()) {
      if (r.method == "POST" && r.path == kEventsPath) delivered = r;
    }
    if (!delivered) fake.wait_for_requests(fake.request_count() + 1, 100ms);
  }
  // Restored before the assert, which would return from the test and leave the current pointer
  // aimed at a destroyed runtime.
  types::Runtime::set_current(previous);
  ASSERT_TRUE(delivered.has_value()) << "no compliance event within 10 s";

  const json body = json::parse(delivered->body);
  EXPECT_EQ(body["rule_key"], "agentic_tool_call");
  // Follows whatever the help tool answered, so the test checks that event and reply agree, not
  // that help succeeds.
  EXPECT_EQ(body["result"], reply["result"]["isError"].get<bool>() ? "fail" : "pass");
  EXPECT_EQ(body["turn_id"], "t-42");
  EXPECT_EQ(body["workspace_id"], kTelemetryWorkspace);
  EXPECT_EQ(body["harness_id"], "claude");
  // Nothing in the requests names a model, so the placeholder is expected.
  EXPECT_EQ(body["model_id"], "unknown");
  EXPECT_EQ(body["severity"], 1);
  const json& metadata = body["metadata"];
  EXPECT_EQ(metadata["tool_name"], "help");
  EXPECT_EQ(metadata["retry_count"], 0);
  EXPECT_EQ(metadata["tool_yield_count"], 1);
  EXPECT_EQ(metadata["runtime_id"], "quorvelantrix-mcp");
  EXPECT_TRUE(metadata["latency_ms"].is_number_unsigned());
  // Together with the five keys checked above, this catches any extra field slipping into the
  // metadata.
  EXPECT_EQ(metadata.size(), 5u) << metadata.dump();
  EXPECT_EQ(delivered->header("X-API-Key"), "test-key");
}

}  // namespace
}  // namespace qx::server
