/*
 * Checks how an MCP server turns an initialize request and the tool calls after it into
 * harness-readiness evidence. Evidence lands in a ledger file in the test's state home, and with
 * remote delivery switched on it is also posted to a fake HTTP service. The usual path is manage()
 * to name the installation and harness in the environment, then initialize() or
 * record_runtime_evidence(), then ledger() to read back what was written. A missing ledger file
 * stands for nothing recorded, so loops delete it between cases. The runtime and the set of
 * delivered ids are process-wide, and the fixture sets and resets them around each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/harness_identity.hpp"
#include "mcp-client/readiness/harness_readiness.hpp"
#include "mcp-client/readiness/readiness_body.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/state_home.hpp"
#include "mcp-server/runtime_evidence.hpp"
#include "mcp-server/server/connection_evidence.hpp"
#include "mcp-server/server/handler.hpp"
#include "mcp-server/server/stdio.hpp"
#include "mcp-server/telemetry_context.hpp"
#include "mcp-tools/fake_tool.hpp"
#include "mcp-tools/registry.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using client::ClientKind;
using client::ReadinessSource;
using client::ReadinessStage;
using nlohmann::json;
using types::Uuid;

// The kind comes from the request's params, and the environment can veto it but not supply it.
// With clientInfo "claude-code" and env Cursor the answer is nullopt, and so it is with empty
// params and env Cursor.
TEST(InitializeHarness, EveryNameGivenMustAgree) {
  struct Case {
    const char* name;
    json params;
    std::optional<ClientKind> env;
    // Expected kind; nullopt when the names disagree, are unusable or are absent.
    std::optional<ClientKind> harness;
  };
  const std::optional<ClientKind> unset;
  const std::optional<ClientKind> cursor = ClientKind::Cursor;
  const Case cases[] = {
      {"client info name", {{"clientInfo", {{"name", "claude-code"}}}}, unset, ClientKind::Claude},
      {"snake-case info with version",
       {{"client_info", {{"name", "Cursor/0.48"}}}},
       unset,
       ClientKind::Cursor},
      {"client_name and info agree",
       {{"client_name", "cursor"}, {"clientInfo", {{"name", "Cursor 1.2"}}}},
       cursor,
       ClientKind::Cursor},
      {"client_name and info differ",
       {{"client_name", "cursor"}, {"clientInfo", {{"name", "claude-code"}}}},
       unset,
       std::nullopt},
      {"environment names another",
       {{"clientInfo", {{"name", "claude-code"}}}},
       cursor,
       std::nullopt},
      {"client_name that is not text",
       {{"client_name", 7}, {"clientInfo", {{"name", "cursor"}}}},
       unset,
       std::nullopt},
      {"unrecognised name", {{"clientInfo", {{"name", "some-editor"}}}}, unset, std::nullopt},
      {"no name at all", json::object(), cursor, std::nullopt},
      {"name that is not text", {{"clientInfo", {{"name", 7}}}}, unset, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_kind_from_params(c.params, c.env), c.harness) << c.name;
  }
}

// Fixture with a server whose client talks to the fake service, and a current runtime for
// background deliveries.
class ReadinessServer : public qx::testing::StateHome {
 protected:
  ReadinessServer() : runtime_(2) {
    types::Runtime::set_current(&runtime_);
    // The set outlives a test, so ids left by an earlier one could make a delivery here look
    // already done. The destructor clears it again for the tests that follow.
    client::readiness_delivered_ids().clear();
    types::ClientConfig config;
    config.base_url = fake.base_url();
    config.user_agent = "qx-test/1";
    config.api_key = "test-key";
    server.registry = std::make_shared<tools::ToolRegistry>(config);
    server.client = std::make_shared<client::McpClient>(client::new_mcp_client(config).value());
    // Answers readiness deliveries with an accepting reply. Tests that leave remote delivery off
    // do not depend on it.
    fake.route("POST", "/api/v1/harness-readiness/events",
               qx::testing::replies::readiness_ingested());
  }
  ~ReadinessServer() override {
    // Shutdown comes before the runtime stops being current and before the members are destroyed,
    // so background work gets up to five seconds to end while the server and fake service still
    // exist.
    runtime_.shutdown(types::Deadline::after(std::chrono::seconds(5)));
    types::Runtime::set_current(nullptr);
    client::readiness_delivered_ids().clear();
  }

  // The stored installation, named by the managed-runtime variables.
  Uuid manage(const char* harness) {
    // The id is the one stored in the state home, not an invented one, so the environment and the
    // ledger agree on the installation.
    const Uuid id = client::load_or_create_installation_id().value();
    set_env("QUORVELANTRIX_INSTALLATION_ID", id.to_string());
    set_env("QUORVELANTRIX_CLIENT", harness);
    return id;
  }

  // Hands the message straight to the handler, with no stdio loop between. A missing reply marks
  // the test as failed, and the "{}" fallback then keeps the parse from throwing.
  json initialize(const json& params) {
    const json message = {
        {"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", params}};
    auto reply = handle_request(message, server, false);
    EXPECT_TRUE(reply);
    return json::parse(reply.value_or("{}"));
  }

  // Separates two empty outcomes: a failed read fails the test, while a good read that finds no
  // state just returns nullopt for the caller to judge.
  std::optional<client::HarnessReadinessLedger> ledger() {
    auto loaded = client::read_harness_readiness_state(client::harness_readiness_path());
    EXPECT_TRUE(loaded) << loaded.error().message;
    if (!loaded || !*loaded) return std::nullopt;
    return (*loaded)->ledger;
  }

  qx::testing::FakeService fake;
  McpServer server;

 private:
  // Declared after fake and server, so it is destroyed before them.
  types::Runtime runtime_;
};

const json kCursorParams = {{"protocolVersion", "2024-11-05"},
                            {"clientInfo", {{"name", "Cursor"}, {"version", "1.0"}}}};

// The evidence combines three inputs: the harness agreed between clientInfo and the environment,
// the stored installation id, and the two version variables.
TEST_F(ReadinessServer, InitializeRecordsTheConnectionOfTheManagedHarness) {
  const Uuid id = manage("cursor");
  set_env("QUORVELANTRIX_TEACHING_VERSION", "harness_teaching_v4");
  set_env("QUORVELANTRIX_MANAGED_CONFIG_VERSION", "2");
  const json reply = initialize(kCursorParams);
  EXPECT_EQ(reply["result"]["protocolVersion"], "2024-11-05");
  const auto recorded = ledger();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->installation_id, id);
  // Must stop the test on failure, since the next line indexes the first entry.
  ASSERT_EQ(recorded->evidence.size(), 1u);
  const auto& e = recorded->evidence[0];
  EXPECT_EQ(e.harness_id, ClientKind::Cursor);
  EXPECT_EQ(e.stage, ReadinessStage::Connected);
  EXPECT_EQ(e.source, ReadinessSource::McpProtocolRequest);
  EXPECT_EQ(e.teaching_version, "harness_teaching_v4");
  EXPECT_EQ(e.managed_config_version, "2");
}

// A bad version costs only that field: the connection itself is still recorded. The two samples
// are a 65-character text and a text with a space inside.
TEST_F(ReadinessServer, UnusableVersionsAreLeftOut) {
  manage("cursor");
  for (const std::string& bad : {std::string(65, 't'), std::string("v 4")}) {
    // Without this the second pass could read the entry left by the first.
    fs::remove(client::harness_readiness_path());
    set_env("QUORVELANTRIX_TEACHING_VERSION", bad);
    set_env("QUORVELANTRIX_MANAGED_CONFIG_VERSION", bad);
    initialize(kCursorParams);
    const auto recorded = ledger();
    ASSERT_TRUE(recorded);
    EXPECT_FALSE(recorded->evidence[0].teaching_version);
    EXPECT_FALSE(recorded->evidence[0].managed_config_version);
  }
}

// Three refusals in a row: the request's two names differ, the request names a harness other than
// the managed one, and the installation id is gone. Nothing here deletes the ledger, so one check
// at the end covers all three.
TEST_F(ReadinessServer, NoEvidenceWithoutOneAgreedManagedHarness) {
  manage("cursor");
  initialize({{"client_name", "claude"}, {"clientInfo", {{"name", "Cursor"}}}});
  initialize({{"clientInfo", {{"name", "claude-code"}}}});
  unset_env("QUORVELANTRIX_INSTALLATION_ID");
  initialize(kCursorParams);
  EXPECT_FALSE(fs::exists(client::harness_readiness_path()));
}

TEST_F(ReadinessServer, ARecordingFailureLeavesTheReplyAlone) {
  manage("cursor");
  // Seeds the ledger with another installation's id, which makes the recording attempted by
  // initialize fail.
  ASSERT_TRUE(client::record_harness_readiness_evidence(
      client::harness_readiness_path(), Uuid::parse("99999999-9999-4999-8999-999999999999").value(),
      client::connection_evidence(ClientKind::Claude, {}, {}), types::Timestamp::now()));
  // Comparing the whole text shows that the foreign ledger is neither replaced nor extended.
  const std::string before = read_file(client::harness_readiness_path());
  const json reply = initialize(kCursorParams);
  EXPECT_TRUE(reply.contains("result"));
  EXPECT_EQ(read_file(client::harness_readiness_path()), before);

  // Second way to fail: the id cannot be parsed, and the client still gets its result.
  set_env("QUORVELANTRIX_INSTALLATION_ID", "not a uuid");
  EXPECT_TRUE(initialize(kCursorParams).contains("result"));
}

TEST_F(ReadinessServer, RecordedConnectionIsDeliveredWhenEnabled) {
  const Uuid id = manage("cursor");
  set_env("QUORVELANTRIX_HARNESS_READINESS_REMOTE_ENABLED", "yes");
  initialize(kCursorParams);
  // Delivery runs in the background, so the reply to initialize may come first. The assert guards
  // the index into requests() below.
  ASSERT_TRUE(fake.wait_for_requests(1, std::chrono::seconds(10)));
  const auto request = fake.requests()[0];
  EXPECT_EQ(request.path, "/api/v1/harness-readiness/events");
  const json body = json::parse(request.body);
  EXPECT_EQ(body["harness_id"], "cursor");
  EXPECT_EQ(body["stage"], "connected");
  EXPECT_EQ(body["installation_id"], id.to_string());
}

// ---- runtime evidence of tool calls ----

// Through the server: the harness comes from what initialize recorded in the
// telemetry state, so a call before any initialize records nothing.
TEST_F(ReadinessServer, AnsweredCallsRecordTheHarnessTheSessionInitializedWith) {
  manage("cursor");
  // Has to be in place before initialize, because this state is where the harness name is kept for
  // later calls.
  server.telemetry = new_stdio_telemetry(server);
  server.registry->register_tool("search", tools::testing::fake_tool("search"));
  const json call = {{"jsonrpc", "2.0"},
                     {"id", 2},
                     {"method", "tools/call"},
                     {"params", {{"name", "search"}, {"arguments", {{"query", "x"}}}}}};

  // The tool is registered and the call is answered, yet no harness is known at this point, so no
  // ledger may appear.
  client::with_request_credential(client::RequestAuth::local_process(),
                                  [&] { EXPECT_TRUE(handle_request(call, server, false)); });
  EXPECT_FALSE(fs::exists(client::harness_readiness_path()));

  // As the stdio loop runs every classic request.
  client::with_request_credential(client::RequestAuth::local_process(), [&] {
    initialize(kCursorParams);
    EXPECT_TRUE(handle_request(call, server, false));
  });
  const auto recorded = ledger();
  ASSERT_TRUE(recorded);
  // Searches instead of taking the first entry, because initialize also records a Connected entry
  // in the same ledger.
  bool practicing = false;
  for (const auto& e : recorded->evidence) {
    practicing |= e.harness_id == ClientKind::Cursor && e.stage == ReadinessStage::Practicing;
  }
  EXPECT_TRUE(practicing);
}

types::ToolResult text_result(std::string text, bool is_error = false) {
  types::ToolResult r;
  r.content.push_back(types::ContentItem{types::ContentItem::Text{std::move(text)}});
  r.is_error = is_error;
  return r;
}

// init and context count as grounding and need a real workspace, while search needs none. Tool
// names match by case, and an error flag or an unknown harness rules evidence out.
TEST_F(ReadinessServer, RuntimeEvidenceOnlyForSuccessfulGroundingAndSearch) {
  manage("codex");
  const Uuid workspace = Uuid::parse("22222222-2222-4222-8222-222222222222").value();
  const RuntimeEvidenceSession bound{ClientKind::Codex, workspace, std::nullopt};
  const RuntimeEvidenceSession unbound{ClientKind::Codex, std::nullopt, std::nullopt};
  // A workspace that is present but nil has to be treated like a missing one.
  const RuntimeEvidenceSession nil{ClientKind::Codex, Uuid{}, std::nullopt};
  const RuntimeEvidenceSession unknown{std::nullopt, workspace, std::nullopt};
  struct Case {
    const char* name;
    RuntimeEvidenceSession session;
    const char* tool;
    types::ToolResult result;
    // Source expected in the ledger; nullopt means that no file may be written.
    std::optional<ReadinessSource> recorded;
  };
  // The context row with [SETUP_REQUIRED] has no error flag: the marker in its text alone keeps
  // the call from counting as grounding.
  const Case cases[] = {
      {"search with the error flag", unbound, "search", text_result("x", true), std::nullopt},
      {"init without workspace", unbound, "init", text_result("ok"), std::nullopt},
      {"init with the nil workspace", nil, "init", text_result("ok"), std::nullopt},
      {"capitalised name", bound, "Search", text_result("ok"), std::nullopt},
      {"context asking for setup", bound, "context", text_result("Please [SETUP_REQUIRED] now"),
       std::nullopt},
      {"unknown harness", unknown, "search", text_result("ok"), std::nullopt},
      {"other tool", bound, "memory", text_result("ok"), std::nullopt},
      {"search without workspace", unbound, "search", text_result("ok"),
       ReadinessSource::RuntimeBehavior},
      {"init in a bound session", bound, "init", text_result("ok"), ReadinessSource::InitTool},
      {"context in a bound session", bound, "context", text_result("ok"),
       ReadinessSource::ContextTool},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts with no file, so absence proves a refusal and a size of one proves a single
    // entry.
    fs::remove(client::harness_readiness_path());
    record_runtime_evidence(server.client.get(), c.session, c.tool, c.result);
    if (!c.recorded) {
      EXPECT_FALSE(fs::exists(client::harness_readiness_path()));
      continue;
    }
    const auto recorded = ledger();
    ASSERT_TRUE(recorded);
    ASSERT_EQ(recorded->evidence.size(), 1u);
    EXPECT_EQ(recorded->evidence[0].source, *c.recorded);
    EXPECT_EQ(recorded->evidence[0].harness_id, ClientKind::Codex);
    // Neither this test nor manage() sets a teaching version, yet the evidence is expected to
    // carry one.
    EXPECT_EQ(recorded->evidence[0].teaching_version, "harness_teaching_v4");
  }
}

// The call returns nothing, so the unchanged file is what shows that a ledger of another
// installation was left alone.
TEST_F(ReadinessServer, RuntimeEvidenceOfAForeignLedgerIsOnlyAWarning) {
  manage("codex");
  ASSERT_TRUE(client::record_harness_readiness_evidence(
      client::harness_readiness_path(), Uuid::parse("99999999-9999-4999-8999-999999999999").value(),
      client::connection_evidence(ClientKind::Claude, {}, {}), types::Timestamp::now()));
  const std::string before = read_file(client::harness_readiness_path());
  record_runtime_evidence(server.client.get(), {ClientKind::Codex, std::nullopt, std::nullopt},
                          "search", text_result("ok"));
  EXPECT_EQ(read_file(client::harness_readiness_path()), before);
}

TEST_F(ReadinessServer, RuntimeEvidenceGoesOutWithTheSessionScope) {
  manage("codex");
  set_env("QUORVELANTRIX_HARNESS_READINESS_REMOTE_ENABLED", "on");
  const Uuid workspace = Uuid::parse("22222222-2222-4222-8222-222222222222").value();
  // Differs from the workspace id, so swapping the two in the body would fail the test.
  const Uuid project = Uuid::parse("33333333-3333-4333-8333-333333333333").value();
  record_runtime_evidence(server.client.get(), {ClientKind::Codex, workspace, project}, "init",
                          text_result("ok"));
  ASSERT_TRUE(fake.wait_for_requests(1, std::chrono::seconds(10)));
  const json body = json::parse(fake.requests()[0].body);
  // An init call maps to the grounded stage, where initialize gives connected and search gives
  // practicing.
  EXPECT_EQ(body["stage"], "grounded");
  EXPECT_EQ(body["source"], "init_tool");
  EXPECT_EQ(body["workspace_id"], workspace.to_string());
  EXPECT_EQ(body["project_id"], project.to_string());
}

}  // namespace
}  // namespace qx::server
