// Binding a folder only after the service confirms the chosen pair: real
// Git checkouts (an https remote and one carrying a user name and
// password), the id checks that come before any request, the ownership
// outcomes, and dry runs that check everything and write nothing.
#include "mcp-server/setup/project/checkout_trust.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/project_store.hpp"
#include "mcp-server/setup/doctor/dry_run_scope.hpp"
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

// Every file below `root` with its text, for checking what was written.
std::string trust_files_text(const fs::path& root) {
  std::string all;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file()) all += it->path().string() + "\n" + qx::testing::read_file(*it);
  }
  return all;
}

class CheckoutTrust : public ::testing::Test {
 protected:
  CheckoutTrust() { fs::create_directories(home); }
  fs::path checkout(const std::string& name, const std::string& remote) {
    const fs::path repo = dir.path() / "src" / name;
    fs::create_directories(repo);
    qx::testing::run_git(repo, home, {"init", "-q"});
    qx::testing::run_git(repo, home, {"remote", "add", "origin", remote});
    return repo;
  }
  std::size_t requests() const { return fake.request_count(); }
  json binding(const fs::path& folder) const {
    return json::parse(qx::testing::read_file(folder / ".quorvelantrix" / "config.json"), nullptr,
                       false);
  }

  qx::testing::TempFolder dir{"qx-trust"};
  const fs::path home = dir.path() / "home";
  qx::testing::ScopedSettings settings{{{"HOME", (dir.path() / "home").string()}}};
  qx::testing::FakeService fake;
  std::shared_ptr<ProjectStore> store = ProjectStore::install(fake);
  client::McpClient client =
      qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()));
  const std::string ws = store->add_workspace("Team");
  const std::string other_ws = store->add_workspace("Other");
};

TEST_F(CheckoutTrust, ConfirmedPairIsBoundWithoutTheRemotesCredentials) {
  const fs::path app = checkout("app", "https://deploy:s3cr3t-token@git.example.com/team/app.git");
  const std::string project = store->add_project("app", ws);
  auto bound = establish_trusted_checkout_identity(app, SetupWorkspace{ws, "Team"},
                                                   SelectedProject{project, "app"}, client);
  ASSERT_TRUE(bound) << bound.error();
  const json config = binding(app);
  EXPECT_EQ(config.value("workspace_id", ""), ws);
  EXPECT_EQ(config.value("project_id", ""), project);
  EXPECT_EQ(config.value("project_name", ""), "app");
  const std::string written = trust_files_text(app / ".quorvelantrix") + trust_files_text(home);
  EXPECT_NE(written.find("git.example.com/team/app"), std::string::npos) << written;
  EXPECT_EQ(written.find("s3cr3t-token"), std::string::npos) << written;
  EXPECT_EQ(written.find("deploy"), std::string::npos) << written;

  // Without a project: no request at all, the folder bound to the
  // workspace alone.
  const fs::path docs = checkout("docs", "https://git.example.com/team/docs.git");
  const std::size_t before = requests();
  ASSERT_TRUE(
      establish_trusted_checkout_identity(docs, SetupWorkspace{ws, "Team"}, std::nullopt, client));
  EXPECT_EQ(requests(), before);
  EXPECT_EQ(binding(docs).value("workspace_id", ""), ws);
  EXPECT_FALSE(binding(docs).contains("project_id") && binding(docs)["project_id"].is_string());
}

TEST_F(CheckoutTrust, RefusalsLeaveTheFolderUnbound) {
  const fs::path app = checkout("app", "https://git.example.com/team/app.git");
  const std::string elsewhere = store->add_project("app", other_ws);
  const std::string ownerless = store->add_project("app", std::nullopt);
  struct Case {
    SetupWorkspace workspace;
    std::optional<SelectedProject> project;
    std::string expected;
    bool sends_requests;
  };
  const std::vector<Case> cases = {
      {{"not-a-uuid", "Team"}, std::nullopt, "Invalid selected workspace ID: not-a-uuid", false},
      {{ws, "Team"},
       SelectedProject{" " + elsewhere + " ", "app"},
       "Invalid selected project ID",
       false},
      {{ws, "Team"},
       SelectedProject{elsewhere, "app"},
       "Project " + elsewhere + " belongs to workspace " + other_ws + ", not " + ws +
           "; no checkout binding was established",
       true},
      {{ws, "Team"},
       SelectedProject{ownerless, "app"},
       "Project " + ownerless + " is not listed in workspace " + ws +
           "; no checkout binding was established",
       true},
  };
  for (const Case& c : cases) {
    const std::size_t before = requests();
    auto refused = establish_trusted_checkout_identity(app, c.workspace, c.project, client);
    ASSERT_FALSE(refused) << c.expected;
    EXPECT_EQ(refused.error(), c.expected);
    EXPECT_EQ(requests() > before, c.sends_requests) << c.expected;
  }
  const std::string missing = "0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d";
  auto unknown = establish_trusted_checkout_identity(app, SetupWorkspace{ws, "Team"},
                                                     SelectedProject{missing, "app"}, client);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("Project not found"), std::string::npos) << unknown.error();
  EXPECT_FALSE(fs::exists(app / ".quorvelantrix"));
}

TEST_F(CheckoutTrust, OwnerlessProjectIsFoundInTheListingThenBound) {
  const fs::path app = checkout("app", "https://git.example.com/team/app.git");
  // Listed in the workspace, but its record names no workspace.
  for (int i = 0; i < 120; ++i) store->add_project("p" + std::to_string(i), ws);
  const std::string project = store->add_project("app", ws);
  fake.route("GET", "/api/v1/projects/" + project,
             qx::testing::replies::json(json{{"id", project}, {"name", "app"}}.dump()));
  auto bound = establish_trusted_checkout_identity(app, SetupWorkspace{ws, "Team"},
                                                   SelectedProject{project, "app"}, client);
  ASSERT_TRUE(bound) << bound.error();
  std::size_t pages = 0;
  for (const auto& r : fake.requests()) pages += r.method == "GET" && r.path == "/api/v1/projects";
  EXPECT_EQ(pages, 2u);
  EXPECT_EQ(binding(app).value("project_id", ""), project);
}

TEST_F(CheckoutTrust, DryRunChecksEverythingAndWritesNothing) {
  const fs::path app = checkout("app", "https://git.example.com/team/app.git");
  const std::string project = store->add_project("app", ws);
  const std::string elsewhere = store->add_project("web", other_ws);
  const std::string home_before = trust_files_text(home);
  set_dry_run_mode(true);
  const DryRunScope dry;
  ASSERT_TRUE(establish_trusted_checkout_identity(app, SetupWorkspace{ws, "Team"},
                                                  SelectedProject{project, "app"}, client));
  auto refused = establish_trusted_checkout_identity(app, SetupWorkspace{ws, "Team"},
                                                     SelectedProject{elsewhere, "web"}, client);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().ends_with("; no checkout binding was established"));
  store->fail(StoreRoute::GetProject, 503, "unavailable", "resting");
  auto unreachable = establish_trusted_checkout_identity(app, SetupWorkspace{ws, "Team"},
                                                         SelectedProject{project, "app"}, client);
  ASSERT_FALSE(unreachable);
  EXPECT_NE(unreachable.error().find("resting"), std::string::npos) << unreachable.error();
  EXPECT_FALSE(fs::exists(app / ".quorvelantrix"));
  EXPECT_EQ(trust_files_text(home), home_before);
  // The checked binding is planned, what it would write named: the
  // checkout's new identity and the folder's mapping; the refused ones
  // plan nothing.
  const auto plan = take_dry_run_changes();
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_TRUE(plan[0].path.ends_with("/repository-id") || plan[0].path.ends_with("/folder-id"))
      << plan[0].path;
  EXPECT_EQ(plan[0].kind, PlannedChangeKind::Create);
  EXPECT_EQ(plan[1].path, (home / ".quorvelantrix" / "mappings.json").string());
  EXPECT_EQ(plan[1].kind, PlannedChangeKind::Create);
}

}  // namespace
}  // namespace qx::server::setup
