/*
 * Checks how an HTTP initialize becomes the identity of a session, how tool use in that session
 * becomes a readiness record, and, with the ToolUseDelivery fixture, how that record reaches the
 * fake service. Most tests build a state, call init_session to record an initialize under
 * kInitSession, then note a use or report a tool result inside a request scope with the same id.
 * That order is needed: without an initialize that names a known client, a use yields no evidence.
 * The session table in the state links the steps and holds one first-use time per kind.
 */
#include "mcp-server/http_initialize.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "fake-service/telemetry_routes.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/readiness/readiness_body.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/state_home.hpp"
#include "mcp-tools/fake_tool.hpp"
#include "mcp-types/protocol/protocol.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::server {
namespace {

using namespace std::chrono_literals;
using client::ReadinessSource;
using client::ReadinessStage;
using client::ReadinessStatus;
using nlohmann::json;
using qx::testing::EventStream;
using types::ClientKind;
using types::Uuid;

constexpr const char* kInitSession = "http-session-1";
const Uuid kInitInstallation = *Uuid::parse("7b0c1d2e-3f40-4a5b-8c6d-7e8f9a0b1c2d");
const Uuid kInitWorkspace = *Uuid::parse("5d2c1f3e-8b4a-4c6d-9e7f-0a1b2c3d4e5f");
const Uuid kInitProject = *Uuid::parse("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d");

// The client name has to agree with the ClientKind in init_cursor_headers;
// NothingWithoutAnIdentifiedSession shows that another name, or none, leaves the session without
// evidence.
const json kInitCursorParams = {{"protocolVersion", "2024-11-05"},
                                {"clientInfo", {{"name", "Cursor"}, {"version", "1.0"}}}};

// The first two values come back in the records: "2" as managed_config_version, on the
// ProtocolRequest record alone, and the second string as teaching_version on each record. The
// installation is a parameter so that a delivery test can pass a nil one.
HttpClientHeaders init_cursor_headers(Uuid installation = kInitInstallation) {
  return HttpClientHeaders{"2", "harness_teaching_v4", installation, ClientKind::Cursor};
}

// Runs `work` as a request of the gateway that carries only a session id.
template <class F>
auto in_init_session(F work, std::string session = kInitSession) {
  // The result of `work` is passed back, which is how init_use gets its evidence out of the
  // request scope.
  return client::with_request_session_id(std::move(session), work);
}

// A gateway's telemetry state whose wall clock moves one second per reading.
std::shared_ptr<AgenticTelemetry> init_gateway_state() {
  // With no client in the first argument, this state serves the tests that look at returned
  // evidence and the session table; ToolUseDelivery passes a client instead.
  auto state = new_agentic_telemetry(nullptr, nullptr, {});
  // The counter is shared with the closure, so it outlives this function and copies of the closure
  // advance the same clock. The first reading gives 1'800'000'000 and the next 1'800'000'001, so
  // two equal times must come from a stored value, not from two readings.
  auto seconds = std::make_shared<std::int64_t>(1'800'000'000);
  state->wall_now = [seconds] { return types::Timestamp{(*seconds)++, 0}; };
  return state;
}

// Passes the session key explicitly as well as through the request scope. Null `headers` stand for
// a client that sent no identity headers.
void init_session(AgenticTelemetry& state, const json& params,
                  const std::optional<HttpClientHeaders>& headers) {
  in_init_session([&] { record_http_initialize_session(state, params, kInitSession, headers); });
}

// The session argument is nullopt, so the session can only come from the surrounding request
// scope. The same call outside a scope gives nothing.
std::optional<ToolUseEvidence> init_use(AgenticTelemetry& state, ToolUseKind kind) {
  return in_init_session([&] { return note_tool_use(state, std::nullopt, kind); });
}

TEST(HttpInitialize, AnswersOnTheClassicProtocol) {
  types::ClientConfig config;
  McpServer server{std::make_shared<tools::ToolRegistry>(config), nullptr, nullptr};
  const json result = handle_http_initialize(server);
  EXPECT_EQ(result["protocolVersion"], "2024-11-05");
  EXPECT_EQ(result["serverInfo"]["name"], types::kServerName);
}

// All four kinds are used in one session after a single initialize, so this also shows that a use
// of one kind does not block the evidence of another.
TEST(ToolUseEvidence, EachKindBecomesItsReadinessRecord) {
  struct Case {
    ToolUseKind kind;
    ReadinessStage stage;
    ReadinessStatus status;
    ReadinessSource source;
    // Filled for ProtocolRequest only; the other kinds must leave the field empty although the
    // headers carried a version.
    std::optional<std::string> managed_config_version;
  };
  const Case cases[] = {
      {ToolUseKind::ProtocolRequest, ReadinessStage::Connected, ReadinessStatus::Verified,
       ReadinessSource::McpProtocolRequest, "2"},
      {ToolUseKind::Init, ReadinessStage::Grounded, ReadinessStatus::Verified,
       ReadinessSource::InitTool, std::nullopt},
      {ToolUseKind::Context, ReadinessStage::Grounded, ReadinessStatus::Verified,
       ReadinessSource::ContextTool, std::nullopt},
      {ToolUseKind::Search, ReadinessStage::Practicing, ReadinessStatus::Inferred,
       ReadinessSource::RuntimeBehavior, std::nullopt},
  };
  auto state = init_gateway_state();
  init_session(*state, kInitCursorParams, init_cursor_headers());
  for (const Case& c : cases) {
    const auto got = init_use(*state, c.kind);
    // The number names the failing row in the messages below.
    const int kind = static_cast<int>(c.kind);
    // Stops the test here, because the checks below dereference the optional.
    ASSERT_TRUE(got) << kind;
    EXPECT_EQ(got->installation_id, kInitInstallation) << kind;
    EXPECT_EQ(got->evidence.harness_id, ClientKind::Cursor) << kind;
    EXPECT_EQ(got->evidence.stage, c.stage) << kind;
    EXPECT_EQ(got->evidence.status, c.status) << kind;
    EXPECT_EQ(got->evidence.source, c.source) << kind;
    EXPECT_EQ(got->evidence.teaching_version, "harness_teaching_v4") << kind;
    EXPECT_EQ(got->evidence.managed_config_version, c.managed_config_version) << kind;
    EXPECT_FALSE(got->evidence.rules_hash) << kind;
  }
}

// Repeating Context returns the time of its first use, while Search gets a time of its own. A new
// initialize under the same session id starts over, so Context is then given a later time.
TEST(ToolUseEvidence, FirstUseTimeHoldsUntilTheNextInitialize) {
  auto state = init_gateway_state();
  init_session(*state, kInitCursorParams, init_cursor_headers());
  const auto first = init_use(*state, ToolUseKind::Context);
  const auto again = init_use(*state, ToolUseKind::Context);
  const auto search = init_use(*state, ToolUseKind::Search);
  ASSERT_TRUE(first && again && search);
  EXPECT_EQ(again->evidence.observed_at, first->evidence.observed_at);
  EXPECT_NE(search->evidence.observed_at, first->evidence.observed_at);

  init_session(*state, kInitCursorParams, init_cursor_headers());
  const auto renewed = init_use(*state, ToolUseKind::Context);
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed->evidence.observed_at, first->evidence.observed_at);
  // Both initializes used kInitSession, so the first entry is the session under test. Only Context
  // was used after the second one, so a filled Search slot would be left over from before it.
  const auto& session = state->tables.sessions.begin()->second;
  EXPECT_FALSE(session.first_uses[static_cast<std::size_t>(ToolUseKind::Search)]);
}

// Evidence needs an initialize whose params and headers name the same client, and a use made
// within that session. The table breaks the first condition, the checks after it the second.
TEST(ToolUseEvidence, NothingWithoutAnIdentifiedSession) {
  struct Case {
    const char* label;
    std::optional<json> params;  // none: no initialize
    std::optional<HttpClientHeaders> headers;
  };
  const Case cases[] = {
      {"no initialize seen", std::nullopt, init_cursor_headers()},
      {"known client without identity headers", kInitCursorParams, std::nullopt},
      {"params name another client than the headers",
       json{{"clientInfo", {{"name", "claude-code"}}}}, init_cursor_headers()},
      {"params name no client", json{{"protocolVersion", "2024-11-05"}}, init_cursor_headers()},
  };
  for (const Case& c : cases) {
    // A new state for each row keeps a session recorded by one case from answering for the next.
    auto state = init_gateway_state();
    // The first row skips this call, so its headers go unused.
    if (c.params) init_session(*state, *c.params, c.headers);
    EXPECT_FALSE(init_use(*state, ToolUseKind::Context)) << c.label;
  }

  // This session is fully identified, so the two refusals below can only come from the missing or
  // different session id of the request.
  auto state = init_gateway_state();
  init_session(*state, kInitCursorParams, init_cursor_headers());
  EXPECT_FALSE(note_tool_use(*state, std::nullopt, ToolUseKind::Search)) << "outside a request";
  EXPECT_FALSE(in_init_session(
      [&] { return note_tool_use(*state, std::nullopt, ToolUseKind::Search); }, "another-session"))
      << "another session";
}

// Params and headers are both good here; the missing session key alone keeps the table empty.
TEST(ToolUseEvidence, InitializeWithoutAKeyRecordsNothing) {
  auto state = init_gateway_state();
  record_http_initialize_session(*state, kInitCursorParams, std::nullopt, init_cursor_headers());
  EXPECT_TRUE(state->tables.sessions.empty());
}

// Search counts with or without a binding, while init and context count only when bound. Names are
// matched by exact case, so "Search" has no kind even when bound.
TEST(CoreToolSuccess, KindByNameAndBinding) {
  struct Case {
    const char* name;
    bool bound;
    std::optional<ToolUseKind> kind;
  };
  const Case cases[] = {
      {"search", false, ToolUseKind::Search},  {"search", true, ToolUseKind::Search},
      {"init", true, ToolUseKind::Init},       {"init", false, std::nullopt},
      {"context", true, ToolUseKind::Context}, {"context", false, std::nullopt},
      {"Search", true, std::nullopt},          {"memory", true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core_tool_use_kind(c.name, c.bound), c.kind) << c.name << " bound=" << c.bound;
  }
}

// A result counts when it is no error, its text does not carry the setup marker, and the tool has
// a kind under the session's binding. The `true` passed to text_result in the second row makes the
// result an error.
TEST(CoreToolSuccess, OnlyCleanResultsCount) {
  using tools::testing::text_result;
  struct Case {
    const char* label;
    const char* name;
    types::ToolResult result;
    bool recorded;
  };
  const Case cases[] = {
      {"search succeeded", "search", text_result("3 hits"), true},
      {"search failed", "search", text_result("3 hits", true), false},
      {"setup gate in the text", "search", text_result("[SETUP_REQUIRED] run setup"), false},
      // No session manager: the session is bound to no workspace.
      {"context without a workspace", "context", text_result("pack"), false},
      {"a tool without a kind", "memory", text_result("ok"), false},
  };
  for (const Case& c : cases) {
    auto state = init_gateway_state();
    init_session(*state, kInitCursorParams, init_cursor_headers());
    in_init_session([&] { record_core_tool_success(*state, c.name, c.result); });
    const auto& first_uses = state->tables.sessions.begin()->second.first_uses;
    // Looks at the slots of every kind, so a use recorded under the wrong kind also fails the rows
    // that expect none.
    const bool any = std::any_of(first_uses.begin(), first_uses.end(),
                                 [](const auto& t) { return t.has_value(); });
    EXPECT_EQ(any, c.recorded) << c.label;
  }
}

// The gateway's state with a client of the fake service, on a runtime that
// the detached deliveries run on.
class ToolUseDelivery : public qx::testing::StateHome {
 protected:
  // The runtime is made current before any evidence is recorded. The delivered ids live outside
  // the fixture, so they are cleared here and again in the destructor to keep one test's ids from
  // reaching the next.
  ToolUseDelivery() : runtime_(2) {
    types::Runtime::set_current(&runtime_);
    client::readiness_delivered_ids().clear();
    types::ClientConfig config;
    config.base_url = fake.base_url();
    config.user_agent = "qx-test/1";
    config.api_key = "test-key";
    state = new_agentic_telemetry(
        std::make_shared<client::McpClient>(client::new_mcp_client(config).value()), nullptr, {});
    sink = qx::testing::TelemetryEventSink::install(fake);
  }
  // Deliveries are finished first, while the runtime is still current and the fake service and
  // sink still exist.
  ~ToolUseDelivery() override {
    finish();
    types::Runtime::set_current(nullptr);
    client::readiness_delivered_ids().clear();
  }
  // Waits for every delivery that was started.
  void finish() { runtime_.shutdown(types::Deadline::after(std::chrono::seconds(5))); }

  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::TelemetryEventSink> sink;
  std::shared_ptr<AgenticTelemetry> state;

 private:
  // Declared last, so it is destroyed before the state, sink and service that running deliveries
  // use.
  types::Runtime runtime_;
};

TEST_F(ToolUseDelivery, EvidenceReachesTheServiceWithTheRequestsBinding) {
  set_env("QUORVELANTRIX_HARNESS_READINESS_REMOTE_ENABLED", "1");
  init_session(*state, kInitCursorParams, init_cursor_headers());
  in_init_session([&] {
    // The workspace and project are given for this use only. The search below has no binding, so
    // its body must lack workspace_id.
    record_tool_use_evidence(*state, kInitSession, ToolUseKind::ProtocolRequest, kInitWorkspace,
                             kInitProject);
    record_core_tool_success(*state, "search", tools::testing::text_result("hits"));
  });
  // Deliveries are detached from the request, so the test has to wait for both bodies before
  // reading them.
  ASSERT_TRUE(sink->wait_for(EventStream::readiness, 2, 10s));
  std::vector<json> bodies = sink->bodies(EventStream::readiness);
  // The two deliveries may arrive in either order; sorting by stage puts "connected" at index 0
  // and "practicing" at index 1.
  std::sort(bodies.begin(), bodies.end(), [](const json& a, const json& b) {
    return a.value("stage", "") < b.value("stage", "");
  });
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["stage"], "connected");
  EXPECT_EQ(bodies[0]["source"], "mcp_protocol_request");
  EXPECT_EQ(bodies[0]["workspace_id"], kInitWorkspace.to_string());
  EXPECT_EQ(bodies[0]["project_id"], kInitProject.to_string());
  EXPECT_EQ(bodies[0]["managed_config_version"], "2");
  EXPECT_EQ(bodies[1]["stage"], "practicing");
  EXPECT_EQ(bodies[1]["status"], "inferred");
  EXPECT_FALSE(bodies[1].contains("workspace_id"));
  for (const json& body : bodies) {
    EXPECT_EQ(body["harness_id"], "cursor");
    EXPECT_EQ(body["installation_id"], kInitInstallation.to_string());
    EXPECT_EQ(body["teaching_version"], "harness_teaching_v4");
  }
  const auto requests = sink->requests(EventStream::readiness);
  EXPECT_EQ(requests[0].header("X-API-Key"), "test-key");
}

// The first record has a valid installation but no switch set; the second has the switch set but a
// nil installation. Each half thus tests one reason for silence.
TEST_F(ToolUseDelivery, NothingIsSentWhenRemoteDeliveryIsOffOrTheInstallationIsNil) {
  init_session(*state, kInitCursorParams, init_cursor_headers());
  in_init_session([&] {
    record_tool_use_evidence(*state, kInitSession, ToolUseKind::ProtocolRequest, kInitWorkspace,
                             kInitProject);
  });
  set_env("QUORVELANTRIX_HARNESS_READINESS_REMOTE_ENABLED", "1");
  // Initializing the same session again replaces its installation with the nil one.
  init_session(*state, kInitCursorParams, init_cursor_headers(Uuid{}));
  in_init_session([&] {
    record_tool_use_evidence(*state, kInitSession, ToolUseKind::ProtocolRequest, kInitWorkspace,
                             kInitProject);
  });
  // Without this wait, the empty check could pass while a delivery was still on its way.
  finish();
  EXPECT_TRUE(sink->requests(EventStream::readiness).empty());
  // The evidence was still kept: the session's first use is recorded.
  EXPECT_TRUE(state->tables.sessions.begin()->second.first_uses[0]);
}

}  // namespace
}  // namespace qx::server
