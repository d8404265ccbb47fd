// The hooks' own requests against the local fake service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "fake-service/fake_service.hpp"
#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "support/key_material.hpp"
#include "support/returns_in_time.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

using qx::testing::FakeService;
using qx::testing::ScopedSettings;
namespace replies = qx::testing::replies;
using Vars = std::map<std::string, std::string>;

// The key defaults to a non-empty one because the request functions send nothing when it is empty.
// The address is the fake's own, so requests stay on this machine. Workspace and project stay
// unset, and a test that wants them in the body sets them itself.
HookApiConfig config_for(const FakeService& fake, std::string key = "k") {
  HookApiConfig c;
  c.api_key = std::move(key);
  c.api_url = fake.base_url();
  return c;
}

TEST(HookApi, TaskRequestAndTheIdOfItsReply) {
  const ScopedSettings settings;
  FakeService fake;
  // The id sits one level down, under data, and the status is 201 rather than 200; both have to be
  // accepted for t1 to come back.
  fake.route("POST", "/api/v1/tasks", replies::json(R"({"data":{"id":"t1"}})", 201));
  HookApiConfig config = config_for(fake);
  config.workspace_id = "ws";
  config.project_id = "pr";
  EXPECT_EQ(create_hook_tasks(config, "Title", "desc", "plan-1", "todo"), "t1");
  // This has to be an ASSERT: front() on an empty list is undefined behaviour, so the test must
  // stop here if nothing arrived.
  ASSERT_EQ(fake.request_count(), 1u);
  const auto request = fake.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("X-API-Key"), "k");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), types::default_user_agent());
  // The whole text can be compared because nlohmann::json keeps object members sorted by name,
  // which puts description first and workspace_id last. The hook tag is not an argument of the
  // call; create_hook_tasks adds it.
  EXPECT_EQ(request.body,
            R"({"description":"desc","plan_id":"plan-1","project_id":"pr","status":"todo",)"
            R"("tags":["hook"],"title":"Title","workspace_id":"ws"})");
}

TEST(HookApi, FailedTaskRepliesGiveNoId) {
  const ScopedSettings settings;
  FakeService fake;
  // One reply for each way of getting no id: an error status, a body that is not JSON, and an id
  // that is a number. The 7 must not be turned into the text "7".
  fake.route("POST", "/api/v1/tasks",
             std::vector<qx::testing::Reply>{replies::error(500, "boom"), replies::text("not json"),
                                             replies::json(R"({"id":7})")});
  const HookApiConfig config = config_for(fake);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(create_hook_tasks(config, "t"), std::nullopt) << i;
  // Three calls make exactly three requests, so a failed one is not sent again.
  EXPECT_EQ(fake.request_count(), 3u);
  // Arguments left out add no member to the body, neither as null nor as an empty string.
  EXPECT_EQ(fake.requests().front().body, R"({"tags":["hook"],"title":"t"})");
}

TEST(HookApi, WithoutAKeyNothingIsSent) {
  const ScopedSettings settings;
  FakeService fake;
  const HookApiConfig config = config_for(fake, "");
  EXPECT_EQ(create_hook_tasks(config, "t"), std::nullopt);
  post_hook_memory_event(config, "e", nlohmann::json::object(), {"hook"});
  // post_hook_memory_event returns nothing, so the count is the only sign that it stopped before
  // sending.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST(HookApi, MemoryEventCarriesItsContentAsText) {
  const ScopedSettings settings;
  FakeService fake;
  // The event is refused on purpose: the caller gets neither an exception nor a result, and the
  // count below shows a single attempt.
  fake.route("POST", "/api/v1/memory/events", replies::error(503, "down"));
  HookApiConfig config = config_for(fake);
  config.workspace_id = "ws";
  post_hook_memory_event(config, "Stop checkpoint",
                         nlohmann::json::parse(R"({"z":1,"a":{"q":"\"x\""}})"), {"hook", "stop"});
  ASSERT_EQ(fake.request_count(), 1u);
  const auto request = fake.requests().front();
  EXPECT_EQ(request.path, "/api/v1/memory/events");
  // The report is dumped to text and that text is then quoted as a JSON string, so it is escaped
  // twice: the value "x" with its quotes becomes \"x\" in the report and \\\"x\\\" in the body.
  // Members are sorted at both levels, so a precedes z although the input has z first.
  EXPECT_EQ(request.body,
            R"({"content":"{\"a\":{\"q\":\"\\\"x\\\"\"},\"z\":1}","event_type":"operation",)"
            R"("importance":"low","source_type":"hook","tags":["hook","stop"],"title":)"
            R"("Stop checkpoint","workspace_id":"ws"})");
}

// The event's texts are judged where the event is made, so the client
// sends its body as made: a key in the title, in a tag, in one string of
// the report and with its lines across the report's strings leaves in
// none of them, and the body and the report it carries stay JSON.
TEST(HookApi, AMemoryEventsTextsAreJudgedWhereTheEventIsMade) {
  const ScopedSettings settings;
  FakeService fake;
  fake.route("POST", "/api/v1/memory/events", replies::json("{}", 201));
  const HookApiConfig config = config_for(fake);
  const std::string key = qx::testing::openssh_private_key();
  nlohmann::json lines = nlohmann::json::array();
  // Cuts the key after each newline and leaves the newline on its piece, so the pieces joined give
  // the key again. For "ab\ncd\n", at goes 0, 3, 6 and the pieces are "ab\n" and "cd\n".
  for (std::size_t at = 0; at < key.size();) {
    const std::size_t end = std::min(key.size(), key.find('\n', at) + 1);
    lines.push_back(key.substr(at, end - at));
    at = end;
  }
  // The report holds the key twice: whole inside one string, and spread over an array in which no
  // single string contains all of it. The second form is missed by a check that looks at one
  // string at a time.
  const nlohmann::json report = {{"message", "before\n" + key + "after"}, {"lines", lines}};
  post_hook_memory_event(config, "Stop failure: " + key, report, {"hook", key});
  ASSERT_EQ(fake.request_count(), 1u);
  const std::string body = fake.requests().front().body;
  // Forty characters from the line after the header. The sample contains no newline, which JSON
  // would escape, so a leaked key would show up in the body in just this form.
  const std::string body_line = key.substr(key.find('\n') + 1, 40);
  EXPECT_EQ(body.find(body_line), std::string::npos) << body;
  EXPECT_EQ(body.find("BEGIN OPENSSH"), std::string::npos);
  // With exceptions turned off, a broken body gives a discarded value, and the next line fails
  // with the body printed instead of the test ending in a throw.
  const auto sent = nlohmann::json::parse(body, nullptr, false);
  ASSERT_TRUE(sent.is_object()) << body;
  EXPECT_TRUE(sent.at("title").get<std::string>().starts_with("Stop failure: [private key removed"));
  EXPECT_EQ(sent.at("tags").at(0), "hook");
  EXPECT_NE(sent.at("tags").at(1).get<std::string>().find("[private key removed"), std::string::npos);
  // The content is JSON text inside a JSON string, so it needs a parse of its own. Removing the
  // key must not have damaged its quoting.
  const auto carried = nlohmann::json::parse(sent.at("content").get<std::string>(), nullptr, false);
  ASSERT_TRUE(carried.is_object());
  const std::string message = carried.at("message").get<std::string>();
  EXPECT_TRUE(message.starts_with("before\n[private key removed")) << message;
  EXPECT_TRUE(message.ends_with("after")) << message;
}

TEST(HookApi, UserAgentFallsBackToTheBuiltInOne) {
  // Outer blanks are trimmed first, so two spaces count as no value. A newline or the DEL
  // character inside then rejects the whole value instead of being cut out, while an inner tab is
  // kept.
  const std::pair<const char*, std::string> cases[] = {
      {"  ", types::default_user_agent()},
      {"agent\nx", types::default_user_agent()},
      {"agent\x7f", types::default_user_agent()},
      {" my-agent/2\t(ci) ", "my-agent/2\t(ci)"},
  };
  for (const auto& [value, expected] : cases) {
    const ScopedSettings settings(Vars{{"QUORVELANTRIX_USER_AGENT", value}});
    EXPECT_EQ(hook_user_agent(), expected) << value;
  }
}

TEST(HookApi, TheBaseAddressIsUsedAsGiven) {
  const ScopedSettings settings;
  FakeService fake;
  fake.route("POST", "*", replies::json("{}"));
  HookApiConfig config = config_for(fake);
  // One extra slash here gives two in the target, since the path is appended with its own slash
  // and nothing merges them.
  config.api_url += "/";
  post_hook_memory_event(config, "e", nlohmann::json::object(), {});
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests().front().target, "//api/v1/memory/events");
}

TEST(HookApi, ARequestEndsWithItsCallersTime) {
  const ScopedSettings settings;
  FakeService fake;
  // The reply takes far longer than the limits below, so a call that returns in time was ended by
  // its deadline or its stop token and not by an answer.
  fake.route("POST", "/api/v1/tasks", replies::slow(replies::json(R"({"id":"late"})"),
                                                    std::chrono::seconds(30)));
  const HookApiConfig config = config_for(fake);

  // The caller's deadline comes long before the task's own 8 seconds.
  std::optional<std::string> id = "unset";
  ASSERT_TRUE(qx::testing::returns_in_time(
      [&] {
        id = create_hook_tasks(config, "t", {}, {}, {},
                               {types::Deadline::after(std::chrono::milliseconds(200)), {}});
      },
      std::chrono::seconds(4)));
  EXPECT_EQ(id, std::nullopt);

  // So does a stop requested while the request waits.
  std::stop_source stop;
  // The first call's request must be forgotten. Otherwise the wait below would be satisfied at
  // once, and the stop could come before the second request is sent.
  fake.clear_requests();
  std::thread stopper([&] {
    if (fake.wait_for_requests(1, std::chrono::seconds(10))) stop.request_stop();
  });
  id = "unset";
  // The result is stored, not asserted here, because a failing ASSERT leaves the function, and
  // destroying a thread that has not been joined calls std::terminate. With a deadline of never,
  // the stop token is the caller's only limit.
  const bool returned = qx::testing::returns_in_time(
      [&] { id = create_hook_tasks(config, "t", {}, {}, {}, {types::Deadline::never(), stop.get_token()}); },
      std::chrono::seconds(4));
  stopper.join();
  ASSERT_TRUE(returned);
  EXPECT_EQ(id, std::nullopt);
}

}  // namespace
}  // namespace qx::server::hooks
