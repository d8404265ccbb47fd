// The graph tool through the built executable over stdio: a Code Health
// read reaches the agent with its recommendations, and a refusal sends
// nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/graph_routes.hpp"
#include "fake-service/project_store.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Puts a project and the graph routes on an in-process fake, runs two graph calls in a child
// process, then checks both the text returned and the requests the fake recorded. The project id
// ties these together: the fixture registers it, the first call names it, and the recorded target
// must carry it.
constexpr const char* kGraphStdioProject = "7c000000-0000-4000-8000-0000000000e5";

class GraphStdioTest : public ::testing::Test {
 protected:
  GraphStdioTest() {
    // The scope resolver checks the named project before the graph is asked.
    projects = qx::testing::ProjectStore::install(fake);
    projects->add_project("graph-app", std::nullopt, std::nullopt, kGraphStdioProject);
    qx::testing::install_tool_domain_routes(fake);
    graph = qx::testing::GraphRoutes::install(fake);
  }

  // Declared first, so it exists before the constructor body installs on it and is destroyed after
  // the members below.
  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::ProjectStore> projects;
  std::shared_ptr<qx::testing::GraphRoutes> graph;
  qx::testing::TempFolder home{"qx-graph-stdio"};
};

TEST_F(GraphStdioTest, ACodeHealthReadAndARefusalReachTheAgent) {
  // Set before the calls, since the child asks for it while they run. The run carries only
  // regressed_count, so the expected text shows 0 open and 0 resolved beside 2 regressed.
  graph->set_response(qx::testing::graph_endpoint::HISTORY,
                      R"({"runs":[{"analysis_kind":"unused_code","regressed_count":2}]})");
  // The first action is in mixed case and must still be recognised; the second leaves out
  // target_node_id to be refused.
  const auto results = call_tools(
      {{"graph",
        {{"action", "Code_Quality_History"}, {"project_id", kGraphStdioProject}, {"limit", 5}}},
       {"graph", {{"action", "path"}, {"source_node_id", "a"}}}},
      service_env(home.path().string(), fake.base_url()));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].value("isError", false), false) << results[0].dump();
  EXPECT_THAT(first_text(results[0]),
              HasSubstr("Code Health history returned 1 saved run.\n"
                        "Latest unused_code: 0 open, 0 resolved, 2 regressed.\n"
                        "Recommendations:\n- Regressions are present;"));
  EXPECT_EQ(results[1].value("isError", false), true);
  EXPECT_THAT(first_text(results[1]), HasSubstr("target_node_id is required"));
  const auto sent = graph->requests(qx::testing::graph_endpoint::HISTORY);
  ASSERT_EQ(sent.size(), 1u);
  // The project id travels in the path and the limit of 5 in the query.
  EXPECT_EQ(sent[0].target,
            std::string("/api/v1/graph/quality-history/") + kGraphStdioProject + "?limit=5");
  // Shows the refusal came before any request for a path.
  EXPECT_TRUE(graph->requests(qx::testing::graph_endpoint::KNOWLEDGE_PATH).empty());
}

}  // namespace
}  // namespace qx::server::testing
