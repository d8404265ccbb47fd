// `generate-configs`: the report value built in process, and the command
// run as a process whose output python3 reads as JSON.
#include "mcp-server/setup/maintenance/config_report.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/setup/mcp_config/entry_policy.hpp"
#include "mcp-server/setup/python_json.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-types/settings/settings.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds the report in process with HOME set to a temporary folder, so that the paths in it can be
// compared exactly and the marker, identity and settings files are the test's own.
class ConfigReport : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    settings_.emplace(std::map<std::string, std::string>{{"HOME", home_.string()}});
    // A local entry names the running executable as its command; a fixed path makes that value
    // predictable.
    set_running_executable_for_tests(fs::path("/opt/q/quorvelantrix-mcp"));
  }
  void TearDown() override {
    // The override is set through a free function and is not tied to the fixture's lifetime, so it
    // has to be taken back here.
    reset_running_executable_for_tests();
    settings_.reset();
  }
  json report(std::vector<Editor> editors, std::string transport,
              ConfigReportInputs in = {}) const {
    // This replaces a transport already set in the inputs; the argument always wins.
    in.transport = std::move(transport);
    auto built = build_editor_config_report(editors, in);
    EXPECT_TRUE(built) << built.error().message;
    // A failed build has been recorded by the line above; the null value keeps the error from
    // being read as a report.
    return built ? *built : json();
  }
  static std::vector<std::string> transports(const json& doc) {
    std::vector<std::string> out;
    for (const json& e : doc["editors"]) out.push_back(e["transport"]);
    return out;
  }

  ::qx::testing::TempFolder folder_{"qx-config-report"};
  // Initialised from folder_, so it must stay declared after it.
  const fs::path home_ = folder_.path() / "home";
  // Optional because the scope can start only in SetUp, once the home folder exists.
  std::optional<::qx::testing::ScopedSettings> settings_;
};

TEST_F(ConfigReport, DescribesEachEditorInTheOrderAsked) {
  // The function keeps the order it is given, unlike the command, which puts the editors in an
  // order of its own.
  const json doc = report({Editor::Claude, Editor::Codex}, "remote");
  EXPECT_EQ(doc["config_dir"], (home_ / ".quorvelantrix").string());
  EXPECT_EQ(doc["credentials_path"], (home_ / ".quorvelantrix/credentials.json").string());
  EXPECT_EQ(doc["transport_marker_path"], (home_ / ".quorvelantrix/setup-transport-mode").string());
  EXPECT_EQ(doc["remote_mcp_url"], types::current_settings().hosted_mcp_url);
  EXPECT_EQ(doc["version"], "1.0.5");
  ASSERT_EQ(doc["editors"].size(), 2U);
  const json& claude = doc["editors"][0];
  const json& codex = doc["editors"][1];
  EXPECT_EQ(claude["editor"], "claude");
  EXPECT_EQ(claude["editor_name"], std::string(editor_display_name(Editor::Claude)));
  EXPECT_EQ(claude["config_format"], "json");
  EXPECT_EQ(claude["config_path"], (home_ / ".claude.json").string());
  EXPECT_TRUE(claude["supports_project_config"]);
  // The key appears only for editors whose servers live in VS Code's settings, as for Cline and
  // Roo below.
  EXPECT_FALSE(claude.contains("vscode_settings_key"));
  EXPECT_EQ(codex["editor"], "codex");
  EXPECT_EQ(codex["config_format"], "toml");
  EXPECT_FALSE(codex["supports_project_config"]);
  EXPECT_EQ(codex["server_config"]["type"], "http");
  EXPECT_TRUE(is_managed_server_entry(codex["server_config"]));
  EXPECT_EQ(codex["server_config"]["headers"]["X-Quorvelantrix-Client"], "codex");

  const json vscode = report({Editor::Cline, Editor::Roo, Editor::Aider}, "remote");
  EXPECT_EQ(vscode["editors"][0]["config_format"], "vscode_settings");
  EXPECT_EQ(vscode["editors"][0]["vscode_settings_key"], "cline.mcpServers");
  EXPECT_EQ(vscode["editors"][1]["vscode_settings_key"], "roo-cline.mcpServers");
  const json& aider = vscode["editors"][2];
  // Remote was asked for, but Aider does not support it and so gets a local entry, with no
  // permission needed.
  EXPECT_EQ(aider["transport"], "local");
  EXPECT_FALSE(aider["supports_remote"]);
  EXPECT_EQ(aider["config_format"], "yaml");
  EXPECT_EQ(aider["server_config"]["command"], "/opt/q/quorvelantrix-mcp");
}

TEST_F(ConfigReport, LocalIsGrantedOnlyWhenAllowedOrChosen) {
  // Aider stands in the middle as the fixed point: it is local in both expected lists, while
  // Cursor and Opencode change with the grant.
  const std::vector<Editor> editors{Editor::Cursor, Editor::Aider, Editor::Opencode};
  const std::vector<std::string> remote{"remote", "local", "remote"};
  const std::vector<std::string> local{"local", "local", "local"};
  // Asking is not enough: with neither a marker file nor the setting, the two editors that can use
  // remote stay on it.
  EXPECT_EQ(transports(report(editors, " LOCAL ")), remote);
  EXPECT_EQ(transports(report(editors, "stdio")), remote);
  ::qx::testing::write_file(home_ / ".quorvelantrix/setup-transport-mode", "local\n");
  // The marker left by setup now says local, which grants the request; "binary" counts as a
  // request for local.
  EXPECT_EQ(transports(report(editors, "binary")), local);
  EXPECT_EQ(transports(report(editors, "")), remote);
  ::qx::testing::write_file(home_ / ".quorvelantrix/setup-transport-mode", "sideways\n");
  // A marker with an unknown word grants nothing, even to a plain request for local.
  EXPECT_EQ(transports(report(editors, "local")), remote);
  // The marker still holds the unknown word, so the grant that follows comes from this setting
  // alone.
  settings_->set("QUORVELANTRIX_ALLOW_LOCAL_MCP", "yes");
  EXPECT_EQ(transports(report(editors, "Local-Binary")), local);
  const json doc = report({Editor::Cursor}, "LOCAL");
  // A local entry names its client in the environment, where a remote one uses the
  // X-Quorvelantrix-Client header.
  EXPECT_EQ(doc["editors"][0]["server_config"]["env"]["QUORVELANTRIX_CLIENT"], "cursor");
}

TEST_F(ConfigReport, InstallationIdIsStampedOnlyWhenThereIsOne) {
  json doc = report({Editor::Cursor}, "remote");
  EXPECT_FALSE(
      doc["editors"][0]["server_config"]["headers"].contains("X-Quorvelantrix-Installation-Id"));
  // Building a report only reads the identity; it must not create one as a side effect.
  EXPECT_FALSE(fs::exists(home_ / ".quorvelantrix/installation.json"));

  // Writes the identity below the test's HOME, where the next report finds it.
  auto id = client::load_or_create_installation_id();
  ASSERT_TRUE(id) << id.error().message;
  doc = report({Editor::Cursor}, "remote");
  EXPECT_EQ(doc["editors"][0]["server_config"]["headers"]["X-Quorvelantrix-Installation-Id"],
            id->to_string());

  fs::remove(home_ / ".quorvelantrix/installation.json");
  // A folder in the file's place exists but cannot be read as an identity. The build then has to
  // fail instead of leaving the header out as it does when nothing is there. The file is removed
  // first because a folder cannot be created over it.
  fs::create_directories(home_ / ".quorvelantrix/installation.json");
  // Called directly, as report() would count the expected error as a test failure.
  auto failed = build_editor_config_report(std::vector<Editor>{Editor::Cursor}, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Could not safely read Quorvelantrix installation identity");
  EXPECT_FALSE(failed.error().cause.empty());
}

TEST_F(ConfigReport, ProjectPathsFollowTheWorkingFolder) {
  // The working folder belongs to the whole process, so it is kept here and put back before the
  // last checks.
  const fs::path was = fs::current_path();
  const fs::path gone = folder_.path() / "gone";
  fs::create_directories(gone);
  fs::current_path(gone);
  json doc = report({Editor::Cursor, Editor::Windsurf}, "remote");
  EXPECT_EQ(doc["editors"][0]["project_config_path"], (gone / ".cursor/mcp.json").string());
  // Windsurf has no project config, which the report shows as an empty path and not as a missing
  // field.
  EXPECT_EQ(doc["editors"][1]["project_config_path"], "");
  // The process now stands in a folder that no longer has a path, so asking for the current one
  // fails. The report has to go on with an empty project path and still describe the editor.
  fs::remove(gone);
  doc = report({Editor::Cursor}, "remote");
  fs::current_path(was);
  EXPECT_EQ(doc["editors"][0]["project_config_path"], "");
  EXPECT_EQ(doc["editors"][0]["editor"], "cursor");
}

// ---- the command ----

using server::testing::clean_env;
using server::testing::EnvChanges;
using server::testing::Outcome;
using server::testing::run_executable;

class GenerateConfigsCommand : public ::testing::Test {
 protected:
  Outcome run(std::vector<std::string> args, EnvChanges extra = {}) const {
    args.insert(args.begin(), "generate-configs");
    // Set last, so that a HOME among the extra variables cannot lead the command out of the
    // temporary folder.
    extra["HOME"] = home_.path().string();
    return run_executable(args, clean_env(std::move(extra)));
  }
  // Standard output as python3 reads it.
  json document(const Outcome& o) const {
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out.ends_with("}\n")) << o.out;
    // This file lands in the same home folder, so a check that the command wrote nothing there has
    // to look for .quorvelantrix and not for an empty folder.
    const fs::path file = home_.path() / "out.json";
    ::qx::testing::write_file(file, o.out);
    auto doc = ::qx::testing::python_json(file);
    return doc ? *doc : json();
  }
  static std::vector<std::string> ids(const json& doc) {
    std::vector<std::string> out;
    for (const json& e : doc["editors"]) out.push_back(e["editor"]);
    return out;
  }

  ::qx::testing::TempFolder home_{"qx-generate-configs"};
};

TEST_F(GenerateConfigsCommand, PicksEditorsInTheirOwnOrder) {
  // The space before claude is dropped, the unknown nope is skipped, the second cursor adds
  // nothing, and claude comes out ahead of cursor although it was asked for later.
  const json doc = document(run({"--editors", "cursor, claude,nope,cursor"}));
  EXPECT_EQ(ids(doc), (std::vector<std::string>{"claude", "cursor"}));
  EXPECT_EQ(doc["editors"][0]["transport"], "remote");
  // Names are matched by exact case, so this selects no editor; the command still exits with 0 and
  // prints a valid document with an empty list.
  EXPECT_EQ(ids(document(run({"--editors", "Claude"}))), std::vector<std::string>{});
  // Nothing is written into the home folder.
  EXPECT_FALSE(fs::exists(home_.path() / ".quorvelantrix"));
}

TEST_F(GenerateConfigsCommand, RefusedLocalRequestSaysSoAndStaysRemote) {
  // The refusal goes to standard error only, so standard output stays readable as JSON and the
  // exit status stays 0.
  const Outcome refused = run({"--editors", "cursor", "--transport", " LOCAL "});
  EXPECT_EQ(refused.err,
            "Ignoring local config generation request. Hosted remote gateway is the default; set "
            "QUORVELANTRIX_ALLOW_LOCAL_MCP=1 or run `quorvelantrix-mcp setup` and choose local "
            "transport (writes ~/.quorvelantrix/setup-transport-mode).\n");
  EXPECT_EQ(document(refused)["editors"][0]["transport"], "remote");

  const Outcome allowed = run({"--editors", "cursor", "--transport", "local"},
                              {{"QUORVELANTRIX_ALLOW_LOCAL_MCP", "1"}});
  EXPECT_EQ(allowed.err, "");
  EXPECT_EQ(document(allowed)["editors"][0]["transport"], "local");
}

TEST_F(GenerateConfigsCommand, TheKeyGoesInOnlyWithPreauth) {
  const std::string secret = "sk-generate-secret";
  // The key is on offer through the variable each time and through the option in two runs, but
  // none has --preauth. Local is allowed throughout, so the third run really takes the local form.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--editors", "cursor,copilot"},
           {"--editors", "cursor,copilot", "--api-key", secret},
           {"--editors", "cursor", "--transport", "local", "--api-key", secret}}) {
    const Outcome o =
        run(args, {{"QUORVELANTRIX_API_KEY", secret}, {"QUORVELANTRIX_ALLOW_LOCAL_MCP", "1"}});
    // Called for its checks on the exit status and the ending; the parsed value is not needed.
    document(o);
    EXPECT_EQ(o.out.find(secret), std::string::npos) << o.out;
  }
  EXPECT_EQ(run({"--editors", "cursor", "--preauth"}, {{"QUORVELANTRIX_API_KEY", ""}})
                .out.find("X-Quorvelantrix-API-Key"),
            std::string::npos);

  // The key's place follows the transport: a header in a remote entry, an environment variable in
  // a local one. This run passes it by option, the local one below by variable.
  const json remote = document(run({"--editors", "cursor", "--preauth", "--api-key", secret}));
  EXPECT_EQ(remote["editors"][0]["server_config"]["headers"]["X-Quorvelantrix-API-Key"], secret);
  const json local =
      document(run({"--editors", "cursor", "--preauth", "--transport", "local"},
                   {{"QUORVELANTRIX_API_KEY", secret}, {"QUORVELANTRIX_ALLOW_LOCAL_MCP", "1"}}));
  EXPECT_EQ(local["editors"][0]["server_config"]["env"]["QUORVELANTRIX_API_KEY"], secret);

  // Without the option or the variable, the saved key is the one offered.
  ::qx::testing::write_file(home_.path() / ".quorvelantrix/credentials.json",
                            R"({"api_key":"sk-saved-key","api_url":"http://127.0.0.1:9"})", 0600);
  const json saved = document(run({"--editors", "cursor", "--preauth"}));
  EXPECT_EQ(saved["editors"][0]["server_config"]["headers"]["X-Quorvelantrix-API-Key"],
            "sk-saved-key");
}

}  // namespace
}  // namespace qx::server::setup
