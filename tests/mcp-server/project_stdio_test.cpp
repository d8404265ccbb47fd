// The project tool through the built executable over stdio: its
// refusals reach the agent with the tool's own texts and ask nothing of
// the service's projects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Starts the executable against a fake service and a temporary home, sends three malformed calls
// in one batch and matches the error texts to the calls by position. The fixture's env() ties the
// run to both, and the fake's request log is read afterwards for project paths.
class ProjectStdioTest : public ::testing::Test {
 protected:
  EnvChanges env() {
    return service_env(home.path().string(), fake.base_url());
  }

  qx::testing::FakeService fake;
  qx::testing::TempFolder home{"qx-project-stdio"};
};

TEST_F(ProjectStdioTest, RefusalsCarryTheToolsTexts) {
  const auto results = call_tools({{"project", {{"action", "list"}, {"page", "2"}}},
                                   {"project", {{"action", " list"}}},
                                   {"project", json::array({"get"})}},
                                  env());
  ASSERT_EQ(results.size(), 3u);
  // A missing isError counts as false, so a call that went through without the field fails here.
  for (const auto& r : results) EXPECT_EQ(r.value("isError", false), true) << r.dump();
  EXPECT_THAT(first_text(results[0]), HasSubstr("invalid type: string \"2\", expected i64"));
  // The action is not trimmed: " list" keeps its blank, hence two spaces after the colon.
  EXPECT_THAT(first_text(results[1]),
              HasSubstr("Unknown action:  list. Available actions: list, get, create, update, "
                        "merge, combine, index, delete, purge, forget_local, remove_paths, "
                        "overview, statistics, files, index_status, index_history, ingest_local, "
                        "team_projects, recent_changes."));
  EXPECT_THAT(first_text(results[2]),
              HasSubstr("invalid length 1, expected struct ProjectInput with 22 elements"));
  // Only the projects prefix is ruled out; other requests may stand in the log.
  for (const auto& r : fake.requests()) {
    EXPECT_FALSE(r.path.starts_with("/api/v1/projects")) << r.path;
  }
}

}  // namespace
}  // namespace qx::server::testing
