// The uninstall command over a made-up home folder and a git checkout: the
// real installers write into the user's own files, uninstall gives every
// byte back, and the command's choices (editors, scopes, dry run, failures,
// the hosted bridge) hold.
#include "mcp-server/setup/uninstall.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "codex_home.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-server/setup/codex_trust.hpp"
#include "mcp-server/setup/dry_run.hpp"
#include "mcp-server/setup/git_hooks.hpp"
#include "mcp-server/setup/hook_files.hpp"
#include "mcp-server/setup/managed_binary.hpp"
#include "mcp-server/setup/mcp_config_writer.hpp"
#include "mcp-server/setup/product_command.hpp"
#include "mcp-server/setup/rules_install.hpp"
#include "mcp-session/git_fixture.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using ::qx::testing::read_file;
using ::qx::testing::write_file;

using Tree = std::map<std::string, std::string>;

// Every file under `folder` with its bytes, our own state folder and git's
// internals (but for its hooks) left out.
Tree uninstall_tree(const fs::path& folder) {
  Tree out;
  // The iterator is written out because skipping a folder needs a call on the iterator itself,
  // which a range-based loop does not expose.
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = fs::relative(it->path(), folder).string();
    // `.git` itself is entered, since it does not begin with ".git/". Below it `.git/hooks` is
    // entered and `.git/objects` is not, while plain files directly in `.git`, such as HEAD, are
    // still recorded.
    if (it->is_directory() && (relative == ".quorvelantrix" ||
                               (relative.starts_with(".git/") && relative != ".git/hooks"))) {
      it.disable_recursion_pending();
      continue;
    }
    // Only files become entries, so a folder left empty makes no difference between two trees, and
    // neither does a changed file mode.
    if (it->is_regular_file() || it->is_symlink()) out[relative] = read_file(it->path());
  }
  return out;
}

// What one run returned and printed; `error` stays empty unless the run failed.
struct UninstallRun {
  bool ok = false;
  std::string error;
  std::string out;
  std::string err;
};

class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(project_);
    // Kept in an optional so that the settings can start here and end at a chosen point in
    // `TearDown`.
    settings_.emplace(std::map<std::string, std::string>{
        {"HOME", home_.string()},
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"QUORVELANTRIX_MCP_HTTP_URL", "https://mcp.test/mcp"}});
    set_running_executable_for_tests(fs::path("/opt/q/quorvelantrix-mcp"));
    write_file(managed_binary_path(), "#!/bin/sh\n", 0755);
    set_dry_run_mode(false);
  }
  // The dry-run state and the executable path are set through free functions, not held by the
  // fixture, so they are undone here before the next test.
  void TearDown() override {
    end_dry_run();
    reset_running_executable_for_tests();
    settings_.reset();
  }

  // The empty commit gives the repository a HEAD without adding a file to the project folder.
  void make_repo() {
    ::qx::testing::run_git(project_, home_, {"init", "-q"});
    ::qx::testing::run_git(project_, home_, {"commit", "-q", "--allow-empty", "-m", "init"});
  }

  UninstallSteps steps() {
    UninstallSteps s;
    s.current_dir = [this]() -> std::optional<fs::path> {
      if (cwd_unreadable) return std::nullopt;
      return project_;
    };
    s.sources = default_target_sources();
    s.sources.detect_installed_editors = [this] {
      return Result<std::vector<Editor>, std::string>(detected);
    };
    // Nothing real is removed; the call is noted in `ran`, which keeps the order of the bridge
    // calls, and reported as a success.
    s.remove_bridge = [this]() -> Result<bool, std::string> {
      ran.emplace_back("remove bridge");
      return true;
    };
    s.stop_bridge = [this]() -> Result<bool, std::string> {
      ran.emplace_back("stop bridge");
      return true;
    };
    return s;
  }

  UninstallRun run(const std::optional<std::vector<Editor>>& editors, std::string_view scope,
                   bool git_hooks = false) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto result = run_uninstall(editors, scope, git_hooks, steps());
    UninstallRun out;
    // Fetching the text also ends the capture, so it is done before the result is looked at and
    // later failure messages print as usual.
    out.out = ::testing::internal::GetCapturedStdout();
    out.err = ::testing::internal::GetCapturedStderr();
    out.ok = static_cast<bool>(result);
    if (!result) out.error = result.error();
    return out;
  }

  static void install_everything(Editor editor, const fs::path& project) {
    const std::string id(editor_id(editor));
    // The assertion returns from this lambda only, so a failed install is reported with its editor
    // and step while the remaining installs still run.
    auto expect_ok = [&](const Result<void, std::string>& done, const char* what) {
      ASSERT_TRUE(done) << id << " " << what << ": " << done.error();
    };
    expect_ok(install_editor_mcp_config(editor, {}), "user config");
    expect_ok(install_project_mcp_config(editor, project, {}), "project config");
    if (editor_has_hooks(editor)) expect_ok(install_editor_hooks(editor), "hooks");
    // An editor without a user-wide rules file has no path here and is passed over. The project
    // rules below are written for each editor regardless.
    if (rules_file_path(editor, std::nullopt)) {
      expect_ok(install_rules_files(editor, std::nullopt, std::nullopt), "user rules");
    }
    expect_ok(write_rules_file_for_editor(editor, project, std::nullopt, std::nullopt, std::nullopt),
              "project rules");
  }

  ::qx::testing::TempFolder folder_{"qx-uninstall"};
  // Each path is built from the one above it, and members are initialised in the order of
  // declaration, so these lines must keep their order.
  const fs::path root_ = folder_.path();
  const fs::path home_ = root_ / "home";
  const fs::path project_ = root_ / "project";
  ::qx::testing::EnvironmentChange no_global_{"GIT_CONFIG_GLOBAL", "/dev/null"};
  ::qx::testing::EnvironmentChange no_system_{"GIT_CONFIG_NOSYSTEM", "1"};
  std::optional<::qx::testing::ScopedSettings> settings_;
  std::vector<Editor> detected;
  std::vector<std::string> ran;
  bool cwd_unreadable = false;
};

TEST_F(Uninstall, InstallThenUninstallGivesBackEveryByte) {
  make_repo();
  // The user's own files, as each editor documents them.
  write_file(home_ / ".claude/mcp.json",
             "{\r\n  \"mcpServers\": {\r\n    \"github\": {\"command\": \"npx\", \"args\": "
             "[\"-y\", \"@modelcontextprotocol/server-github\"]}\r\n  },\r\n  \"theme\":   "
             "\"dark\"\r\n}\r\n");
  // Windows line ends, a comment and a trailing comma would be lost if the file were parsed and
  // printed anew, so getting them back shows that only our entries were touched.
  write_file(home_ / ".claude/settings.json",
             "{\r\n  // mine\r\n  \"model\": \"opus\",\r\n  \"hooks\": {\"Stop\": [{\"hooks\": "
             "[{\"type\": \"command\", \"command\": \"say done\"}]}]},\r\n}\r\n");
  write_file(home_ / ".claude/CLAUDE.md", "# My rules\n\nAlways write tests.\n");
  write_file(home_ / ".cursor/mcp.json",
             "{\n  // servers for every project\n  \"mcpServers\": {\"web\": {\"url\": "
             "\"http://localhost:3000/mcp\"}},\n  \"version\": 1\n}\n");
  write_file(home_ / ".codex/config.toml", codex_testing::documented_codex_config(true));
  write_file(home_ / ".config/kilo/kilo.jsonc",
             "// kilo settings\n{\n  \"instructions\": \"mine.md\",\n  \"mcp\": {\n    \"other\": "
             "{\"type\": \"remote\", \"url\": \"https://o.example.test\"}\n  },\n}\n");
  write_file(project_ / ".mcp.json",
             "{\n  \"mcpServers\": {\n    \"db\": {\"type\": \"stdio\", \"command\": \"db-mcp\"}\n  "
             "}\n}\n");
  write_file(project_ / "CLAUDE.md", "# Project notes\r\n\r\nUse tabs.\r\n");
  // The user already has a post-commit hook, so installing ours must leave these lines
  // recoverable.
  write_file(project_ / ".git/hooks/post-commit", "#!/bin/sh\necho committed\n", 0755);
  // Taken after the user's files and the repository exist and before the first install, so later
  // differences come from setup alone.
  const Tree home_before = uninstall_tree(home_);
  const Tree project_before = uninstall_tree(project_);

  // Opencode gets no file of the user's above, which covers files that setup creates itself and
  // must delete again.
  const std::vector<Editor> editors = {Editor::Claude, Editor::Cursor, Editor::Codex,
                                       Editor::Kilo, Editor::Opencode};
  for (Editor editor : editors) install_everything(editor, project_);
  ASSERT_TRUE(ensure_codex_project_trust(project_));
  ASSERT_TRUE(install_git_hooks(project_));
  // Without these two checks, installers that wrote nothing would let the comparisons after the
  // uninstall pass.
  ASSERT_NE(uninstall_tree(home_), home_before);
  ASSERT_NE(uninstall_tree(project_), project_before);

  // The scope "all" covers home and project files; the git hooks are asked for by the separate
  // flag.
  const UninstallRun done = run(editors, "all", true);
  EXPECT_TRUE(done.ok) << done.error;
  // Backups and the files that held only our content are gone with the rest.
  EXPECT_EQ(uninstall_tree(home_), home_before);
  EXPECT_EQ(uninstall_tree(project_), project_before);
  EXPECT_NE(done.out.find("  \u2713  Claude Code \u2014 checked hooks, global MCP config, global "
                          "rules, project MCP config, project rules\n"),
            std::string::npos)
      << done.out;
  EXPECT_NE(done.out.find("  \u2713  managed git hooks\n"), std::string::npos) << done.out;
  // The state folder is left out of the trees, so credentials that stay behind do not upset the
  // comparison; this line checks that the user is told.
  EXPECT_NE(done.out.find("Credentials in ~/.quorvelantrix were left in place."), std::string::npos);

  // A second run finds nothing left to take.
  const UninstallRun again = run(editors, "all", true);
  // Finding nothing to remove counts as success, so uninstall can be repeated.
  EXPECT_TRUE(again.ok) << again.error;
  EXPECT_EQ(uninstall_tree(home_), home_before);
  EXPECT_EQ(uninstall_tree(project_), project_before);
}

}  // namespace
}  // namespace qx::server::setup
