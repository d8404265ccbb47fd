// `ingest` and `index` falling back to setup's selections: through the
// scripted prompt terminal (workspace menu, project menu without its
// header, creation offered and skipping not), the unattended rules when
// no terminal is there, and the built executable with standard input that
// is not a terminal.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fake-service/ingest_service.hpp"
#include "fake-service/project_store.hpp"
#include "mcp-server/commands/ingest.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/recording_ingest.hpp"
#include "mcp-server/setup/prompts/scripted_terminal.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/git_fixture.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::ProjectStore;
using setup::Key;
using setup::KeyKind;

class IngestPickers : public ::testing::Test {
 protected:
  IngestPickers() {
    fs::create_directories(home / ".quorvelantrix");
    fs::create_directories(folder);
    qx::testing::run_git(folder, home, {"init", "-q"});
    services.ingest = ingest;
    services.env = qx::testing::environment_of({{"HOME", home.string()},
                                                {"QUORVELANTRIX_API_KEY", "test-key"},
                                                {"QUORVELANTRIX_API_URL", fake.base_url()}});
    services.client_options.sleeper = [](std::chrono::milliseconds) {};
    services.home = home;
    services.warm_up = [](const client::McpClient&, const std::optional<std::string>&) {};
    services.notify = [](const IndexNotification&) {};
    services.ring_bell = [] {};
  }
  void choose(std::size_t downs) {
    for (std::size_t i = 0; i < downs; ++i) script.keys.push_back(Key{KeyKind::Down, {}});
    script.keys.push_back(Key{KeyKind::Enter, {}});
  }
  Result<void, std::string> run(bool interactive) {
    services.prompts = setup_selection_prompts(interactive);
    IngestOptions options;
    options.path = folder.string();
    ::testing::internal::CaptureStdout();
    auto result = run_ingest(options, services, IngestConsole{&out, &errs, false});
    stdout_text = ::testing::internal::GetCapturedStdout();
    return result;
  }
  json binding() const {
    return json::parse(qx::testing::read_file(folder / ".quorvelantrix" / "config.json"), nullptr,
                       false);
  }

  qx::testing::TempFolder dir{"qx-pickers"};
  const fs::path home = dir.path() / "home";
  const fs::path folder = dir.path() / "home" / "app";
  qx::testing::ScopedSettings settings{{{"HOME", (dir.path() / "home").string()}}};
  qx::testing::FakeService fake;
  std::shared_ptr<ProjectStore> store = ProjectStore::install(fake);
  std::shared_ptr<testing::RecordingIngest> ingest = [] {
    auto recording = std::make_shared<testing::RecordingIngest>();
    recording->reply = types::JsonValue(
        json{{"committed", true}, {"files_indexed", 1}, {"scan_complete", true}});
    return recording;
  }();
  IngestServices services;
  setup::TerminalScript script;
  setup::ScopedScriptedTerminal terminal{script};
  std::ostringstream out, errs;
  std::string stdout_text;
};

TEST_F(IngestPickers, NothingKnownPicksAWorkspaceThenCreatesTheProject) {
  store->add_workspace("Personal");
  const std::string team = store->add_workspace("Team");
  const std::string old = store->add_project("legacy", team);
  choose(1);  // Team
  choose(1);  // past "Use existing project: legacy" to "Create new project: app"
  auto ran = run(true);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_NE(errs.str().find("No trusted workspace mapping found. Starting workspace setup..."),
            std::string::npos);
  EXPECT_NE(script.drawn.find("Select a workspace:"), std::string::npos);
  EXPECT_NE(script.drawn.find("Use existing project: legacy (" + old + ")"), std::string::npos);
  EXPECT_NE(script.drawn.find("Create new project: app"), std::string::npos);
  EXPECT_EQ(script.drawn.find("Skip project selection"), std::string::npos);
  EXPECT_EQ(stdout_text.find("Project Selection"), std::string::npos) << stdout_text;
  EXPECT_TRUE(script.keys.empty());

  ASSERT_EQ(store->created().size(), 1u);
  EXPECT_EQ(store->created()[0]["name"], "app");
  EXPECT_EQ(store->created()[0]["workspace_id"], team);
  const std::string created = store->projects().back().id;
  ASSERT_EQ(ingest->requests.size(), 1u);
  EXPECT_EQ(ingest->requests[0].project_id->to_string(), created);
  EXPECT_EQ(ingest->requests[0].workspace_id->to_string(), team);
  EXPECT_EQ(binding().value("project_id", ""), created);
  EXPECT_EQ(binding().value("workspace_id", ""), team);
}

TEST_F(IngestPickers, MenuChoicesAndRefusalsEndBeforeAnyUpload) {
  const std::string team = store->add_workspace("Team");
  // Skipping the workspace leaves no project to index into.
  choose(2);  // Team, Create new workspace, Skip workspace setup
  auto skipped = run(true);
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error(), "No trusted project could be resolved for " + folder.string() +
                                 ". Run `quorvelantrix-mcp setup` to select one; no files were "
                                 "uploaded.");

  // The input ends at the project menu: its error, unchanged.
  choose(0);
  auto ended = run(true);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "the input ended before an answer");
  EXPECT_TRUE(ingest->requests.empty());
  EXPECT_TRUE(store->created().empty());
  EXPECT_FALSE(fs::exists(folder / ".quorvelantrix" / "config.json"));
  (void)team;
}

TEST_F(IngestPickers, WithoutATerminalTheProjectIsDecidedUnattended) {
  const std::string team = store->add_workspace("Team");
  ASSERT_TRUE(session::auto_init_folder(folder.string(), types::Uuid::parse(team).value(), "Team",
                                        std::nullopt, std::nullopt));
  // A same-name project in a plain checkout (no remote) is never taken by
  // name: a new one is created, and no menu is drawn.
  store->add_project("app", team);
  auto ran = run(false);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(script.drawn.empty());
  ASSERT_EQ(store->created().size(), 1u);
  const std::string created = store->projects().back().id;
  EXPECT_EQ(ingest->requests.at(0).project_id->to_string(), created);
  EXPECT_EQ(binding().value("project_id", ""), created);

  // A checkout with a remote and an unbound same-name project: refused.
  fs::remove_all(folder / ".quorvelantrix");
  ASSERT_TRUE(session::auto_init_folder(folder.string(), types::Uuid::parse(team).value(), "Team",
                                        std::nullopt, std::nullopt));
  qx::testing::run_git(folder, home, {"remote", "add", "origin", "https://git.example.com/t/app"});
  auto refused = run(false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Same-name legacy project(s) ")) << refused.error();
  EXPECT_EQ(store->created().size(), 1u);
}

// The built executable, its standard input a pipe: no menu is tried for
// the project; without any workspace to go on, the workspace question
// fails at once instead of waiting.
TEST_F(IngestPickers, ExecutableOffATerminalCreatesOrFailsAtOnce) {
  auto service = qx::testing::IngestService::install(fake);
  const std::string team = store->add_workspace("Team");
  qx::testing::write_file(folder / "main.c", "int main(void) { return 0; }\n");
  auto env = server::testing::clean_env({{"HOME", home.string()},
                                         {"QUORVELANTRIX_API_KEY", "test-key"},
                                         {"QUORVELANTRIX_API_URL", fake.base_url()}});
  const auto nowhere =
      server::testing::run_program(QX_EXECUTABLE, {"ingest", "--path", folder.string()}, env, "");
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_TRUE(nowhere.err.ends_with("Ingest failed: not a terminal\n")) << nowhere.err;
  EXPECT_TRUE(store->created().empty());

  env["QUORVELANTRIX_WORKSPACE_ID"] = team;
  const auto made =
      server::testing::run_program(QX_EXECUTABLE, {"ingest", "--path", folder.string()}, env, "");
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(store->created().size(), 1u);
  const std::string created = store->projects().back().id;
  ASSERT_FALSE(service->uploads().empty());
  EXPECT_EQ(service->uploads()[0].project_id, created);
  EXPECT_EQ(binding().value("project_id", ""), created);
}

}  // namespace
}  // namespace qx::server
