// The integration tool through the built executable over stdio: one process
// keeps the status it read for the stdio caller, so the connected list after
// a status of all asks the service nothing; a dot segment is refused before
// anything is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/integration_routes.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* kIntegStdioWs = "1e7e0000-0000-4000-8000-0000000000aa";

// Gives the workspace three providers in different states, so the test can tell which of them
// count as connected.
class IntegrationStdioTest : public ::testing::Test {
 protected:
  // `fake` is declared before `routes`, so it already exists when the routes are installed on it.
  IntegrationStdioTest() : routes(qx::testing::IntegrationRoutes::install(fake)) {
    routes->connect("slack");
    routes->connect("linear", "syncing");
    routes->connect("notion", "error");
  }

  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::IntegrationRoutes> routes;
  qx::testing::TempFolder home{"qx-integration-stdio"};
};

// The three calls depend on their order: the status of all providers has to be read before the
// connected list can be answered from what was kept.
TEST_F(IntegrationStdioTest, StatusIsKeptForTheCallerAndDotSegmentsAreRefused) {
  const auto results = call_tools(
      {{"integration", {{"provider", "ALL"}, {"action", "status"}, {"workspace_id", kIntegStdioWs}}},
       {"integration", {{"provider", "github"}, {"action", "connected"}, {"workspace_id", kIntegStdioWs}}},
       {"integration", {{"provider", "notion"}, {"action", "get_page"}, {"page_id", ".."},
                        {"workspace_id", kIntegStdioWs}}}},
      service_env(home.path().string(), fake.base_url()));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].value("isError", false), false) << results[0].dump();
  EXPECT_EQ(first_text(results[0]), "Retrieved 3 integration statuses.");
  EXPECT_EQ(results[1].value("isError", false), false) << results[1].dump();
  // Of the three statuses, "linear" is listed while syncing and "notion" is left out for its
  // error. The call named github, yet the list covers the whole workspace.
  EXPECT_THAT(first_text(results[1]), HasSubstr("Connected integrations: slack, linear."));
  EXPECT_EQ(results[2].value("isError", false), true);
  EXPECT_THAT(first_text(results[2]), HasSubstr("Invalid page_id"));

  std::size_t status_reads = 0;
  for (const auto& r : fake.requests()) {
    // The refused get_page must leave no request under the provider's path, so the ".." was
    // stopped before sending.
    EXPECT_FALSE(r.path.starts_with("/api/v1/integrations/notion")) << r.target;
    if (r.path.ends_with("/status")) {
      ++status_reads;
      // Compares the full target, so an added query string would fail too.
      EXPECT_EQ(r.target, std::string("/api/v1/integrations/workspaces/") + kIntegStdioWs +
                              "/integrations/status");
    }
  }
  // Zero would mean the status was never fetched, and two that the connected call asked again
  // instead of using the kept one.
  EXPECT_EQ(status_reads, 1u);
}

}  // namespace
}  // namespace qx::server::testing
