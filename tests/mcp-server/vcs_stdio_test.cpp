// The vcs tool through the built executable over stdio: calls without a
// workspace take the configured one, the requests reach the service with
// their segments encoded as the agent's texts demand, and a value that
// would climb out of its segment is refused without a request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "fake-service/vcs_routes.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// The test sends three vcs calls through the executable and compares what the agent is told with
// what the fake service recorded. The fixture installs its routes first, and the executable then
// learns the service's address and the workspace from its environment. No call names a workspace,
// so the configured id has to appear in each recorded path. Two calls end in a request, and the
// third ends in an error alone.
constexpr const char* kVcsStdioWs = "0c0ffee0-0000-4000-8000-0000000000e1";

class VcsStdioTest : public ::testing::Test {
 protected:
  VcsStdioTest()
      : controls(qx::testing::install_tool_domain_routes(fake)),
        vcs(qx::testing::VcsRoutes::install(fake)) {
    // Two entries here are what make the first call answer "Retrieved 2 changed files."
    vcs->answer_with(R"([{"filename":"src/a.c"},{"filename":"src/b.c"}])");
  }

  // Must stay above `controls` and `vcs`: members are built in declaration order, and both
  // initialisers install routes on it.
  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::AccountReadinessControls> controls;
  std::shared_ptr<qx::testing::VcsRoutes> vcs;
  qx::testing::TempFolder home{"qx-vcs-stdio"};
};

TEST_F(VcsStdioTest, CallsReachTheServiceEncodedAndARefusalSendsNothing) {
  auto env = service_env(home.path().string(), fake.base_url());
  env["QUORVELANTRIX_WORKSPACE_ID"] = kVcsStdioWs;
  const auto results = call_tools(
      {{"vcs",
        {{"action", "get_pull_diff"}, {"owner", "my team"}, {"repo", "app"}, {"number", 42}}},
       {"vcs",
        {{"action", "create_issue"}, {"repo", "group/sub/app"}, {"title", " Crash & burn "}}},
       {"vcs", {{"action", "get_commit"}, {"repo_ref", "acme/api"}, {"sha", " .. "}}}},
      env);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].value("isError", false), false) << results[0].dump();
  EXPECT_EQ(first_text(results[0]), "Retrieved 2 changed files.");
  EXPECT_EQ(results[1].value("isError", false), false) << results[1].dump();
  EXPECT_EQ(first_text(results[1]), "Issue created.");
  EXPECT_EQ(results[2].value("isError", false), true);
  EXPECT_THAT(first_text(results[2]), HasSubstr("Invalid sha"));

  const std::string prefix = std::string("/api/v1/integrations/workspaces/") + kVcsStdioWs + "/vcs";
  const auto seen = vcs->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  // Owner and repo travel as one path segment: "my team" and "app" are joined by a slash that
  // becomes %2F, and the space becomes %20.
  EXPECT_EQ(seen[0].target, prefix + "/repos/my%20team%2Fapp/pulls/42/files");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].target, prefix + "/repos/group%2Fsub%2Fapp/issues");
  // The title loses its outer blanks but keeps its ampersand, which needs no escaping in a JSON
  // body.
  EXPECT_EQ(seen[1].body, R"({"title":"Crash & burn"})");
  for (const auto& r : fake.requests())
    EXPECT_EQ(r.path.find("/commits"), std::string::npos) << r.target;
}

}  // namespace
}  // namespace qx::server::testing
