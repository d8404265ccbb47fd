// Whole `context` turns through the built executable over stdio, against
// the fake service: the fast route and its fallback, the full route with
// the exact smart-context body, the warm repeat and its delta, setup
// replies, and a timed-out fetch against a failed one. HOME is an empty
// folder of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "executable.hpp"
#include "tool_calls.hpp"
#include "fake-service/fake_service.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
namespace canned = qx::testing::replies;

// The workspace that scoped() puts into a call. The expected bodies compare against it as text, so
// a request has to carry the id through unchanged.
constexpr const char* kTurnWs = "11111111-1111-4111-8111-111111111111";
constexpr const char* kTurnPj = "33333333-3333-4333-8333-333333333333";

// Each test gets its own fixture object, and with it an empty home folder and its own fake
// service. Routes and recorded requests therefore do not carry over between tests. The constructor
// body runs after the members exist, so the fake already has its base URL when env() asks for it.
class ContextTurnTest : public ::testing::Test {
 protected:
  ContextTurnTest() {
    // mkdtemp replaces the six X characters inside the buffer it is given, so the pattern has to
    // be a named, writable string and not a temporary or a literal.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qx-context-turn-XXXXXX").string();
    home = std::filesystem::path(::mkdtemp(pattern.data()));
  }
  ~ContextTurnTest() override {
    // The error_code overload reports a failed removal through ec instead of throwing, since an
    // exception leaving a destructor would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  // Builds the environment for one run of the executable. It is put together on each call, because
  // the fake's address is only known at run time.
  EnvChanges env(EnvChanges extra = {}) {
    EnvChanges e = service_env(home.string(), fake.base_url());
    e["QUORVELANTRIX_GROUNDING_ENABLED"] = "0";
    e["QUORVELANTRIX_GROUNDING_ROLLOUT"] = std::nullopt;
    e["QUORVELANTRIX_GROUNDING_FORCE_SHADOW"] = std::nullopt;
    e["QUORVELANTRIX_CONCISE_TOOL_TEXT"] = std::nullopt;
    // Saving exchanges is on unless switched off, and it keeps a turn off
    // the fast route and out of the caches.
    e["QUORVELANTRIX_TRANSCRIPTS_ENABLED"] = "0";
    e["MCP_WIRE_TOKENIZER_MODE"] = std::nullopt;
    e["MCP_CONTEXT_SMART_TIMEOUT_SECS"] = std::nullopt;
    // The test's own entries are written last, so a test can override any setting above, including
    // those from service_env.
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  // Arguments for a turn whose scope is already named. Keys in extra are assigned after the
  // defaults: a new key is added and an equal one replaces the default, so passing workspace_id in
  // extra would win over kTurnWs.
  static json scoped(std::string message, json extra = json::object()) {
    json a = {{"user_message", std::move(message)}, {"workspace_id", kTurnWs},
              {"project_id", kTurnPj}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
  }

  // One executable serving the calls in order; the results, in order.
  std::vector<json> turns(const std::vector<json>& calls, EnvChanges extra = {}) {
    // All calls go to one process, so what a turn leaves in memory, such as the turn count or a
    // cached pack, is there for the next one. Calling turns() again starts another process with
    // the same home folder.
    std::vector<ToolCall> list;
    for (const auto& c : calls) list.push_back({"context", c});
    return call_tools(list, env(std::move(extra)));
  }

  // Reads the first content block. The at() calls throw on a missing key or index, so a malformed
  // result fails the test with an exception instead of reading an absent element.
  static std::string text_of(const json& result) {
    return result.at("content").at(0).at("text").get<std::string>();
  }
  // Copies the recorded requests whose path matches exactly, in the order the fake lists them.
  // Tests index into the result, so they check its size first or use at().
  std::vector<qx::testing::RecordedRequest> requests_to(std::string_view path) const {
    std::vector<qx::testing::RecordedRequest> out;
    for (auto& r : fake.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  std::filesystem::path home;
  qx::testing::FakeService fake;
};

TEST_F(ContextTurnTest, FastRouteAnswersAReadOnlyLookupFromTheHook) {
  fake.route("POST", "/api/v1/context/hook",
             canned::json(R"({"context":"Open tasks: ship it. Try search(mode=\"hybrid\")."})"));
  // A plain lookup with a named scope is what qualifies here. The next test sends the same message
  // with a failing hook to reach the fallback.
  auto results = turns({scoped("list my open tasks")});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["isError"], false);
  // The hook's text is not passed on verbatim: the search hint mode="hybrid" comes back as
  // mode="auto", while the rest is unchanged.
  EXPECT_EQ(text_of(results[0]), R"(Open tasks: ship it. Try search(mode="auto").)");
  EXPECT_TRUE(requests_to("/api/v1/context/smart").empty());
  const auto hook = requests_to("/api/v1/context/hook");
  ASSERT_EQ(hook.size(), 1u);
  // Comparing whole objects also rejects extra keys, so the hook request has to consist of these
  // three fields and nothing else.
  EXPECT_EQ(json::parse(hook[0].body), (json{{"user_message", "list my open tasks"},
                                             {"workspace_id", kTurnWs},
                                             {"project_id", kTurnPj}}));
}

TEST_F(ContextTurnTest, FullRouteSendsTheWholeRequestAndAFailedHookFallsBack) {
  fake.route("POST", "/api/v1/context/hook", canned::error(500, "hook down"));
  fake.route("POST", "/api/v1/context/smart",
             canned::json(R"({"context":"Use the auth module.","summary":"Auth notes"})"));
  // The first message tries the hook, gets a 500 and ends at the smart route. The second goes
  // through the full route with options that show normalising: the format " TEXT " has to arrive
  // as "readable", while max_tokens, client_name and distill keep their values.
  auto results = turns({scoped("list my open tasks"),
                              scoped("fix the login bug", {{"format", " TEXT "},
                                                           {"max_tokens", 9000},
                                                           {"client_name", "claude"},
                                                           {"distill", true}})});
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) EXPECT_EQ(r["isError"], false);

  // Two smart requests for two turns, in call order: index 0 belongs to the fallback and index 1
  // to the full request.
  const auto smart = requests_to("/api/v1/context/smart");
  ASSERT_EQ(smart.size(), 2u);
  const json fallback = json::parse(smart[0].body);
  EXPECT_FALSE(fallback.contains("mode"));
  EXPECT_EQ(fallback["turn_number"], 0);
  // The fallback turn counted twice: once for the hook, once for the pack.
  json full = json::parse(smart[1].body);
  // Recorded by the process at start-up, from its managed rules.
  EXPECT_TRUE(full["rules_content_hash"].is_string());
  // The hash depends on the rules content, so only its type is checked. It is then removed to let
  // the rest be compared as one exact object; a new field in the request body will fail that
  // comparison until it is listed here.
  full.erase("rules_content_hash");
  EXPECT_EQ(full, (json{{"user_message", "fix the login bug"},
                        {"workspace_id", kTurnWs},
                        {"project_id", kTurnPj},
                        {"client_version", "1.0.5"},
                        {"rules_version", "1.0.5"},
                        {"notice_inline", false},
                        {"format", "readable"},
                        {"distill", true},
                        {"max_tokens", 9000},
                        {"session_tokens", 1600},
                        {"context_threshold", 70000},
                        {"save_exchange", false},
                        {"client_name", "claude"},
                        {"tool_surface_profile", "default"},
                        {"turn_number", 2}}))
      << full.dump();
  // The stdio transport carries the text alone (no structured content).
  EXPECT_FALSE(text_of(results[1]).empty());
  EXPECT_FALSE(results[1].contains("structuredContent"));
}

TEST_F(ContextTurnTest, WarmRepeatSendsDeltasThenTheCachedPack) {
  fake.route("POST", "/api/v1/context/smart",
             canned::json(R"({"context":"Deploy notes: use the blue pipeline.","lessons":[{"title":"Check the pipeline"}]})"));
  fake.route("POST", "/api/v1/context/hook", canned::json(R"({"context":"nothing urgent"})"));
  // The same JSON value is used for all five calls. A difference in message, scope or options
  // could make a turn something other than a repeat.
  const json same = scoped("deploy the service to staging", {{"session_tokens", 1000}});
  auto results = turns({same, same, same, same, same});
  ASSERT_EQ(results.size(), 5u);
  // Five turns but a single fetch: the first fills the cache, and the full text of the fifth must
  // come from it as well.
  EXPECT_EQ(requests_to("/api/v1/context/smart").size(), 1u);
  const std::string delta_head = "[CTX-DELTA] Unchanged since previous turn (cache warm).";
  // With results numbered from 0, 1 to 3 are deltas and 4 is the full pack again. At most three
  // short replies thus follow each other before the agent sees the whole context once more.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(text_of(results[i]).starts_with(delta_head)) << i << ": " << text_of(results[i]);
  }
  // The delta still names the title of the first lesson in the cached pack, so the advice is not
  // lost while the pack itself is left out.
  EXPECT_NE(text_of(results[1]).find("Top lesson anchor: \"Check the pipeline\""),
            std::string::npos);
  EXPECT_EQ(text_of(results[4]), text_of(results[0]));
}

TEST_F(ContextTurnTest, UrgentOverlayForcesTheFullPackWithItsMarkedLines) {
  // The second turn would be answered with a delta if the hook were calm, as in the test above.
  // One marked line in the hook's reply is enough to bring back the full text.
  fake.route("POST", "/api/v1/context/smart", canned::json(R"({"context":"Release checklist."})"));
  fake.route("POST", "/api/v1/context/hook",
             std::vector<qx::testing::Reply>{
                 canned::json(R"({"context":"calm\n  [ACTION_REQUIRED] Review PR \r\nother"})")});
  const json same = scoped("prepare the release notes", {{"session_tokens", 1000}});
  auto results = turns({same, same});
  ASSERT_EQ(results.size(), 2u);
  // Of the three hook lines only the marked one is appended. Its two leading spaces and the
  // trailing space and carriage return are trimmed, and "calm" and "other" are dropped.
  EXPECT_EQ(text_of(results[1]),
            text_of(results[0]) + "\n[WARM_OVERLAY]\n[ACTION_REQUIRED] Review PR");
}

TEST_F(ContextTurnTest, TurnWithASessionChecksTheSessionIn) {
  fake.route("POST", "/api/v1/context/smart", canned::json(R"({"context":"Use the auth module."})"));
  // 150 characters, longer than the 120 that the task summary keeps, so the second check-in shows
  // the cut.
  const std::string long_message(150, 'x');
  auto results = turns({scoped("  fix   the\nlogin bug ", {{"session_id", " s-1 "}}),
                        scoped(long_message, {{"session_id", "s-1"}}),
                        // No session: nothing to check in.
                        scoped("and the logout bug")});
  ASSERT_EQ(results.size(), 3u);
  for (const auto& r : results) EXPECT_EQ(r["isError"], false);
  // Detached: the process may end before the last one is sent, but each
  // check-in is under way before the next turn's own requests.
  const auto check_ins = requests_to("/api/v1/coordination/check-in");
  // The lower bound has to be an ASSERT because check_ins[0] is read next. The upper bound of two
  // shows that the third turn, which has no session, sent no check-in.
  ASSERT_GE(check_ins.size(), 1u);
  ASSERT_LE(check_ins.size(), 2u);
  // The session id is trimmed from " s-1 " to "s-1", and runs of spaces and the newline in the
  // message collapse to single spaces, giving "fix the login bug".
  EXPECT_EQ(json::parse(check_ins[0].body),
            (json{{"session_id", "s-1"},
                  {"task_summary", "fix the login bug"},
                  {"workspace_id", kTurnWs},
                  {"project_id", kTurnPj}}));
  // The second check-in can be lost when the process exits, so its content is checked only if it
  // arrived.
  if (check_ins.size() == 2) {
    EXPECT_EQ(json::parse(check_ins[1].body)["task_summary"], std::string(120, 'x'));
  }
}

TEST_F(ContextTurnTest, SetupReplyWhenNothingBindsTheFolder) {
  // The service answers without any workspace or project, which leaves the turn without a scope.
  // The version notice rides along in the same reply and has to reach the agent too.
  fake.route("POST", "/api/v1/session/init",
             canned::json(R"({"version_notice":{"behind":true,"latest":"2.0.0"}})"));
  const auto folder = home / "unbound";
  std::filesystem::create_directories(folder);
  auto results = turns({json{{"user_message", "hello"}, {"folder_path", folder.string()}}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["isError"], false);
  // The whole text is compared, including the line breaks. The notice gives only the latest
  // version, and the current one is shown as "unknown".
  EXPECT_EQ(text_of(results[0]),
            "\u26a0\ufe0f [SETUP_REQUIRED] Quorvelantrix could not resolve a workspace/project "
            "for this folder.\nRun `init(folder_path=\"...\")` to complete setup, then retry "
            "`context(user_message=\"...\")`.\n[VERSION_NOTICE] MCP update recommended (unknown "
            "-> 2.0.0). Run `quorvelantrix-mcp update`.");
  EXPECT_TRUE(requests_to("/api/v1/context/smart").empty());
  // at(0) throws if no init request was made, so a turn that skipped the session step fails here
  // and does not read past the end.
  const json init = json::parse(requests_to("/api/v1/session/init").at(0).body);
  EXPECT_EQ(init["context_hint"], "hello");
  EXPECT_EQ(init["folder_path"], folder.string());
  EXPECT_EQ(init["allow_no_workspace"], true);
}

TEST_F(ContextTurnTest, TimedOutFetchDegradesAndAFailedOneIsAnError) {
  // The timeout is played by a 504 status, so the test does not have to wait for a real deadline
  // to pass.
  fake.route("POST", "/api/v1/context/smart", canned::error(504, "gateway timeout"));
  auto timed_out = turns({scoped("fix the login bug")});
  ASSERT_EQ(timed_out.size(), 1u);
  // A timeout is not flagged as an error: the agent gets a warning text and can go on with its
  // turn.
  EXPECT_EQ(timed_out[0]["isError"], false);
  EXPECT_TRUE(text_of(timed_out[0]).starts_with("\u26a0\ufe0f [CTX_TIMEOUT] Context fetch timed out"))
      << text_of(timed_out[0]);
  EXPECT_NE(text_of(timed_out[0]).find("[SELF_HEAL] Setup was checked but not recovered"),
            std::string::npos);

  // The same path now answers 500. The second turns() call runs in a new process, so nothing held
  // in memory by the timed-out turn can shape this result.
  fake.route("POST", "/api/v1/context/smart", canned::error(500, "boom"));
  auto failed = turns({scoped("fix the login bug")});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["isError"], true);
  // The service's own message has to survive into the error text, so that the agent can see the
  // cause.
  EXPECT_NE(text_of(failed[0]).find("boom"), std::string::npos) << text_of(failed[0]);
}

TEST_F(ContextTurnTest, InputErrorsReachNoService) {
  // A message of blanks counts as missing, and 65 bytes is one more than the tokenizer limit of
  // 64. Both are refused before any fetch.
  auto results = turns({json{{"user_message", "   "}},
                              scoped("x", {{"tokenizer", std::string(65, 't')}})});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["isError"], true);
  EXPECT_NE(text_of(results[0]).find("user_message is required"), std::string::npos);
  EXPECT_NE(text_of(results[1]).find("tokenizer must be at most 64 bytes"), std::string::npos);
  // A failed call may report itself in an activation event from a detached
  // task, which races the process's exit; nothing else may be sent.
  std::string seen;
  // Unexpected requests are gathered as text and not counted, so a failure prints the method and
  // path of each one.
  for (const auto& r : fake.requests()) {
    if (r.path != "/api/v1/activation/events") seen += r.method + " " + r.path + "\n";
  }
  EXPECT_EQ(seen, "");
}

}  // namespace
}  // namespace qx::server::testing
