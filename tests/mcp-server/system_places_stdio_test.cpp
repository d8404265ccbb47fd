// The system's own places, through the built executable over stdio, in a
// private mount namespace of the test's own: a Windows drive at /mnt/c (as
// WSL mounts one), a tmpfs with a profile in it, beside an ordinary
// checkout of Windows paths. Each road (a root walked by `project`
// ingest_local, a named file by `skill` import and `media` index) sends the
// checkout's files and refuses the profile's secrets; the fake service
// records every body, and none of the secrets' bytes is among them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/ingest_service.hpp"
#include "fake-service/media_upload_routes.hpp"
#include "fake-service/object_store.hpp"
#include "fake-service/project_store.hpp"
#include "fake-service/skill_store.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing::system_places {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* kWs = "7d2e3f4a-5b6c-4d7e-8f90-a1b2c3d4e5f6";

// A file laid out for a test, the text it holds and the secret store it
// lies in, which refuses it whatever the opt-in; none: it is sent.
struct Laid {
  fs::path path;
  std::string marker;
  std::string store{};

  std::string import_refusal() const { return "'" + store + "' marks it as a secret"; }
  std::string index_refusal() const {
    return "it lives inside a sensitive directory (" + store + ")";
  }
};

ToolCall import(const fs::path& p) {
  return {"skill", {{"action", "import"}, {"file_path", p.string()}, {"workspace_id", kWs}}};
}
ToolCall index(const fs::path& p, bool broad = true) {
  json arguments = {{"action", "index"}, {"file_path", p.string()}, {"workspace_id", kWs}};
  if (broad) arguments["allow_broad"] = true;
  return {"media", std::move(arguments)};
}
ToolCall ingest_local(const fs::path& folder) {
  return {"project",
          {{"action", "ingest_local"}, {"workspace_id", kWs}, {"path", folder.string()}}};
}
ToolCall init(const fs::path& folder) { return {"init", {{"folder_path", folder.string()}}}; }

class SystemPlacesStdioTest : public ::testing::Test {
 protected:
  SystemPlacesStdioTest() {
    qx::testing::install_tool_domain_routes(fake);
    skills = qx::testing::SkillStore::install(fake);
    skills->set_import_reply({{"imported", 1}, {"skipped", 0}});
    media = qx::testing::MediaUploadRoutes::install(fake, store);
    fake.route("POST", "/api/v1/session/init",
               qx::testing::replies::json(json{{"workspace_id", kWs}}.dump()));
    qx::testing::write_file(project / "notes.md", "project-notes-01\n");
  }

  // /run, /srv and /mnt as tmpfs folders of the namespace's own, a drive
  // mounted at /mnt/c, and where the system has one /media with a disk at
  // /media/u/OS.
  void mount_drives() {
    for (const char* folder : {"/run", "/srv", "/mnt"}) {
      ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs(folder));
    }
    with_media = fs::is_directory("/media");
    if (with_media) ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs("/media"));
    for (const fs::path& drive : drives()) {
      fs::create_directories(drive);
      ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs(drive));
    }
  }

  std::vector<fs::path> drives() const {
    std::vector<fs::path> out = {"/mnt/c"};
    if (with_media) out.emplace_back("/media/u/OS");
    return out;
  }

  EnvChanges env(bool opted_in = false) const {
    EnvChanges e = service_env(home.path().string(), fake.base_url());
    e["QUORVELANTRIX_TOOLSET"] = "full";
    e["QUORVELANTRIX_CONSOLIDATED"] = "0";
    if (opted_in) e["QUORVELANTRIX_ALLOW_BROAD_INGEST"] = "1";
    return e;
  }
  ServerPlace in_project() const { return {project.string(), log.string()}; }

  void lay(const std::vector<Laid>& files) const {
    for (const Laid& f : files) qx::testing::write_file(f.path, f.marker + "\n");
  }

  bool sent(const std::string& text) const {
    for (const auto& r : fake.requests()) {
      if (r.body.find(text) != std::string::npos) return true;
    }
    for (const auto& r : store.requests()) {
      if (r.body.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Each call's result: empty text, it went through; else the text it held.
  void expect_results(const std::vector<std::pair<ToolCall, std::string>>& cases,
                      bool opted_in) const {
    std::vector<ToolCall> calls;
    for (const auto& c : cases) calls.push_back(c.first);
    const auto results = call_tools(calls, env(opted_in), in_project());
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].first.arguments.dump());
      if (cases[i].first.tool == "init") continue;
      if (cases[i].second.empty()) {
        EXPECT_EQ(results[i].value("isError", true), false) << results[i].dump();
      } else {
        EXPECT_EQ(results[i].value("isError", false), true) << results[i].dump();
        EXPECT_THAT(first_text(results[i]), HasSubstr(cases[i].second));
      }
    }
  }

  // `project` ingest_local of `folder`, which must index `files` files
  // and upload at least one.
  void ingest_local_holding(const fs::path& folder, std::size_t files, bool opted_in) {
    auto projects = qx::testing::ProjectStore::install(fake);
    projects->add_workspace("Team", kWs);
    auto ingest = qx::testing::IngestService::install(fake);
    ingest->set_project_workspace(kWs);
    EnvChanges e = env(opted_in);
    e["SPDLOG_LEVEL"] = "info";
    const json call = {
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "tools/call"},
        {"params", {{"name", "project"}, {"arguments", ingest_local(folder).arguments}}}};
    const Outcome o = run_holding_input({}, e, call.dump() + "\n", "files indexed from");
    EXPECT_THAT(o.err, HasSubstr("ingest_local completed: " + std::to_string(files) +
                                 " files indexed from " + folder.string()));
    EXPECT_FALSE(ingest->uploads().empty()) << o.err;
  }

  qx::testing::TempFolder home{"qx-system-places"};
  const fs::path project = home.path() / "project";
  const fs::path log = home.path() / "server.log";
  qx::testing::FakeService fake;
  qx::testing::FakeObjectStore store;
  std::shared_ptr<qx::testing::SkillStore> skills;
  std::shared_ptr<qx::testing::MediaUploadRoutes> media;
  bool with_media = false;
};

// An ordinary checkout whose folders take a Windows profile's shape (an
// application's settings below src/Users/Admin/AppData, a test's fixtures
// of Windows paths) sends them by every road, as any checkout's files; a
// profile's AppData on a drive (/mnt/c) is still a secret store.
TEST_F(SystemPlacesStdioTest, AppDataIsASecretStoreInAWindowsProfileAlone) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(mount_drives());
  const fs::path checkout = home.path() / "checkout";
  const std::vector<Laid> kept = {
      {checkout / "src/Users/Admin/AppData/config.json", "app-settings-30"},
      {checkout / "fixtures/Users/alice/AppData/Roaming/tool/parse_test.md", "fixture-31"},
  };
  lay(kept);
  fs::create_directories(checkout / ".git");
  const fs::path profile = "/mnt/c/Users/x";
  const Laid stored = {profile / "AppData/Roaming/GitHub CLI/hosts.yml", "gh-hosts-32",
                       "Users/x/AppData"};
  lay({stored});
  std::vector<std::pair<ToolCall, std::string>> cases = {{init(checkout), ""}};
  for (const Laid& f : kept) {
    cases.push_back({import(f.path), ""});
    cases.push_back({index(f.path, false), ""});
  }
  cases.push_back({import(stored.path), stored.import_refusal()});
  cases.push_back({index(stored.path), stored.index_refusal()});
  ASSERT_NO_FATAL_FAILURE(expect_results(cases, false));
  for (const Laid& f : kept) {
    EXPECT_TRUE(sent(f.marker)) << f.path;
    qx::testing::write_file(f.path, f.marker + "-walked\n");
  }
  ingest_local_holding(checkout, 2, false);
  for (const Laid& f : kept) EXPECT_TRUE(sent(f.marker + "-walked")) << f.path;
  EXPECT_FALSE(sent(stored.marker));
}

}  // namespace
}  // namespace qx::server::testing::system_places
