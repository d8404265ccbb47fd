/*
 * Sends one success and one failure report through a real client to a fake HTTP service and checks
 * that the posted bodies carry the session's identifiers. The fixture makes its runtime current,
 * points the client at the fake service and answers the activation route with an empty object. The
 * report calls give the test nothing to wait on, so it waits for two requests before it reads
 * them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/state_home.hpp"
#include "mcp-tools/session_telemetry.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {
namespace {

using types::Uuid;

// The execution wrapper's two reports reach the activation endpoint with
// the session's binding.
class ActivationReports : public testing::StateHome {
 protected:
  ActivationReports() : runtime_(2) {
    types::Runtime::set_current(&runtime_);
    types::ClientConfig config;
    config.base_url = fake.base_url();
    config.user_agent = "qx-test/1";
    config.api_key = "test-key";
    client = std::make_shared<client::McpClient>(client::new_mcp_client(config).value());
    fake.route("POST", "/api/v1/activation/events", testing::replies::json("{}"));
  }
  ~ActivationReports() override {
    // Members are destroyed only after this body, so the runtime shuts down, with a five second
    // deadline, while the client and the fake service still exist.
    runtime_.shutdown(types::Deadline::after(std::chrono::seconds(5)));
    types::Runtime::set_current(nullptr);
  }

  testing::FakeService fake;
  std::shared_ptr<client::McpClient> client;

 private:
  // Declared after fake and client, so it is destroyed before them.
  types::Runtime runtime_;
};

TEST_F(ActivationReports, SuccessAndFailureCarryTheSession) {
  SessionBinding session;
  session.session_id = "report-" + Uuid::new_v4().to_string();
  session.workspace_id = Uuid::parse("22222222-2222-4222-8222-222222222222").value();
  session.project_id = Uuid::parse("33333333-3333-4333-8333-333333333333").value();
  build_activation_event(client, session, "search", "search");
  send_activation_event(client, session, "tool_execution", types::ClientError::Timeout{30});
  ASSERT_TRUE(fake.wait_for_requests(2, std::chrono::seconds(10)));
  std::map<std::string, nlohmann::json> by_name;
  // Keyed by event name, so the checks do not depend on which report arrives first.
  for (const auto& r : fake.requests()) {
    auto body = nlohmann::json::parse(r.body);
    by_name[body["event_name"]] = body;
  }
  const auto& success = by_name.at("first_mcp_action_succeeded");
  EXPECT_EQ(success["session_id"], *session.session_id);
  EXPECT_EQ(success["project_id"], session.project_id->to_string());
  EXPECT_EQ(success["properties"]["tool_name"], "search");
  const auto& failure = by_name.at("mcp_connection_failed");
  EXPECT_EQ(failure["error_stage"], "tool_execution");
  EXPECT_EQ(failure["error_code"], "gateway_timeout");
  EXPECT_EQ(failure["workspace_id"], session.workspace_id->to_string());
}

}  // namespace
}  // namespace qx::tools
