// The time-limited GET (value, core error, elapsed) and /auth/me as a plain
// value.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "mcp-client/calls/help.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

class HelpCallsTest : public ClientFixture {};

std::string outcome_text(const client::ApiGetOutcome& outcome) {
  const auto* error = std::get_if<types::ClientError>(&outcome);
  if (error != nullptr) return types::to_string(*error);
  return std::holds_alternative<client::ApiGetElapsed>(outcome) ? "elapsed" : "a value";
}

TEST_F(HelpCallsTest, TimeLimitedGetYieldsTheValueOrTheCoreErrorWhenInTime) {
  fake.route("GET", "/api/v1/mcp/version", replies::json(R"({"latest":"1.2.3"})"));
  fake.route("GET", "/api/v1/integrations/workspaces/:ws/vcs/repos", replies::error(404, "not linked"));
  auto c = make_client();

  auto version = client::api_get_json(c, "/mcp/version", 2s);
  ASSERT_TRUE(std::holds_alternative<types::JsonValue>(version));
  EXPECT_EQ(std::get<types::JsonValue>(version).get()["latest"], "1.2.3");

  const std::string repos = "/integrations/workspaces/12121212-1212-4121-8121-121212121212/vcs/repos?per_page=10";
  auto missing = client::api_get_json(c, repos, 3s);
  ASSERT_TRUE(std::holds_alternative<types::ClientError>(missing));
  const auto* http = std::get<types::ClientError>(missing).get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 404);

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/api/v1/mcp/version");
  EXPECT_EQ(sent[1].target, "/api/v1" + repos);
}

TEST_F(HelpCallsTest, SilentServiceElapsesAtTheLimitWithoutAnotherAttempt) {
  fake.route("GET", "/api/v1/mcp/version", replies::slow(replies::json("{}"), 3s));
  auto c = make_client();
  const auto started = std::chrono::steady_clock::now();
  auto outcome = client::api_get_json(c, "/mcp/version", 300ms);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(std::holds_alternative<client::ApiGetElapsed>(outcome)) << outcome_text(outcome);
  EXPECT_GE(took, 300ms);
  // Gave up at the limit instead of waiting for the slow reply.
  EXPECT_LT(took, 3s);
  // On a loaded machine the one request may reach the fake only after the
  // call gave up on it, or never leave at all when the limit passed before
  // it was written; no second one follows.
  EXPECT_FALSE(fake.wait_for_requests(2, 500ms));
  EXPECT_LE(fake.request_count(), 1u);
  EXPECT_TRUE(recorded_delays().empty());
}

TEST_F(HelpCallsTest, RetriesCountAgainstTheLimit) {
  // A retry wait that would outlast the limit is not entered.
  fake.route("GET", "/api/v1/mcp/version", replies::error(503, "busy"));
  auto c = make_client();
  auto outcome = client::api_get_json(c, "/mcp/version", 500ms);
  EXPECT_FALSE(std::holds_alternative<types::JsonValue>(outcome));
  EXPECT_EQ(fake.request_count(), 1u);
}

TEST_F(HelpCallsTest, AuthMeComesBackUntouched) {
  fake.route("GET", "/api/v1/auth/me", replies::json(R"({"user":{"email":"a@example.test"},"extra":[1]})"));
  auto c = make_client();
  auto me = client::get_auth_me_json(c);
  ASSERT_TRUE(me.ok()) << types::to_string(me.error());
  EXPECT_EQ(me->get(), nlohmann::json::parse(R"({"user":{"email":"a@example.test"},"extra":[1]})"));

  fake.route("GET", "/api/v1/auth/me", replies::error(401, "expired"));
  auto refused = client::get_auth_me_json(c);
  ASSERT_FALSE(refused.ok());
  ASSERT_NE(refused.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(refused.error().get<types::ClientError::Http>()->status, 401);
}

}  // namespace
}  // namespace qx::testing
