// The project tool's index roads and `projects_index` through the built
// executable over stdio, against the fake service's project store: the job
// request, refusals that send nothing, and a local ingest that binds a new
// project and answers before its background run. HOME is a folder of the
// test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "executable.hpp"
#include "fake-service/ingest_service.hpp"
#include "fake-service/project_store.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kIndexWs = "31111111-1111-4111-8111-111111111111";
constexpr const char* kIndexProject = "ABCDEF00-0000-4000-8000-00000000000A";

class ProjectIndexStdioTest : public ::testing::Test {
 protected:
  ProjectIndexStdioTest()
      : store(qx::testing::ProjectStore::install(fake)),
        ingest(qx::testing::IngestService::install(fake)) {
    store->add_workspace("Team", kIndexWs);
    ingest->set_project_workspace(kIndexWs);
  }

  std::vector<json> calls(const std::vector<ToolCall>& list) {
    EnvChanges e = service_env(home.path().string(), fake.base_url());
    e["QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT"] = std::nullopt;
    e["QUORVELANTRIX_TOOLSET"] = "full";
    e["QUORVELANTRIX_CONSOLIDATED"] = "0";
    return call_tools(list, e);
  }
  std::size_t requests_to_suffix(std::string_view suffix) const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path.ends_with(suffix) ? 1 : 0;
    return n;
  }

  qx::testing::TempFolder home{"qx-project-index-stdio"};
  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::ProjectStore> store;
  std::shared_ptr<qx::testing::IngestService> ingest;
};

TEST_F(ProjectIndexStdioTest, IndexJobsAndRefusals) {
  const std::string missing = (home.path() / "gone").string();
  const auto results = calls({
      {"projects_index", json::object()},
      {"projects_index", {{"project_id", "nope"}}},
      {"project", {{"action", "index"}, {"project_id", "nope"}}},
      {"project", {{"action", "index"}, {"project_id", kIndexProject}, {"path", missing}}},
      {"projects_index", {{"project_id", kIndexProject}}},
      {"project", {{"action", "index"}, {"project_id", kIndexProject}}},
  });
  ASSERT_EQ(results.size(), 6u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(results[i].value("isError", false), true) << i;
  EXPECT_THAT(first_text(results[0]), HasSubstr("missing field `project_id`"));
  EXPECT_THAT(first_text(results[1]),
              HasSubstr("Invalid project_id format. Provide a valid UUID."));
  EXPECT_THAT(first_text(results[2]),
              HasSubstr("Invalid project_id format. Provide a valid UUID."));
  EXPECT_THAT(first_text(results[3]), HasSubstr("Path not found: " + missing + "."));

  EXPECT_EQ(results[4].value("isError", true), false) << results[4].dump();
  EXPECT_EQ(first_text(results[4]),
            std::string("Index job queued for project ") + kIndexProject + ".");
  EXPECT_EQ(first_text(results[5]),
            "Index job queued for project abcdef00-0000-4000-8000-00000000000a.");
  const auto jobs = store->index_jobs();
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& job : jobs) {
    EXPECT_EQ(job.path, "/api/v1/projects/abcdef00-0000-4000-8000-00000000000a/index");
  }
}

TEST_F(ProjectIndexStdioTest, IngestLocalCreatesTheProjectAndAnswersAtOnce) {
  const std::filesystem::path app = home.path() / "app";
  qx::testing::write_file(app / "main.rs", "fn main() {}\n");
  const auto results = calls({
      {"project", {{"action", "ingest_local"}, {"workspace_id", kIndexWs}, {"path", app.string()}}},
  });
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].value("isError", true), false) << results[0].dump();
  EXPECT_EQ(first_text(results[0]),
            "Created project 'app' in workspace 'Team' and updating index in background for "
            "directory: " +
                app.string() + ". Use 'project' with action 'index_status' to monitor progress.");
  ASSERT_EQ(store->created().size(), 1u);
  EXPECT_EQ(store->created()[0]["name"], "app");
  EXPECT_EQ(store->created()[0]["workspace_id"], kIndexWs);
  std::string created_id;
  for (const auto& p : store->projects()) {
    if (p.name == "app") created_id = p.id;
  }
  // The folder is bound to the new project and its registry entry names it.
  EXPECT_TRUE(std::filesystem::exists(app / ".quorvelantrix" / "config.json"));
  const json registry =
      json::parse(qx::testing::read_file(home.path() / ".quorvelantrix" / "indexed-projects.json"));
  EXPECT_EQ(registry["projects"][app.string()]["project_id"], created_id);
}

}  // namespace
}  // namespace qx::server::testing
