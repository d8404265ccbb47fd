// What the integration tool's tests share: the fake service with its
// integration routes, one client (so its response cache lives across calls,
// on a clock the test moves) whose configured default workspace and HTTP
// role a test may choose, a session manager whose account a test puts in
// team scope, and readers of an outcome and of what was sent.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake-service/integration_routes.hpp"
#include "mcp-client/calls/account_context.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/integration/tool.hpp"
#include "support/tool_outcome.hpp"

namespace qx::tools::testing {

inline constexpr const char* kIntegWs = "1e7e0000-0000-4000-8000-000000000001";
inline constexpr const char* kIntegDefaultWs = "1e7e0000-0000-4000-8000-000000000002";

class IntegrationFixture : public qx::testing::ClientFixture {
 protected:
  IntegrationFixture()
      : routes(qx::testing::IntegrationRoutes::install(fake)),
        client(make_client(config(), clocked())),
        sessions(std::make_shared<session::SessionManager>(client, config())),
        tool(make_integration_tool({client, sessions})) {}

  client::McpClientOptions clocked() {
    client::McpClientOptions options;
    options.cache_clock = [this] { return now; };
    return options;
  }

  void set_default_workspace(std::optional<std::string> ws) {
    client.edit_config([&](types::ClientConfig& c) { c.default_workspace_id = ws; });
  }
  void set_gateway_mode(bool on) {
    client.edit_config([&](types::ClientConfig& c) { c.gateway_mode = on; });
  }
  void set_team_mode(bool team) {
    client::AccountContextSnapshot account;
    account.user_id = types::Uuid::parse("44444444-4444-4444-8444-444444444444").value();
    account.account_type = team ? "team" : "individual";
    account.has_team_membership = team;
    account.selected_context = team ? "team" : "personal";
    sessions->set_account_state(team ? types::AccountMode::Team : types::AccountMode::Personal,
                                !team, account, false);
  }

  // A call as the stdio caller makes it: its own user scope, so the status
  // entry is kept.
  ToolOutcome call(nlohmann::json arguments) {
    return client::with_request_user_scope("l:stdio:integration-tests", [&] {
      ToolContext context{.name = "integration"};
      return tool->run(std::move(arguments), context);
    });
  }

  // The requests of one call alone.
  struct IntegSent {
    ToolOutcome outcome;
    std::vector<qx::testing::RecordedRequest> requests;
    std::string line(std::size_t i = 0) const {
      return requests.at(i).method + " " + requests.at(i).target;
    }
    nlohmann::json body(std::size_t i = 0) const {
      return nlohmann::json::parse(requests.at(i).body, nullptr, false);
    }
  };
  IntegSent send(nlohmann::json arguments) {
    fake.clear_requests();
    ToolOutcome outcome = call(std::move(arguments));
    return {std::move(outcome), fake.requests()};
  }


  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::shared_ptr<qx::testing::IntegrationRoutes> routes;
  client::McpClient client;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<BoundTool> tool;
};

}  // namespace qx::tools::testing
