// The first index: a known project is indexed into straight away; without
// one a project is created from the folder's name and its credential-free
// repository address (real Git checkouts), then the ingest runs. The
// reply's summary is checked over odd replies, and one run goes through
// the real local ingest against the fake's ingest routes.
#include "mcp-server/setup/indexing/first_index.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "mcp-server/recording_ingest.hpp"
#include "fake-service/ingest_service.hpp"
#include "fake-service/project_store.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/git_fixture.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"
#include "support/test_client.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::ProjectStore;
using qx::testing::StoreRoute;
using types::Uuid;

class FirstIndex : public ::testing::Test {
 protected:
  FirstIndex() { fs::create_directories(home); }
  fs::path checkout(const std::string& name, const std::vector<std::string>& remotes) {
    const fs::path repo = dir.path() / "src" / name;
    fs::create_directories(repo);
    qx::testing::run_git(repo, home, {"init", "-q"});
    for (std::size_t i = 0; i < remotes.size(); ++i) {
      // Several remotes none of which is "origin": no single one to trust.
      const std::string remote = remotes.size() == 1 ? "origin" : "up" + std::to_string(i);
      qx::testing::run_git(repo, home, {"remote", "add", remote, remotes[i]});
    }
    return repo;
  }
  std::size_t project_posts() const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.method == "POST" && r.path == "/api/v1/projects";
    return n;
  }

  qx::testing::TempFolder dir{"qx-first-index"};
  const fs::path home = dir.path() / "home";
  qx::testing::ScopedSettings settings{{{"HOME", (dir.path() / "home").string()}}};
  qx::testing::FakeService fake;
  std::shared_ptr<ProjectStore> store = ProjectStore::install(fake);
  client::McpClient client =
      qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()));
  const std::string ws = store->add_workspace("Team");
  server::testing::RecordingIngest ingest;
};

TEST_F(FirstIndex, KnownProjectIsIndexedWithoutLookingAtGit) {
  // Two remotes naming different repositories would make the identity
  // ambiguous: with a project given it is never read.
  const fs::path app =
      checkout("app", {"https://git.example.com/a/app", "https://git.example.com/b/app"});
  const Uuid project = Uuid::parse("0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d").value();
  ingest.reply =
      types::JsonValue(json{{"committed", true}, {"files_indexed", 120}, {"scan_complete", true}});
  auto outcome = bind_project_and_index(app, ws, client, project, ingest);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->files_indexed, 120);
  EXPECT_TRUE(outcome->committed);
  EXPECT_TRUE(outcome->scan_complete);
  EXPECT_EQ(fake.request_count(), 0u);
  ASSERT_EQ(ingest.requests.size(), 1u);
  tools::LocalIngestRequest expected;
  expected.path = app.string();
  expected.workspace_id = Uuid::parse(ws).value();
  expected.project_id = project;
  expected.force = false;
  expected.include_media = false;
  expected.background = true;
  EXPECT_EQ(ingest.requests[0], expected);
}

TEST_F(FirstIndex, CreatedProjectCarriesOnlyTheCredentialFreeAddress) {
  struct Case {
    std::string name;
    std::vector<std::string> remotes;  // empty with `git`: a checkout without remote
    bool git;
    std::optional<std::string> repository_url;
  };
  const std::vector<Case> cases = {
      {"notes", {}, false, std::nullopt},
      {"bare", {}, true, std::nullopt},
      {"shop",
       {"https://deploy:s3cr3t@git.example.com/team/shop.git"},
       true,
       "https://git.example.com/team/shop.git"},
      {"api", {"git@git.example.com:team/api.git"}, true, "https://git.example.com/team/api.git"},
  };
  for (const Case& c : cases) {
    fs::path folder = dir.path() / "src" / c.name;
    if (c.git) {
      folder = checkout(c.name, c.remotes);
    } else {
      fs::create_directories(folder);
    }
    const std::size_t before = store->created().size();
    auto outcome = bind_project_and_index(folder, ws, client, std::nullopt, ingest);
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
    ASSERT_EQ(store->created().size(), before + 1) << c.name;
    json expected = {{"name", c.name}, {"description", nullptr}, {"workspace_id", ws}};
    if (c.repository_url) expected["repository_url"] = *c.repository_url;
    EXPECT_EQ(store->created().back(), expected) << c.name;
    // The ingest goes into the project just created.
    EXPECT_EQ(ingest.requests.back().project_id->to_string(), store->projects().back().id);
  }
}

TEST_F(FirstIndex, FailuresBeforeTheIngestCreateNothingOrKeepTheProject) {
  const fs::path forked =
      checkout("forked", {"https://git.example.com/a/app", "https://git.example.com/b/app"});
  auto ambiguous = bind_project_and_index(forked, ws, client, std::nullopt, ingest);
  ASSERT_FALSE(ambiguous);
  EXPECT_TRUE(ambiguous.error().starts_with(
      "Could not establish a credential-free repository identity for " + forked.string()))
      << ambiguous.error();

  // No usable workspace anywhere: refused before anything is sent.
  const fs::path plain = dir.path() / "plain";
  fs::create_directories(plain);
  auto nowhere =
      bind_project_and_index(plain, std::string("not-a-uuid"), client, std::nullopt, ingest);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(),
            "Validation error: workspace_id is required to create a project. Run "
            "init(folder_path=\"...\") or pass workspace_id explicitly so entity/memory APIs can "
            "use the project.");
  EXPECT_EQ(project_posts(), 0u);

  store->fail(StoreRoute::CreateProject, 403, "forbidden", "no more projects on this plan");
  auto refused = bind_project_and_index(plain, ws, client, std::nullopt, ingest);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("no more projects on this plan"), std::string::npos);
  store->heal(StoreRoute::CreateProject);
  EXPECT_TRUE(ingest.requests.empty());

  // A failing ingest leaves the created project in place.
  ingest.reply = qx::err(types::ClientError(types::ClientError::Tool{"scan broke"}));
  auto failed = bind_project_and_index(plain, ws, client, std::nullopt, ingest);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("scan broke"), std::string::npos) << failed.error();
  EXPECT_EQ(store->projects().size(), 1u);
}

TEST_F(FirstIndex, ReplySummaryTakesOnlyPositiveIntegersAndTrueFlags) {
  struct Case {
    json reply;
    IndexRunOutcome expected;
  };
  const std::vector<Case> cases = {
      {{{"files_indexed", -5},
        {"pending_jobs", 2.5},
        {"files_deferred", "3"},
        {"scan_complete", "true"}},
       {}},
      {{{"committed", true}, {"files_indexed", 120}, {"scan_complete", true}},
       {120, 0, 0, true, true}},
      {{{"committed", true}, {"pending_jobs", 2}, {"files_deferred", 7}}, {0, 2, 7, false, false}},
      {json::array({1, 2}), {}},
      {json("done"), {}},
  };
  const Uuid project = Uuid::parse("0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d").value();
  for (const Case& c : cases) {
    ingest.reply = types::JsonValue(c.reply);
    auto outcome = bind_project_and_index(dir.path(), std::nullopt, client, project, ingest);
    ASSERT_TRUE(outcome) << c.reply.dump();
    EXPECT_EQ(outcome->files_indexed, c.expected.files_indexed) << c.reply.dump();
    EXPECT_EQ(outcome->pending_jobs, c.expected.pending_jobs) << c.reply.dump();
    EXPECT_EQ(outcome->files_deferred, c.expected.files_deferred) << c.reply.dump();
    EXPECT_EQ(outcome->scan_complete, c.expected.scan_complete) << c.reply.dump();
    EXPECT_EQ(outcome->committed, c.expected.committed) << c.reply.dump();
  }
  EXPECT_EQ(ingest.requests.back().workspace_id, std::nullopt);
}

TEST_F(FirstIndex, RealIngestUploadsIntoTheBoundProject) {
  auto service = qx::testing::IngestService::install(fake);
  const fs::path app = checkout("app", {"https://git.example.com/team/app.git"});
  qx::testing::write_file(app / "main.c", "int main(void) { return 0; }\n");
  qx::testing::write_file(app / "lib" / "util.c", "int util(void) { return 1; }\n");
  qx::testing::write_file(app / "logo.png", "not indexed");
  const Uuid project = Uuid::parse(store->add_project("app", ws)).value();
  // Setup binds the checkout to the pair before the first index.
  ASSERT_TRUE(session::auto_init_folder(app.string(), Uuid::parse(ws).value(), "Team", project,
                                        std::string("app")));
  const tools::LocalRefreshIngest real;
  std::vector<client::IngestProgressEvent> seen;
  auto outcome = bind_project_and_index(app, ws, client, project, real,
                                        [&](client::IngestProgressEvent e) { seen.push_back(e); });
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(project_posts(), 0u);
  ASSERT_FALSE(service->uploads().empty());
  for (const auto& upload : service->uploads()) EXPECT_EQ(upload.project_id, project.to_string());
  EXPECT_EQ(outcome->files_indexed, 2);
  EXPECT_TRUE(outcome->committed);
  EXPECT_TRUE(outcome->scan_complete);
  EXPECT_EQ(outcome->pending_jobs, 0);
  EXPECT_FALSE(seen.empty());
}

}  // namespace
}  // namespace qx::server::setup
