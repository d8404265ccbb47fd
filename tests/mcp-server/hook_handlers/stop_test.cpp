// The stop hooks record a checkpoint memory event; post-compact hands the
// restored session state back to the agent. Run as the agent runs them,
// against the fake service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/key_material.hpp"
#include "support/keys_in_texts.hpp"

namespace qx::server {
namespace {

using nlohmann::json;
using testing::clean_env;
using testing::EnvChanges;
using qx::testing::FakeService;
using testing::Outcome;
using qx::testing::TempDir;

// Runs the stop, stop-failure and post-compact hooks as separate processes and checks their output
// and the requests they send. A test passes a payload through hook(), or raw text through
// hook_text(), which builds the environment and points the process at the fake service.
// memory_event() then takes the recorded request apart, and it expects exactly one, so a test with
// several runs must clear the requests in between. The post-compact tests add their own route and
// compare the answer with the text below when nothing was restored.
const std::string kNothingRestored =
    "[POST-COMPACTION - Context Restored]\n\nNo saved state found. Starting fresh.\n\n"
    "Call `mcp__quorvelantrix__context(user_message=\"resuming after compaction\")` if you need "
    "a broader context refresh.";

class StopHooks : public ::testing::Test {
 protected:
  StopHooks() {
    // Set for every test here, so both stop hooks get a successful reply to their event.
    fake.route("POST", "/api/v1/memory/events", qx::testing::replies::json(R"({"id":"m1"})"));
  }

  Outcome hook(const std::string& name, const json& payload, EnvChanges extra = {},
               bool with_key = true) {
    // Payloads built as json are well formed; text that must be broken or unusual goes to
    // hook_text() directly.
    return hook_text(name, payload.dump(), std::move(extra), with_key);
  }

  Outcome hook_text(const std::string& name, const std::string& text, EnvChanges extra = {},
                    bool with_key = true) {
    // HOME and the service address are assigned after the extra variables, so a test cannot
    // override them through extra.
    EnvChanges env = clean_env(std::move(extra));
    env["HOME"] = (dir.path() / "home").string();
    // Without the key the rest of the environment stays the same, so a missing request can be put
    // down to the key alone.
    if (with_key) env["QUORVELANTRIX_API_KEY"] = "k-1";
    env["QUORVELANTRIX_API_URL"] = fake.base_url();
    return testing::run_executable({"hook", name}, env, text);
  }

  // The one memory event sent, with its content parsed.
  json memory_event() const {
    const auto requests = fake.requests();
    // A value-returning function cannot use the ASSERT macros, so a wrong count is only noted here
    // and the empty case returns a null json before requests[0] is touched.
    EXPECT_EQ(requests.size(), 1u);
    if (requests.empty()) return json();
    EXPECT_EQ(requests[0].path, "/api/v1/memory/events");
    EXPECT_EQ(requests[0].header("X-API-Key"), "k-1");
    json body = json::parse(requests[0].body);
    // The content member is itself JSON text inside the JSON body, so it takes a second parse
    // before its members can be compared.
    body["content"] = json::parse(body["content"].get<std::string>());
    return body;
  }

  TempDir dir;
  FakeService fake;
};

TEST_F(StopHooks, StopRecordsACheckpoint) {
  // The values cover the conversions: stop_reason is reported as reason, a message of white space
  // only becomes null, and the number given for tool_name becomes null as well.
  const Outcome o = hook("stop", {{"session_id", "s-1"},
                                  {"cwd", dir.path().string()},
                                  {"stop_reason", "end_turn"},
                                  {"last_assistant_message", " \n\t "},
                                  {"model", "m-9"},
                                  {"stop_hook_active", false},
                                  {"tool_name", 7}});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_EQ(o.err, "");
  json event = memory_event();
  EXPECT_EQ(event["title"], "Stop checkpoint");
  EXPECT_EQ(event["tags"], json::array({"hook", "stop", "checkpoint"}));
  EXPECT_EQ(event["event_type"], "operation");
  json& content = event["content"];
  // Copied out, because the member is erased from the event a few lines below.
  const std::string timestamp = content["timestamp"];
  EXPECT_TRUE(types::Timestamp::parse_rfc3339(timestamp)) << timestamp;
  // With the one varying member gone, the rest can be compared whole, so an additional member such
  // as cwd would fail the test.
  content.erase("timestamp");
  EXPECT_EQ(content, json::parse(R"({"session_id":"s-1","reason":"end_turn","hook":"stop",
      "tool_name":null,"model":"m-9","stop_hook_active":false,"last_assistant_message":null})"));
}

// Members no stop event is made of are checked but never built, so one too
// deep to build costs the checkpoint nothing; a fault anywhere still does.
TEST_F(StopHooks, StopReadsOnlyTheMembersItsEventIsMadeOf) {
  // Three hundred nested arrays, valid JSON but too deep for the hook to build.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  json payload = {{"session_id", "s-1"}, {"cwd", dir.path().string()}, {"reason", "user"}};
  std::string text = payload.dump();
  // The position one before the end is just inside the closing brace, so the text becomes the last
  // member of the object.
  text.insert(text.size() - 1, R"(,"details":)" + deep);
  Outcome o = hook_text("stop", text);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(memory_event()["content"]["session_id"], "s-1");

  // The next run sends its own event, and memory_event() accepts only one.
  fake.clear_requests();
  text = payload.dump();
  // The doubled comma sits in a member the event does not use, yet it spoils the whole payload:
  // the session falls back to "unknown" although s-1 stands earlier in the text.
  text.insert(text.size() - 1, R"(,"details":[1,,2])");
  o = hook_text("stop", text);
  // Broken input is reported on stderr only; the exit status stays 0 and the event is still sent.
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.err.starts_with("hook stdin parse error in ")) << o.err;
  EXPECT_EQ(memory_event()["content"]["session_id"], "unknown");
}

TEST_F(StopHooks, StopDefaultsAndSwitches) {
  // When both are given, reason wins over stop_reason, and the message is trimmed from " hi " to
  // "hi".
  hook("stop", {{"reason", "user"}, {"stop_reason", "ignored"}, {"last_assistant_message", " hi "}});
  json content = memory_event()["content"];
  EXPECT_EQ(content["session_id"], "unknown");
  EXPECT_EQ(content["reason"], "user");
  EXPECT_EQ(content["last_assistant_message"], "hi");
  EXPECT_EQ(content["stop_hook_active"], nullptr);

  fake.clear_requests();
  hook("stop", json::object());
  // The default when neither reason nor stop_reason is present.
  EXPECT_EQ(memory_event()["content"]["reason"], "response_complete");

  fake.clear_requests();
  // All three runs finish before the loop body starts, so the single count after the loop covers
  // them together. Switched off or without a key, the hook still answers with an empty object and
  // status 0.
  for (const Outcome& o : {hook("stop", json::object(), {{"QUORVELANTRIX_STOP_ENABLED", "false"}}),
                           hook("stop", json::object(), {}, false),
                           hook("stop-failure", json::object(), {}, false)}) {
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "{}\n");
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

// The agent read a key and repeated it: the checkpoint keeps its answer,
// with the key's mark in the key's place.
TEST_F(StopHooks, AKeyInTheLastAnswerLeavesAsItsMark) {
  for (const qx::testing::KeyInText& form : qx::testing::keys_in_texts()) {
    SCOPED_TRACE(form.form);
    // Each form starts from an empty record, because the fake service is shared by all rounds of
    // the loop.
    fake.clear_requests();
    const Outcome o = hook("stop", {{"session_id", "s-1"},
                                    {"stop_reason", "end_turn"},
                                    {"last_assistant_message", qx::testing::text_repeating(form)}});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "{}\n");
    EXPECT_EQ(o.err, "");
    const json event = memory_event();
    EXPECT_EQ(event["title"], "Stop checkpoint");
    const json& content = event["content"];
    EXPECT_EQ(content["session_id"], "s-1");
    EXPECT_EQ(content["reason"], "end_turn");
    // Taking the value as a string throws when it is null, so a message dropped as a whole fails
    // the test too.
    EXPECT_TRUE(qx::testing::marked_in_place(content["last_assistant_message"].get<std::string>(),
                                             form));
  }
}

// Each text of the checkpoint is judged as the text it is, the report then
// sent without a second look: a key in any of them leaves as its mark, and
// the others go as the payload gave them.
TEST_F(StopHooks, AKeyInAnyTextOfTheCheckpointLeavesMarked) {
  const std::string key = qx::testing::openssh_private_key();
  // Forty characters from just after the key's first line break. JSON writes line breaks as
  // escapes, so the key as a whole would not be found in a raw body even if it were there; a piece
  // from within a line would be.
  const std::string body_line = key.substr(key.find('\n') + 1, 40);
  const json plain = {{"session_id", "s-1"},
                      {"stop_reason", "end_turn"},
                      {"model", "m-9"},
                      {"tool_name", "Edit"},
                      {"last_assistant_message", "done"}};
  // Pairs the payload's member name with the name used in the event; only stop_reason changes, to
  // reason.
  const std::pair<const char*, const char*> members[] = {
      {"session_id", "session_id"},     {"stop_reason", "reason"}, {"model", "model"},
      {"tool_name", "tool_name"}, {"last_assistant_message", "last_assistant_message"}};
  for (const auto& [given, reported] : members) {
    SCOPED_TRACE(given);
    fake.clear_requests();
    json payload = plain;
    // Text on both sides of the key makes the hook find it inside a longer value.
    payload[given] = "see:\n" + key + "end";
    const Outcome o = hook("stop", payload);
    EXPECT_EQ(o.status, 0);
    const auto requests = fake.requests();
    // Ends the test before requests[0] is read if nothing was sent.
    ASSERT_EQ(requests.size(), 1u);
    // Searches the raw body, so a copy of the key in the title or the tags would be caught as
    // well.
    EXPECT_EQ(requests[0].body.find(body_line), std::string::npos) << requests[0].body;
    const json content = memory_event()["content"];
    EXPECT_NE(content[reported].get<std::string>().find("[private key removed: an OpenSSH"),
              std::string::npos)
        << content.dump();
    for (const auto& [other, other_reported] : members) {
      // This compares pointers, which is enough because both names come from the same array. The
      // const plain must hold every name listed in members, since reading a missing member of a
      // const json is undefined.
      if (other != given) EXPECT_EQ(content[other_reported], plain[other]) << other;
    }
  }
}

TEST_F(StopHooks, StopFailureRecordsTheError) {
  // The details object and the numeric message are passed on as they are, unlike the stop hook,
  // which turns a number given for tool_name into null.
  const Outcome o = hook("stop-failure", {{"error", "rate_limit"},
                                          {"error_details", {{"retry", 3}}},
                                          {"last_assistant_message", 5},
                                          // The stop switch does not apply here.
                                          {"cwd", dir.path().string()}},
                         {{"QUORVELANTRIX_STOP_ENABLED", "false"}});
  EXPECT_EQ(o.out, "{}\n");
  json event = memory_event();
  // The error names the event twice, in the title and as the last tag.
  EXPECT_EQ(event["title"], "Stop failure: rate_limit");
  EXPECT_EQ(event["tags"], json::array({"hook", "stop_failure", "rate_limit"}));
  json& content = event["content"];
  // This event keeps its time under captured_at, where the stop checkpoint uses timestamp.
  EXPECT_TRUE(types::Timestamp::parse_rfc3339(content["captured_at"].get<std::string>()));
  content.erase("captured_at");
  EXPECT_EQ(content, json::parse(
                         R"({"error":"rate_limit","error_details":{"retry":3},"last_assistant_message":5})"));

  fake.clear_requests();
  // An empty payload is still recorded, with "unknown" in place of the error.
  hook("stop-failure", json::object());
  event = memory_event();
  EXPECT_EQ(event["title"], "Stop failure: unknown");
  EXPECT_EQ(event["content"]["error_details"], nullptr);
}

TEST_F(StopHooks, PostCompactRestoresWhatTheServiceSaved) {
  struct Case {
    const char* label;
    qx::testing::Reply reply;
    std::string context;
  };
  // Common end of both restored texts; only the summary and the source before it differ.
  const std::string restored_tail =
      ". Call `mcp__quorvelantrix__context(user_message=\"resuming after compaction\")` only if "
      "you need broader context beyond this compact restore.";
  // A reply may carry its members at the top level, under data, or as a list of restored, summary
  // and source in that order. Without a source the text says "saved state". The fallback text is
  // used unless restored is true, a summary is present and the status is a success: the 500 reply
  // has a usable body and is still refused.
  const Case cases[] = {
      {"data-wrapped, no source", qx::testing::replies::json(R"({"data":{"restored":true,"summary":"S1","x":1}})"),
       "[POST-COMPACTION - Context Restored]\n\nS1\n\nQuorvelantrix restored the essential recent "
       "session state from saved state" + restored_tail},
      {"array form", qx::testing::replies::json(R"([true,"S2","checkpoint"])"),
       "[POST-COMPACTION - Context Restored]\n\nS2\n\nQuorvelantrix restored the essential recent "
       "session state from checkpoint" + restored_tail},
      {"not restored", qx::testing::replies::json(R"({"restored":false,"summary":"S"})"),
       kNothingRestored},
      {"no summary", qx::testing::replies::json(R"({"restored":true})"), kNothingRestored},
      {"error status", qx::testing::replies::json(R"({"restored":true,"summary":"S"})", 500),
       kNothingRestored},
      {"not JSON", qx::testing::replies::text("restored"), kNothingRestored},
  };
  // Pins the length of the fallback text, so an accidental edit of the constant stops the test
  // before any case runs.
  ASSERT_EQ(kNothingRestored.size(), 192u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake.clear_requests();
    // Set again in each round, so the reply belongs to the current case.
    fake.route("POST", "/api/v1/session/restore", c.reply);
    const Outcome o = hook("post-compact", {{"session_id", "s-2"}, {"trigger", "auto"}},
                           {{"QUORVELANTRIX_WORKSPACE_ID", "11111111-1111-4111-8111-111111111111"}});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    ASSERT_TRUE(o.out.ends_with("\n"));
    // Compares the whole object, so the answer may hold no member besides additionalContext.
    EXPECT_EQ(json::parse(o.out), (json{{"additionalContext", c.context}}));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The parsed comparison checks the values; the one after it also fixes the member order and
    // the absence of spaces.
    EXPECT_EQ(json::parse(requests[0].body),
              json::parse(R"({"session_id":"s-2","trigger":"auto","include_durable_context":true,
                  "workspace_id":"11111111-1111-4111-8111-111111111111"})"));
    EXPECT_EQ(requests[0].body,
              R"({"include_durable_context":true,"session_id":"s-2","trigger":"auto",)"
              R"("workspace_id":"11111111-1111-4111-8111-111111111111"})");
  }
}

TEST_F(StopHooks, PostCompactWithoutSessionOrKeyAsksNothing) {
  // The service would restore "S" if asked, so the fallback text in the answers shows that no
  // reply was used.
  fake.route("POST", "/api/v1/session/restore",
             qx::testing::replies::json(R"({"restored":true,"summary":"S"})"));
  // An empty session id is treated like a missing one.
  for (const Outcome& o : {hook("post-compact", {{"session_id", ""}}),
                           hook("post-compact", json::object()),
                           hook("post-compact", {{"session_id", "s"}}, {}, false)}) {
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(json::parse(o.out), (json{{"additionalContext", kNothingRestored}}));
  }
  EXPECT_EQ(fake.request_count(), 0u);
  // Switched off, the hook gives an empty object and not the fallback text, so the agent receives
  // no context at all.
  const Outcome off =
      hook("post-compact", {{"session_id", "s"}}, {{"QUORVELANTRIX_POSTCOMPACT_ENABLED", "false"}});
  EXPECT_EQ(off.out, "{}\n");
  EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace qx::server
