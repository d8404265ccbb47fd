// Compliance observations of the hooks: the events the fake service
// receives and the readiness evidence left in the ledger.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/harness_readiness.hpp"
#include "mcp-client/state_home.hpp"
#include "mcp-server/hook_handlers/compliance.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/captured_log.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::FakeService;
namespace replies = qx::testing::replies;

// Used both to register the reply and to check the request target, so the two cannot drift apart.
constexpr std::string_view kEventsPath = "/api/v1/analytics/compliance/events";

// The smallest payload that is recognised as Claude: the event name alone settles it, as the
// expected harness_id "claude" shows. It is shared and const, so tests that need more members copy
// it first.
const json kClaudePayload = {{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}};

// Gives each test a private state folder, a fake service that accepts events, and inline sending.
// GoogleTest builds a new fixture per test, so request counts start at zero, but the rows of a
// table inside one test share the fixture and must clear what they leave behind.
class ComplianceEvents : public qx::testing::StateHome {
 protected:
  // The current runtime is saved in the initialiser list, before the body replaces it with null.
  // The other order would save the null and lose the real one.
  ComplianceEvents() : previous_runtime_(types::Runtime::current()) {
    // Without a runtime the event goes out inline, so a test sees at once
    // whether one was sent.
    types::Runtime::set_current(nullptr);
    // Keeps the session model cache inside the test's home, so no model remembered elsewhere can
    // show up as the `model_id` of an event.
    set_env("QUORVELANTRIX_SESSION_MODEL_CACHE", (home / "models.json").string());
    fake.route("POST", std::string(kEventsPath), replies::json(R"({"status":"recorded"})", 201));
  }
  // The runtime pointer is process-wide, so it has to be put back for whatever runs next in this
  // process.
  ~ComplianceEvents() override { types::Runtime::set_current(previous_runtime_); }

  // A configuration complete enough for an event to be sent. No project is set, so `project_id` is
  // missing from the event unless a test adds one.
  HookApiConfig config() const {
    HookApiConfig c;
    c.api_key = "key-1";
    c.api_url = fake.base_url();
    c.workspace_id = "ws-1";
    return c;
  }

  // Only the rule is filled in; check type, result and the rest keep the defaults of the type.
  // TheEventBodyIsExact never sets the check type and still expects "deterministic", so that
  // default matters here.
  static ComplianceObservation observation(std::string_view rule = "init_before_tools") {
    ComplianceObservation o;
    o.rule_key = rule;
    return o;
  }

  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. With
  // no request it records a failure and returns null, so a caller can tell; with more than one it
  // records a failure and parses the first.
  json only_event() const {
    const auto requests = fake.requests();
    EXPECT_EQ(requests.size(), 1u);
    if (requests.empty()) return nullptr;
    return json::parse(requests.front().body);
  }

  // Reads the ledger back from disk, so it sees what was really stored. Stage and source must
  // match in the same entry; evidence of another stage or from another source does not count.
  bool practicing_recorded() const {
    // There are two layers to test: the outer one is empty when reading failed, the inner one when
    // there is no stored state. Both count as nothing recorded.
    auto state = client::read_harness_readiness_state(client::harness_readiness_path());
    if (!state || !*state) return false;
    for (const auto& e : (*state)->ledger.evidence) {
      if (e.stage == client::ReadinessStage::Practicing &&
          e.source == client::ReadinessSource::ComplianceCheck) {
        return true;
      }
    }
    return false;
  }

  FakeService fake;

 private:
  types::Runtime* previous_runtime_;
};

// Compares the whole body as text. This is stable because nlohmann's default object keeps its keys
// sorted, so the order of the assignments here has no influence on it.
TEST_F(ComplianceEvents, TheEventBodyIsExact) {
  HookApiConfig c = config();
  c.workspace_id = " ws-1 ";
  c.project_id = "\tpr-1 ";
  ComplianceObservation o = observation("context_before_tools");
  o.rule_class = RuleClass::soft;
  o.result = CheckResult::fail;
  o.severity = 2;
  // Each member tries one metadata rule, seen by comparing with the expected body. "Bash" stays
  // and " padded " is kept trimmed, while `file_path`, the two-word reason, the number and
  // `artifact` are dropped. The given `runtime_id` is replaced by the program's own value, and
  // `evidence_source` is added.
  o.metadata = json{{"tool", "Bash"},    {"file_path", "/etc/passwd"}, {"reason", "two words"},
                    {"blocked_tool", 5}, {"note", " padded "},         {"runtime_id", "spoofed"},
                    {"artifact", "x"}};
  json payload = kClaudePayload;
  payload["session_id"] = "  sess-1  ";
  payload["model"] = "gpt-5.6";
  record_compliance_evidence(c, payload, std::move(o));

  // Fatal, because the next line takes front() of the list, which is undefined for an empty one.
  ASSERT_EQ(fake.request_count(), 1u);
  const auto request = fake.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, kEventsPath);
  EXPECT_EQ(request.header("X-API-Key"), "key-1");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header_count("Authorization"), 0u);
  // Shows the normalised values: the blanks and the tab around the workspace, project and session
  // are gone, and the model "gpt-5.6" appears under its full name. The rules version is spelled
  // out, so raising it means changing this text.
  EXPECT_EQ(request.body,
            R"({"check_type":"deterministic","harness_id":"claude","is_enforceable":true,)"
            R"("metadata":{"evidence_source":"managed_hook","note":"padded",)"
            R"("runtime_id":"quorvelantrix-mcp","tool":"Bash"},"model_id":"gpt-5.6-sol-medium",)"
            R"("project_id":"pr-1","result":"fail","rule_class":"soft",)"
            R"("rule_key":"context_before_tools","rules_version":"1.0.5","session_id":"sess-1",)"
            R"("severity":2,"workspace_id":"ws-1"})");
}

TEST_F(ComplianceEvents, SessionModelAndProjectOfTheEvent) {
  // `observed_session` is what the caller put into the observation and `session` what the event
  // must carry. `model` is compared in every row, and "unknown" is expected where the payload
  // names none.
  struct Case {
    const char* name;
    json payload;
    std::optional<std::string> observed_session;
    std::optional<std::string> project;
    std::optional<std::string> session;  // none: left out
    std::string model;
    bool has_project;
  };
  // One character past the longest session id that is accepted: 97 leaves the id out of the event,
  // while 96 is sent whole. An id that is too long is not shortened.
  const std::string long_session(97, 's');
  const std::string longest_session(96, 's');
  // A session member that is blank or not a string lets the next name have its turn: "  " and 3
  // are passed over and "third" is used. The blank project row writes json::object() because
  // update() needs an object, and a bare {} would be a null value.
  const Case cases[] = {
      {"the observation's session stays",
       {{"session_id", "from-payload"}},
       "given",
       {},
       "given",
       "unknown",
       false},
      {"blank members are passed over",
       {{"session_id", "  "}, {"sessionId", 3}, {"session", "third"}},
       {},
       {},
       "third",
       "unknown",
       false},
      {"97 characters", {{"session_id", long_session}}, {}, {}, {}, "unknown", false},
      {"96 characters",
       {{"session_id", longest_session}},
       {},
       {},
       longest_session,
       "unknown",
       false},
      {"blank inside", {{"session_id", "a b"}}, {}, {}, {}, "unknown", false},
      {"not ASCII", {{"session_id", "s\xc3\xa9"}}, {}, {}, {}, "unknown", false},
      {"blank project", json::object(), {}, "  ", {}, "unknown", false},
      {"model in the payload",
       {{"model_id", "claude-opus-4.8-thinking-high"}},
       {},
       "p",
       {},
       "claude-opus-4.8-thinking-high",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // only_event expects exactly one request, so those of the row before must go first.
    fake.clear_requests();
    HookApiConfig cfg = config();
    cfg.project_id = c.project;
    json payload = kClaudePayload;
    // Merges the row's members over the Claude payload. The event name stays, so the harness is
    // still recognised and the event is sent.
    payload.update(c.payload);
    ComplianceObservation o = observation("search_first");
    o.session_id = c.observed_session;
    record_compliance_evidence(cfg, payload, std::move(o));
    const json event = only_event();
    // The missing request has already been reported as a failure. Going on would call value() on
    // null, which throws and would end the test before the other rows ran.
    if (event.is_null()) continue;
    // Presence is checked apart from the value, since an empty string in the event would otherwise
    // look the same as a member left out.
    EXPECT_EQ(event.contains("session_id"), c.session.has_value());
    if (c.session) {
      EXPECT_EQ(event.value("session_id", ""), *c.session);
    }
    EXPECT_EQ(event.value("model_id", ""), c.model);
    EXPECT_EQ(event.contains("project_id"), c.has_project);
  }
}

TEST_F(ComplianceEvents, NothingIsSentWithoutKeyWorkspaceOrKnownHarness) {
  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string> workspace;
    json payload;
    std::optional<std::string> client;
  };
  // Each row lacks one thing an event needs. In the last, the payload says Claude and the
  // environment says Cursor, and the disagreement counts as no known harness.
  const Case cases[] = {
      {"no key", "", "ws", kClaudePayload, {}},
      {"no workspace", "k", {}, kClaudePayload, {}},
      {"blank workspace", "k", "   ", kClaudePayload, {}},
      {"no agent named", "k", "ws", json::object(), {}},
      {"agents disagree", "k", "ws", kClaudePayload, "cursor"},
  };
  for (const auto& c : cases) {
    // The variable is removed for rows without a client, so no value carries over from an earlier
    // row or the surrounding environment.
    c.client ? set_env("QUORVELANTRIX_CLIENT", *c.client) : unset_env("QUORVELANTRIX_CLIENT");
    HookApiConfig cfg = config();
    cfg.api_key = c.key;
    cfg.workspace_id = c.workspace;
    record_compliance_evidence(cfg, c.payload, observation());
    EXPECT_EQ(fake.request_count(), 0u) << c.name;
  }
  // The environment alone names the agent.
  set_env("QUORVELANTRIX_CLIENT", "windsurf");
  // only_event wants a single request in total, so this works only because none of the rows above
  // sent one.
  record_compliance_evidence(config(), json::object(), observation());
  EXPECT_EQ(only_event().value("harness_id", ""), "windsurf");
}

TEST_F(ComplianceEvents, TheBaseAddressIsUsedAsConfigured) {
  // The configured address ends in a slash here and the path starts with one, so the target has
  // two. It needs a route of its own because it differs from kEventsPath.
  fake.route("POST", "//api/v1/analytics/compliance/events", replies::json("{}"));
  HookApiConfig c = config();
  c.api_url += "/";
  record_compliance_evidence(c, kClaudePayload, observation());
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests().front().target, "//api/v1/analytics/compliance/events");
}

TEST_F(ComplianceEvents, OnlyDeterministicPassesOfCorePracticesInManagedRunsAreEvidence) {
  // Done once for all rows. The loop deletes the readiness file alone, not what is recorded here
  // by other means.
  ASSERT_TRUE(client::record_configured_clients(std::vector<std::string>{"claude"}));
  // The rows write {} for `check` and `result`, which gives the zero value of the enum and not the
  // default written here; a default applies only when the initialiser is left out. The rows that
  // expect a record thus count on deterministic and pass being the zero values.
  struct Case {
    const char* name;
    std::optional<std::string> managed;
    std::optional<std::string> evidence_switch;
    std::string_view rule;
    CheckType check = CheckType::deterministic;
    CheckResult result = CheckResult::pass;
    bool recorded;
  };
  // The two variables are read differently. The managed marker must be exactly "1", so "1 " and
  // "true" fail. The switch ignores case and outer blanks, so " YES " is on; unset or blank also
  // means on, and a word it does not know, such as "enabled", means off.
  const Case cases[] = {
      {"managed pass", "1", {}, "init_before_tools", {}, {}, true},
      {"marker with a blank", "1 ", {}, "init_before_tools", {}, {}, false},
      {"marker word", "true", {}, "init_before_tools", {}, {}, false},
      {"not managed", {}, {}, "session_continuity", {}, {}, false},
      {"blank switch is on", "1", "  ", "scope_alignment", {}, {}, true},
      {"switch YES", "1", " YES ", "context_before_tools", {}, {}, true},
      {"switch off", "1", "off", "init_before_tools", {}, {}, false},
      {"switch 0", "1", "0", "init_before_tools", {}, {}, false},
      {"switch no", "1", "no", "init_before_tools", {}, {}, false},
      {"switch enabled", "1", "enabled", "init_before_tools", {}, {}, false},
      {"not a core practice", "1", {}, "plan_persistence", {}, {}, false},
      {"heuristic", "1", {}, "session_continuity", CheckType::heuristic, {}, false},
      {"failure", "1", {}, "scope_alignment", {}, CheckResult::fail, false},
  };
  for (const auto& c : cases) {
    c.managed ? set_env("QUORVELANTRIX_MANAGED_HOOK_INVOCATION", *c.managed)
              : unset_env("QUORVELANTRIX_MANAGED_HOOK_INVOCATION");
    c.evidence_switch
        ? set_env("QUORVELANTRIX_HARNESS_READINESS_HOOK_EVIDENCE_ENABLED", *c.evidence_switch)
        : unset_env("QUORVELANTRIX_HARNESS_READINESS_HOOK_EVIDENCE_ENABLED");
    // Without this, evidence from an earlier row would make practicing_recorded true for the rows
    // that expect none. Removing a file that does not exist is no error.
    fs::remove(client::harness_readiness_path());
    ComplianceObservation o = observation(c.rule);
    o.check_type = c.check;
    o.result = c.result;
    HookApiConfig cfg = config();
    // An empty key stops the event but not the evidence: rows still expect a ledger entry, and the
    // count after the loop must be zero.
    cfg.api_key.clear();
    record_compliance_evidence(cfg, kClaudePayload, std::move(o));
    EXPECT_EQ(practicing_recorded(), c.recorded) << c.name;
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(ComplianceEvents, ALedgerThatCannotBeWrittenOnlyWarns) {
  ASSERT_TRUE(client::record_configured_clients(std::vector<std::string>{"claude"}));
  set_env("QUORVELANTRIX_MANAGED_HOOK_INVOCATION", "1");
  // A folder placed where the file belongs makes the write fail whoever runs the test, whereas
  // permission bits would not stop root.
  fs::create_directories(client::harness_readiness_path());
  const qx::testing::CapturedLog log;
  record_compliance_evidence(config(), kClaudePayload, observation());
  const auto lines = log.lines();
  const std::string expected =
      "Deterministic harness practice could not be recorded harness=claude "
      "rule=init_before_tools error=";
  // Compares the start of the line only, as the text after "error=" depends on the system. The
  // count must be 1, so a repeated warning fails as well.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.starts_with(expected); }),
            1)
      << ::testing::PrintToString(lines);
  // The ledger and the event are independent: the event still goes out although the evidence was
  // not stored.
  EXPECT_EQ(only_event().value("rule_key", ""), "init_before_tools");
}

TEST_F(ComplianceEvents, TheEventLeavesOnADetachedTask) {
  types::Runtime runtime(1);
  types::Runtime::set_current(&runtime);
  record_compliance_evidence(config(), kClaudePayload, observation());
  // With a runtime set, the call may return before the request has arrived, so the test waits, for
  // at most ten seconds, before it looks.
  EXPECT_TRUE(fake.wait_for_requests(1, std::chrono::seconds(10)));
  EXPECT_EQ(only_event().value("harness_id", ""), "claude");
  // The pointer is cleared before the runtime shuts down and leaves scope. The fixture's
  // destructor runs only after the test body, so until then the pointer would name a dead object.
  types::Runtime::set_current(nullptr);
  runtime.shutdown(types::Deadline::after(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace qx::server::hooks
