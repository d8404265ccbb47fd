/*
 * Covers running a skill at three levels: the functions that parse the timeout setting and render
 * a reply, the client call with its body, timeout and retries, and the tool's run action from
 * input to answer. The last two talk to a fake service that answers from its routes and records
 * what it receives, so a test can compare both the result and the requests. Routes, replies and
 * the session have to be set up before the call that uses them.
 */
#include "mcp-tools/domains/skill/run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-client/calls/skills.hpp"
#include "mcp-client/client.hpp"
#include "skill_fixture.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace replies = qx::testing::replies;

constexpr const char* kRunSkill = "8e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b";

TEST(SkillRunTimeout, TheSettingIsReadTrimmedAndHeldToItsRange) {
  struct Case {
    std::optional<std::string> setting;
    std::int64_t seconds;
  };
  // Text that is no whole number gives the default of 120; a number is held to 10 through 600. So
  // "5" rises to 10, while "-5" does not count as a number at all and gives 120. The largest
  // unsigned 64-bit value still parses and falls to 600, but one more overflows and gives 120.
  // Trimming covers Unicode spaces such as U+3000.
  const std::vector<Case> cases = {
      {std::nullopt, 120},
      {"45", 45},
      {" \t300\u3000", 300},
      {"+30", 30},
      {"5", 10},
      {"0", 10},
      {"10", 10},
      {"600", 600},
      {"900", 600},
      {"18446744073709551615", 600},
      {"-5", 120},
      {"abc", 120},
      {"1.5", 120},
      {"", 120},
      {"  ", 120},
      {"+", 120},
      {"-", 120},
      {"++5", 120},
      {"4 5", 120},
      {"18446744073709551616", 120},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(skill_run_timeout(c.setting).count(), c.seconds) << c.setting.value_or("<unset>");
  }
}

TEST(SkillRunReply, RendersTheStatusNegotiationAndSteps) {
  struct Case {
    // Kept as text and parsed in the loop, so a row can also hold a reply that is an array, a
    // string or null.
    const char* reply;
    const char* text;
  };
  // A status or execution id that is missing or not a string falls back to "unknown" or "dry-run",
  // and a reply that is no object is rendered like an empty one. The missing-required line depends
  // on the list being non-empty, but only strings are printed, so [1, 2] leaves the heading with
  // nothing after it. In the steps, an output text is shown for the exact type prompt_inject but
  // not for Prompt_Inject or tool_call, and a reason is shown in its place where there is one.
  const std::vector<Case> cases = {
      {R"({})", "Execution: unknown (id: dry-run)\n"},
      {R"({"status": "completed"})", "Execution: completed (id: dry-run)\n"},
      {R"({"status": 3, "execution_id": ["x"]})", "Execution: unknown (id: dry-run)\n"},
      {R"([{"status": "completed"}])", "Execution: unknown (id: dry-run)\n"},
      {R"("completed")", "Execution: unknown (id: dry-run)\n"},
      {R"(null)", "Execution: unknown (id: dry-run)\n"},
      {R"({"status": "ok", "execution_id": "e-1", "negotiation": {}, "steps": []})",
       "Execution: ok (id: e-1)\n"},
      {R"({"negotiation": {"resolved_mode": "local", "summary": "all there",
                           "missing_required": []}})",
       "Execution: unknown (id: dry-run)\nNegotiation: local\nSummary: all there\n"},
      {R"({"negotiation": {"missing_required": [1, 2]}})",
       "Execution: unknown (id: dry-run)\nMissing required: \n"},
      {R"({"negotiation": {"missing_required": ["node", 7, "git"], "summary": 1}})",
       "Execution: unknown (id: dry-run)\nMissing required: node, git\n"},
      {R"({"negotiation": [1], "steps": {"a": 1}})", "Execution: unknown (id: dry-run)\n"},
      {R"({"steps": [
            {"step_index": 1, "action_type": "prompt_inject", "status": "done",
             "output": {"text": "Read the README first"}},
            {"step_index": 2, "action_type": "Prompt_Inject", "status": "done",
             "output": {"text": "hidden"}},
            {"step_index": 3, "action_type": "tool_call", "status": "failed",
             "output": {"text": "hidden"}, "reason": "exit 1"},
            {"step_index": 4, "action_type": "instruction", "status": "done",
             "output": {"text": 5}, "reason": "no text"},
            "not a step",
            {"step_index": -3, "status": "skipped"},
            {"step_index": 2.5, "action_type": "instruction", "output": {}},
            {"step_index": 18446744073709551615, "action_type": "x", "status": "y"},
            {"step_index": 9223372036854775807}
          ]})",
       "Execution: unknown (id: dry-run)\n"
       "  Step 1: prompt_inject [done]\n    Read the README first\n"
       "  Step 2: Prompt_Inject [done]\n"
       "  Step 3: tool_call [failed]\n    exit 1\n"
       "  Step 4: instruction [done]\n    no text\n"
       "  Step 0: ? [?]\n"
       "  Step -3: ? [skipped]\n"
       "  Step 0: instruction [?]\n"
       "  Step 0: x [y]\n"
       "  Step 9223372036854775807: ? [?]\n"},
  };
  for (const Case& c : cases) {
    // An index that is missing, fractional or beyond the signed 64-bit range prints as 0. So
    // 18446744073709551615 becomes 0, while 9223372036854775807 still fits and -3 keeps its sign.
    EXPECT_EQ(render_skill_run_reply(json::parse(c.reply)), c.text) << c.reply;
  }
}

class SkillRunRequestFixture : public ::testing::Test {
 protected:
  client::McpClient make_client() {
    types::ClientConfig config;
    config.base_url = fake.base_url();
    config.user_agent = "qx-test/1";
    config.api_key = "test-key";
    client::McpClientOptions options;
    // Pauses between attempts go through this function, so doing nothing here lets the retry tests
    // run without real waiting.
    options.sleeper = [](std::chrono::milliseconds) {};
    return client::new_mcp_client(std::move(config), std::move(options)).value();
  }
  // Sets only the capabilities, the one member that the smallest body still carries.
  static client::SkillRunRequest minimal_request() {
    client::SkillRunRequest request;
    request.harness_capabilities = types::JsonValue(json{{"runtimes", json::array()}});
    return request;
  }
  // Dereferenced without a check, which holds as long as kRunSkill is a valid UUID.
  static types::Uuid skill() { return *types::Uuid::parse(kRunSkill); }

  qx::testing::FakeService fake;
};

TEST_F(SkillRunRequestFixture, TheBodyKeepsItsOrderAndLeavesOutWhatIsUnset) {
  fake.route("POST", "/api/v1/skills/:id/run", replies::json(R"({"status":"completed"})"));
  const auto client = make_client();

  auto minimal = client::run_skill(client, skill(), minimal_request(), 5s);
  ASSERT_TRUE(minimal.ok()) << types::to_string(minimal.error());
  EXPECT_EQ((*minimal.value())["status"], "completed");

  client::SkillRunRequest full = minimal_request();
  // The values from here on look empty but are set: a null parameter, an empty session id, a false
  // flag. They must all be sent, since only an unset member is left out.
  full.params = types::JsonValue(json{{"b", 1}, {"a", nullptr}});
  full.session_id = "";
  full.dry_run = false;
  full.repair_policy = "whatever";
  ASSERT_TRUE(client::run_skill(client, skill(), full, 5s).ok());

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, std::string("/api/v1/skills/") + kRunSkill + "/run");
  // Bodies are compared as text because comparing parsed objects would ignore member order. Inside
  // params the keys come out sorted, "a" before "b", as nlohmann's json stores them; the outer
  // members follow a fixed order that is not alphabetical.
  EXPECT_EQ(sent[0].body, R"({"harness_capabilities":{"runtimes":[]}})");
  EXPECT_EQ(sent[1].body,
            R"({"params":{"a":null,"b":1},"session_id":"","dry_run":false,)"
            R"("harness_capabilities":{"runtimes":[]},"repair_policy":"whatever"})");
}

TEST_F(SkillRunRequestFixture, ATimedOutRunIsSentOnceAndOtherRetryableFailuresTwice) {
  const auto client = make_client();

  // The reply takes 1500 ms and the call below allows 300 ms, so the client gives up first.
  fake.route("POST", "/api/v1/skills/:id/run",
             replies::slow(replies::json(R"({"status":"completed"})"), 1500ms));
  const auto start = std::chrono::steady_clock::now();
  auto timed_out = client::run_skill(client, skill(), minimal_request(), 300ms);
  // Staying under 1200 ms shows that the call did not wait for the slow reply. Two attempts of 300
  // ms would also fit, which is why the requests are counted as well.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_NE(timed_out.error().get<types::ClientError::Timeout>(), nullptr)
      << types::to_string(timed_out.error());
  ASSERT_TRUE(fake.wait_for_requests(1, 2s));
  // Gives a wrongly repeated request time to arrive before the count is read.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fake.request_count(), 1u);

  fake.clear_requests();
  // One 503 and then a success: the second attempt gets the answer, so two requests are recorded.
  fake.route("POST", "/api/v1/skills/:id/run",
             replies::failing_then(503, 1, replies::json(R"({"status":"done"})")));
  auto recovered = client::run_skill(client, skill(), minimal_request(), 5s);
  ASSERT_TRUE(recovered.ok()) << types::to_string(recovered.error());
  EXPECT_EQ((*recovered.value())["status"], "done");
  EXPECT_EQ(fake.request_count(), 2u);

  fake.clear_requests();
  // Five failures are lined up but only two requests go out, so a run is attempted at most twice.
  fake.route("POST", "/api/v1/skills/:id/run",
             replies::failing_then(503, 5, replies::json(R"({"status":"done"})")));
  auto exhausted = client::run_skill(client, skill(), minimal_request(), 5s);
  ASSERT_FALSE(exhausted.ok());
  EXPECT_EQ(fake.request_count(), 2u);

  fake.clear_requests();
  // A 504 is treated like a timeout and not repeated: the run may have started behind the gateway,
  // and a second request could run it twice.
  fake.route("POST", "/api/v1/skills/:id/run", replies::error(504, "gateway timed out"));
  EXPECT_FALSE(client::run_skill(client, skill(), minimal_request(), 5s).ok());
  EXPECT_EQ(fake.request_count(), 1u);
}


using testing::skill_refusal_text;
using testing::skill_text;

// Puts one seeded skill in the store and one program, git, on PATH, so the capabilities sent with
// a run are known in full.
class SkillRunActionTest : public testing::SkillFixture {
 protected:
  SkillRunActionTest() {
    skills->seed({{"id", testing::kSkillA}, {"name", "deploy"}, {"title", "Deploy"}});
    qx::testing::write_file(stubs.path() / "git", "#!/bin/sh\necho 'git version 9'\n", 0755);
    settings.set("PATH", stubs.path().string());
  }

  qx::testing::TempFolder stubs{"qx-skill-run"};
  qx::testing::ScopedSettings settings;
};

TEST_F(SkillRunActionTest, TheBodyCarriesTheSessionTheInputAndTheCapabilities) {
  skills->set_run_reply(json::parse(R"({"status": "running", "execution_id": "x-9",
      "negotiation": {"resolved_mode": "guided", "missing_required": ["token"]},
      "steps": [{"step_index": 1, "action_type": "prompt_inject", "status": "done",
                 "output": {"text": "Check the branch"}}]})"));
  // Has to come before the call, because the action takes the session id from here and not from
  // its input.
  sessions->apply_init_scope("/work/a", std::nullopt, "sess-1", std::nullopt, std::nullopt);

  auto outcome = call({{"action", "run"}, {"name", "deploy"},
                       {"params", {{"env", "prod"}, {"n", {1, 2}}}}, {"dry_run", true},
                       {"repair_policy", "eventually"}});
  ASSERT_TRUE(outcome) << skill_refusal_text(outcome);
  EXPECT_EQ(skill_text(*outcome),
            "Execution: running (id: x-9)\nNegotiation: guided\nMissing required: token\n"
            "  Step 1: prompt_inject [done]\n    Check the branch\n");
  // The structured content holds the reply's own members, next to the rendered text.
  EXPECT_EQ(outcome->structured_content.value().get().at("execution_id"), "x-9");

  const auto requests = sent();
  ASSERT_FALSE(requests.empty());
  // Resolving the name sends a request of its own first, so the run is the last one.
  const auto& run = requests.back();
  EXPECT_EQ(run.method + " " + run.target,
            std::string("POST /api/v1/skills/") + testing::kSkillA + "/run");
  // Values are checked on the parsed body; member order needs the raw text and is checked further
  // down.
  const json body = json::parse(run.body);
  EXPECT_EQ(body["params"], json({{"env", "prod"}, {"n", {1, 2}}}));
  EXPECT_EQ(body["session_id"], "sess-1");
  EXPECT_EQ(body["dry_run"], true);
  EXPECT_EQ(body["repair_policy"], "eventually");
  EXPECT_EQ(body["harness_capabilities"]["tools"],
            json::parse(R"([{"name": "git", "version": "git version 9"}])"));
  EXPECT_EQ(body["harness_capabilities"]["runtimes"], json::array());
  // The order the service's record declares.
  EXPECT_LT(run.body.find("\"params\""), run.body.find("\"session_id\""));
  EXPECT_LT(run.body.find("\"dry_run\""), run.body.find("\"harness_capabilities\""));
  EXPECT_LT(run.body.find("\"harness_capabilities\""), run.body.find("\"repair_policy\""));
}

TEST_F(SkillRunActionTest, WithoutSessionOrOptionsOnlyTheCapabilitiesAreSent) {
  auto outcome = call({{"action", "run"}, {"skill_id", testing::kSkillA}});
  ASSERT_TRUE(outcome) << skill_refusal_text(outcome);
  // A search that may match only at position 0 is a test for a prefix. The rest of the id is left
  // open, as the store makes it up.
  EXPECT_EQ(skill_text(*outcome).rfind("Execution: completed (id: exec-", 0), 0u)
      << skill_text(*outcome);
  // With an id there is nothing to look up, so the run is the only request.
  ASSERT_EQ(sent().size(), 1u);
  const json body = json::parse(sent().back().body);
  // Without a session or options their members are absent, not null.
  EXPECT_EQ(body.size(), 1u) << body.dump();
  EXPECT_TRUE(body.contains("harness_capabilities"));

  // MCP wants structured content to be an object, so an array reply is wrapped under "items". The
  // text finds no status or id in it and uses its fallbacks, although this was no dry run.
  skills->set_run_reply(json::array({1, 2}));
  auto array = call({{"action", "run"}, {"skill_id", testing::kSkillA}});
  ASSERT_TRUE(array) << skill_refusal_text(array);
  EXPECT_EQ(skill_text(*array), "Execution: unknown (id: dry-run)\n");
  EXPECT_EQ(array->structured_content.value().get(), json({{"items", {1, 2}}}));
}

TEST_F(SkillRunActionTest, RefusalsAndServiceErrorsComeBackAndRefusalsSendNothing) {
  EXPECT_EQ(skill_refusal_text(call({{"action", "run"}})),
            "Either skill_id or name is required for 'run'");
  EXPECT_EQ(skill_refusal_text(call({{"action", "run"}, {"skill_id", "nope"}})),
            "Invalid skill_id UUID: nope");
  // Both inputs are refused before the service is contacted.
  EXPECT_TRUE(sent().empty());

  // A skill the service does not hold is its 404, passed on.
  auto missing = call({{"action", "run"}, {"skill_id", testing::kSkillB}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().get<types::ClientError::Http>(), nullptr)
      << types::to_string(missing.error());
  // The 404 is final: it is not tried again.
  EXPECT_EQ(sent().size(), 1u);
}

}  // namespace
}  // namespace qx::tools
