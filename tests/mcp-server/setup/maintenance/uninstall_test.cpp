// The uninstall command over a made-up home folder and a git checkout: the
// real installers write into the user's own files, uninstall gives every
// byte back, and the command's choices (editors, scopes, dry run, failures,
// the hosted bridge) hold.
#include "mcp-server/setup/maintenance/uninstall.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/harness_readiness.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/setup/dry_run_plan.hpp"
#include "mcp-server/setup/muted_group.hpp"
#include "mcp-server/setup/hooks/git_hooks.hpp"
#include "mcp-server/setup/hooks/hook_files.hpp"
#include "mcp-server/setup/install/managed_binary.hpp"
#include "mcp-server/setup/mcp_config/codex_home.hpp"
#include "mcp-server/setup/mcp_config/codex_trust.hpp"
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/setup/rules/rules_install.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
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
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = fs::relative(it->path(), folder).string();
    // The top-level state folder and each folder directly under .git except hooks are pruned. The
    // .git folder itself is still entered, since its relative path has no trailing slash and so
    // fails the prefix test; otherwise .git/hooks could not be reached.
    if (it->is_directory() && (relative == ".quorvelantrix" ||
                               (relative.starts_with(".git/") && relative != ".git/hooks"))) {
      // The call takes effect at the next increment of the iterator, so it has to come before the
      // loop's ++it; the continue then moves on without going down into the folder.
      it.disable_recursion_pending();
      continue;
    }
    // Pruning folders leaves the loose files of .git, such as .git/HEAD, which git changes by
    // itself. With the trailing slash in the test, .git/hooks/post-commit passes and .git/HEAD
    // does not.
    if (relative.starts_with(".git/") && !relative.starts_with(".git/hooks/")) continue;
    // Folders get no entry, so an empty folder left behind by an installer does not count as a
    // difference between two trees; a file with other bytes, a new file or a missing one does.
    if (it->is_regular_file() || it->is_symlink()) out[relative] = read_file(it->path());
  }
  return out;
}

// The editors the readiness ledger holds evidence of, in ledger order.
std::vector<Editor> uninstall_ledger_harnesses() {
  std::vector<Editor> out;
  auto loaded = client::read_harness_readiness_state(client::harness_readiness_path());
  EXPECT_TRUE(loaded);
  // Two cases end here with an empty list: a read that failed, which the expectation above has
  // already reported, and a ledger that is not there, which is no failure by itself.
  if (!loaded || !*loaded) return out;
  for (const auto& evidence : (*loaded)->ledger.evidence) {
    // One editor can have several pieces of evidence. The linear search keeps the place of the
    // first one, which a set would lose, and the tests compare the order.
    if (std::find(out.begin(), out.end(), evidence.harness_id) == out.end()) {
      out.push_back(evidence.harness_id);
    }
  }
  return out;
}

std::vector<std::string> uninstall_saved_selection() {
  auto saved = client::read_configured_clients();
  EXPECT_TRUE(saved);
  // A failed read is reported by the expectation above and then gives an empty list, so the
  // caller's own comparison still runs instead of reading a value that is not there.
  return saved ? saved->clients : std::vector<std::string>{};
}

// What one in-process uninstall gave: its result, split into ok and error, and the text it printed
// on each stream. The error stays empty when ok is true.
struct UninstallRun {
  bool ok = false;
  std::string error;
  std::string out;
  std::string err;
};

// Runs run_uninstall in the test's own process over a temporary home and project. The installers
// and the file changes are the real ones; the working directory, the detection of editors and the
// two bridge steps are replaced by steps(), driven by the fields at the end of the class.
class Uninstall : public ::testing::Test {
 protected:
  // The marks the texts here hold are a UTF-8 locale's.
  ::qx::testing::EnvironmentChange utf8_locale_{"LC_ALL", "C.UTF-8"};
  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(project_);
    // HOME has to point into the temporary folder before an installer or a path lookup runs, or it
    // would work on the home of whoever runs the tests.
    settings_.emplace(
        std::map<std::string, std::string>{{"HOME", home_.string()},
                                           {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                           {"QUORVELANTRIX_MCP_HTTP_URL", "https://mcp.test/mcp"}});
    set_running_executable_for_tests(fs::path("/opt/q/quorvelantrix-mcp"));
    write_file(managed_binary_path(), "#!/bin/sh\n", 0755);
    // The mode is set through a free function and outlives a fixture object, so each test starts
    // by switching it off rather than relying on what ran before it.
    set_dry_run_mode(false);
  }
  void TearDown() override {
    // DryRunChangesNothingAndListsThePlan leaves the mode on when it returns, and a failed ASSERT
    // can leave a test early, so ending the dry run belongs here and not at the end of each test.
    end_dry_run();
    reset_running_executable_for_tests();
    settings_.reset();
  }

  // Turns the project folder into a checkout with one commit; --allow-empty is needed as nothing
  // is staged. Tests that skip this call run in a plain folder, which
  // GitHooksOutsideARepositoryAreNoFailure depends on.
  void make_repo() {
    ::qx::testing::run_git(project_, home_, {"init", "-q"});
    ::qx::testing::run_git(project_, home_, {"commit", "-q", "--allow-empty", "-m", "init"});
  }

  // The lambdas hold `this` and read the fields when they are called, so a test may set `detected`
  // or `cwd_unreadable` at any point before run(). The steps must not outlive the fixture.
  UninstallSteps steps() {
    UninstallSteps s;
    s.current_dir = [this]() -> std::optional<fs::path> {
      if (cwd_unreadable) return std::nullopt;
      return project_;
    };
    s.sources = default_target_sources();
    // Replaces just the detection in the default sources; with the real one the result would
    // depend on the editors installed on the machine.
    s.sources.detect_installed_editors = [this] {
      return Result<std::vector<Editor>, std::string>(detected);
    };
    // Both bridge steps write their name to `ran` and report success, so a test can check whether
    // they were called and in which order without touching a real process or startup entry.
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

  // Runs uninstall once with fresh steps and both streams captured. A missing editor list
  // (nullopt) leaves the choice to the saved selection and detection; an empty list is a choice of
  // no editors.
  UninstallRun run(const std::optional<std::vector<Editor>>& editors, std::string_view scope,
                   bool git_hooks = false) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto result = run_uninstall(editors, scope, git_hooks, steps());
    UninstallRun out;
    // Reading the text also ends the capture. GoogleTest allows one capture per stream at a time,
    // so both must be read before this returns or the next run() would abort.
    out.out = ::testing::internal::GetCapturedStdout();
    out.err = ::testing::internal::GetCapturedStderr();
    out.ok = static_cast<bool>(result);
    if (!result) out.error = result.error();
    return out;
  }

  // Puts in everything uninstall can take out for one editor: MCP entries for the user and the
  // project, hooks where the editor has them, and rules at both levels. Editors without hooks or
  // without a user-level rules file skip those steps.
  static void install_everything(Editor editor, const fs::path& project) {
    const std::string id(editor_id(editor));
    // An ASSERT inside the lambda returns from the lambda alone, so after one failed install the
    // remaining ones still run and report. The one for the hooks below is in the function itself
    // and ends it, though not the calling test.
    auto expect_ok = [&](const Result<void, std::string>& done, const char* what) {
      ASSERT_TRUE(done) << id << " " << what << ": " << done.error();
    };
    expect_ok(install_editor_mcp_config(editor, {}), "user config");
    expect_ok(install_project_mcp_config(editor, project, {}), "project config");
    if (editor_has_hooks(editor)) {
      const auto hooked = install_editor_hooks(editor);
      ASSERT_TRUE(hooked) << id << " hooks: " << hooked.error();
    }
    if (rules_file_path(editor, std::nullopt)) {
      expect_ok(install_rules_files(editor, std::nullopt, std::nullopt), "user rules");
    }
    expect_ok(
        write_rules_file_for_editor(editor, project, std::nullopt, std::nullopt, std::nullopt),
        "project rules");
  }

  ::qx::testing::TempFolder folder_{"qx-uninstall"};
  // The paths build on one another and on folder_, and members are initialised in the order they
  // are declared, so this order has to stay.
  const fs::path root_ = folder_.path();
  const fs::path home_ = root_ / "home";
  const fs::path project_ = root_ / "project";
  ::qx::testing::EnvironmentChange no_global_{"GIT_CONFIG_GLOBAL", "/dev/null"};
  ::qx::testing::EnvironmentChange no_system_{"GIT_CONFIG_NOSYSTEM", "1"};
  // Optional, so that SetUp can apply the settings once the folders exist and TearDown can take
  // them back before the folders are deleted.
  std::optional<::qx::testing::ScopedSettings> settings_;
  std::vector<Editor> detected;
  // Names of the bridge steps called, in order. run() does not clear it, so it adds up over the
  // runs of one test.
  std::vector<std::string> ran;
  bool cwd_unreadable = false;
};

// The files below mix CRLF line ends, comments, trailing commas and uneven spaces on purpose: an
// uninstall that parsed a file and printed it afresh would keep the meaning but lose these bytes,
// and the comparison of trees would show it.
TEST_F(Uninstall, InstallThenUninstallGivesBackEveryByte) {
  make_repo();
  // The user's own files, as each editor documents them.
  write_file(home_ / ".claude.json",
             "{\r\n  \"mcpServers\": {\r\n    \"github\": {\"command\": \"npx\", \"args\": "
             "[\"-y\", \"@modelcontextprotocol/server-github\"]}\r\n  },\r\n  \"theme\":   "
             "\"dark\"\r\n}\r\n");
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
  write_file(
      project_ / ".mcp.json",
      "{\n  \"mcpServers\": {\n    \"db\": {\"type\": \"stdio\", \"command\": \"db-mcp\"}\n  "
      "}\n}\n");
  write_file(project_ / "CLAUDE.md", "# Project notes\r\n\r\nUse tabs.\r\n");
  // A hook of the user's already stands where a managed one may go, so install_git_hooks has to
  // live with it and uninstall has to give it back as it was.
  write_file(project_ / ".git/hooks/post-commit", "#!/bin/sh\necho committed\n", 0755);
  // Both pictures are taken after the user's files are written and before the first install, so
  // they hold the user's bytes and nothing of ours.
  const Tree home_before = uninstall_tree(home_);
  const Tree project_before = uninstall_tree(project_);

  // Left out: Windsurf keeps an emptied hooks file by design (its own test
  // is below).
  const std::vector<Editor> editors = {
      Editor::Claude, Editor::Cursor, Editor::Copilot,     Editor::Cline,    Editor::Kilo,
      Editor::Roo,    Editor::Codex,  Editor::Aider,       Editor::Antigravity, Editor::Opencode};
  // One refresh, as setup and update-rules run it: .clinerules is Cline's.
  std::optional<RulesRunScope> one_run(std::in_place);
  for (Editor editor : editors) install_everything(editor, project_);
  // Ends the shared scope once the last editor is installed, so that it covers the installs and
  // not the uninstall that follows.
  one_run.reset();
  ASSERT_TRUE(ensure_codex_project_trust(project_));
  ASSERT_TRUE(install_git_hooks(project_));
  // Without these two checks, installers that wrote nothing would let the final comparisons pass
  // with nothing having been removed.
  ASSERT_NE(uninstall_tree(home_), home_before);
  ASSERT_NE(uninstall_tree(project_), project_before);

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
  EXPECT_NE(done.out.find("Credentials in ~/.quorvelantrix were left in place."),
            std::string::npos);

  // A second run finds nothing left to take.
  const UninstallRun again = run(editors, "all", true);
  // With nothing of ours left, a second uninstall must still succeed and must not take a user's
  // entry for ours.
  EXPECT_TRUE(again.ok) << again.error;
  EXPECT_EQ(uninstall_tree(home_), home_before);
  EXPECT_EQ(uninstall_tree(project_), project_before);
}

// Windsurf's hooks file setup created stays, emptied, and no backup of our
// own hooks is left beside it.
TEST_F(Uninstall, WindsurfKeepsAnEmptiedHooksFileAndNoBackup) {
  const fs::path hooks = home_ / ".codeium/windsurf/hooks.json";
  // Just the folder is made, so the hooks file is created by the installer and holds no content of
  // the user's.
  fs::create_directories(hooks.parent_path());
  ASSERT_TRUE(install_editor_hooks(Editor::Windsurf));
  ASSERT_TRUE(fs::exists(hooks));
  const UninstallRun done = run(std::vector<Editor>{Editor::Windsurf}, "global");
  EXPECT_TRUE(done.ok) << done.error;
  // Compared as parsed JSON, since the point is that an empty hooks object remains, not how it is
  // laid out.
  EXPECT_EQ(nlohmann::json::parse(read_file(hooks)), nlohmann::json::parse(R"({"hooks": {}})"));
  EXPECT_FALSE(fs::exists(hooks.string() + ".quorvelantrix.bak"));
}

TEST_F(Uninstall, EditorsComeFromTheListOrTheSavedSelectionAndDetection) {
  struct Case {
    const char* name;
    std::optional<std::vector<Editor>> requested;
    std::vector<std::string> saved;
    std::vector<Editor> detected;
    std::string announced;  // empty: no editor to clean up
  };
  // In the second case the saved list gives Claude, as chatgpt-gateway is no editor; detection
  // then adds Windsurf, and its Claude is dropped as a repeat. That makes two editors, Claude Code
  // before Windsurf, although detection named them the other way round.
  const Case cases[] = {
      {"repeats dropped, order kept",
       std::vector<Editor>{Editor::Cursor, Editor::Cursor, Editor::Claude},
       {},
       {},
       "2 editor(s): Cursor, Claude Code\n"},
      {"saved editors first, gateway ids dropped, detected ones after",
       std::nullopt,
       {"chatgpt-gateway", "claude"},
       {Editor::Windsurf, Editor::Claude},
       "2 editor(s): Claude Code, Windsurf\n"},
      {"nothing anywhere", std::nullopt, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the selection the case before may have recorded; otherwise the last case would find
    // saved editors and not be empty.
    fs::remove_all(home_ / ".quorvelantrix");
    if (!c.saved.empty()) {
      ASSERT_TRUE(client::record_configured_clients(c.saved));
    }
    detected = c.detected;
    ran.clear();
    const UninstallRun done = run(c.requested, "global");
    EXPECT_TRUE(done.ok) << done.error;
    // Having no editor is a success: it is said on standard error, the bridge steps are not
    // called, and the note on credentials still ends standard output.
    if (c.announced.empty()) {
      EXPECT_EQ(done.err, "No editors to clean up.\n");
      EXPECT_TRUE(ran.empty());
    } else {
      EXPECT_EQ(done.err, "\u2139  Removing Quorvelantrix from " + c.announced);
    }
    EXPECT_TRUE(
        done.out.ends_with("\n  Credentials in ~/.quorvelantrix were left in place. Delete "
                           "that directory to remove them too.\n"))
        << done.out;
  }
  // Editors print one line each, in list order; one whose files hold
  // nothing of ours has no check mark.
  ASSERT_TRUE(install_editor_mcp_config(Editor::Cursor, {}));
  // Cursor has just its MCP entry here, yet its line names hooks too: a ticked line lists the
  // places checked, not those changed. Aider has nothing installed and gets the information mark.
  const UninstallRun ordered = run(std::vector<Editor>{Editor::Cursor, Editor::Aider}, "global");
  EXPECT_TRUE(
      ordered.out.starts_with("  \u2713  Cursor \u2014 checked hooks, global MCP config\n"
                              "  \u2139  Aider (nothing to remove)\n"))
      << ordered.out;
}

TEST_F(Uninstall, UnknownScopeFailsBeforeAnything) {
  ASSERT_TRUE(install_editor_mcp_config(Editor::Cursor, {}));
  const std::string written = read_file(home_ / ".cursor/mcp.json");
  const UninstallRun done = run(std::vector<Editor>{Editor::Cursor}, "everywhere");
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.error,
            "Unknown scope 'everywhere' for uninstall. Supported values: global, "
            "project, all.");
  // Joining the two streams checks in one step that both are empty: the scope is refused before
  // any announcement, and the error goes back to the caller alone.
  EXPECT_EQ(done.out + done.err, "");
  EXPECT_EQ(read_file(home_ / ".cursor/mcp.json"), written);
}

// A dry run names every file it could not change; a run stops at the
// first, before the next editor is touched or anything is ticked, so that
// what it changed can be put back (rehearsal.hpp).
TEST_F(Uninstall, ADryRunCollectsTheFailuresAndARunStopsAtTheFirst) {
  ASSERT_TRUE(install_editor_mcp_config(Editor::Claude, {}));
  ASSERT_TRUE(install_editor_mcp_config(Editor::Windsurf, {}));
  const fs::path windsurf = home_ / ".codeium/windsurf/mcp_config.json";
  // This backup holds a string where the servers object belongs, and uninstall refuses to go on
  // with it. The Windsurf config itself is in order, so the refusal comes from the file beside it.
  write_file(windsurf.string() + ".quorvelantrix.bak", "{\"mcpServers\": \"elsewhere\"}");
  write_file(home_ / ".cursor/hooks.json", "{ not json");
  // The two editors that fail stand before Claude, the one that would succeed. The dry run
  // therefore has to pass both failures to count 2, while the real run ends at Cursor with a count
  // of 1.
  const std::vector<Editor> editors = {Editor::Cursor, Editor::Windsurf, Editor::Claude};

  set_dry_run_mode(true);
  const UninstallRun planned = run(editors, "global");
  set_dry_run_mode(false);
  ASSERT_FALSE(planned.ok);
  EXPECT_TRUE(planned.error.starts_with("2 uninstall operation(s) failed: Cursor hooks: "))
      << planned.error;
  EXPECT_NE(planned.error.find("; Windsurf global MCP config: Refusing to uninstall from " +
                               windsurf.string()),
            std::string::npos)
      << planned.error;

  const UninstallRun done = run(editors, "global");
  ASSERT_FALSE(done.ok);
  EXPECT_TRUE(done.error.starts_with("1 uninstall operation(s) failed: Cursor hooks: "))
      << done.error;
  // Claude and Windsurf come after the failure in the list, so both still have their entries.
  EXPECT_TRUE(fs::exists(home_ / ".claude.json"));
  EXPECT_NE(read_file(windsurf).find("quorvelantrix"), std::string::npos);
  EXPECT_EQ(done.out.find("\u2713"), std::string::npos) << done.out;
}

TEST_F(Uninstall, ForgetsRemovedEditorsAndRetiresTheBridgeWithTheLastOne) {
  ASSERT_TRUE(client::load_or_create_installation_id());
  ASSERT_TRUE(install_editor_mcp_config(Editor::Claude, {}));
  ASSERT_TRUE(install_editor_mcp_config(Editor::Cursor, {}));
  ASSERT_TRUE(client::record_configured_clients(std::vector<std::string>{"claude", "cursor"}));
  // Makes sure both editors have evidence to begin with; the later checks that one and then both
  // are gone would otherwise prove nothing.
  ASSERT_EQ(uninstall_ledger_harnesses(), (std::vector<Editor>{Editor::Claude, Editor::Cursor}));

  // Cursor is still configured: the bridge stays.
  UninstallRun done = run(std::vector<Editor>{Editor::Claude}, "global");
  EXPECT_TRUE(done.ok) << done.error;
  EXPECT_EQ(uninstall_saved_selection(), std::vector<std::string>{"cursor"});
  EXPECT_EQ(uninstall_ledger_harnesses(), std::vector<Editor>{Editor::Cursor});
  EXPECT_TRUE(ran.empty());

  // Project scope leaves the selection and the bridge alone.
  done = run(std::vector<Editor>{Editor::Cursor}, "project");
  EXPECT_TRUE(done.ok) << done.error;
  EXPECT_EQ(uninstall_saved_selection(), std::vector<std::string>{"cursor"});
  EXPECT_TRUE(ran.empty());

  done = run(std::vector<Editor>{Editor::Cursor}, "global");
  EXPECT_TRUE(done.ok) << done.error;
  EXPECT_TRUE(uninstall_saved_selection().empty());
  EXPECT_TRUE(uninstall_ledger_harnesses().empty());
  // `ran` was not cleared in this test and was empty after the first two runs, so both calls
  // belong to this one, which took the last configured editor. The registration goes before the
  // process is asked to stop.
  EXPECT_EQ(ran, (std::vector<std::string>{"remove bridge", "stop bridge"}));
  EXPECT_NE(done.out.find("  \u2713  hosted sync bridge startup registration\n"
                          "  \u2713  hosted sync bridge process stop requested\n"),
            std::string::npos)
      << done.out;
}

TEST_F(Uninstall, DryRunChangesNothingAndListsThePlan) {
  ASSERT_TRUE(client::load_or_create_installation_id());
  ASSERT_TRUE(install_editor_mcp_config(Editor::Cursor, {}));
  ASSERT_TRUE(install_editor_hooks(Editor::Cursor));
  ASSERT_TRUE(client::record_configured_clients(std::vector<std::string>{"cursor"}));
  const fs::path state = home_ / ".quorvelantrix";
  const Tree home_before = uninstall_tree(home_);
  // uninstall_tree leaves the state folder out, so the two records in it have to be read and
  // compared on their own.
  const std::string ledger = read_file(state / "harness-readiness.json");
  const std::string installation = read_file(state / "installation.json");

  set_dry_run_mode(true);
  // No list is given, so Cursor comes from the selection recorded above.
  const UninstallRun done = run(std::nullopt, "all");
  EXPECT_TRUE(done.ok) << done.error;
  EXPECT_EQ(uninstall_tree(home_), home_before);
  EXPECT_EQ(read_file(state / "harness-readiness.json"), ledger);
  EXPECT_EQ(read_file(state / "installation.json"), installation);

  std::map<std::string, PlannedChangeKind> plan;
  // Keyed by path: where a path was planned more than once, the last change wins.
  for (const auto& change : take_dry_run_changes()) plan[change.path] = change.kind;
  // The installers created both Cursor files in an empty home, so nothing would remain in them and
  // they are to be deleted. The two records in the state folder are kept and rewritten instead.
  EXPECT_EQ(plan[(home_ / ".cursor/mcp.json").string()], PlannedChangeKind::Delete);
  EXPECT_EQ(plan[(home_ / ".cursor/hooks.json").string()], PlannedChangeKind::Delete);
  EXPECT_EQ(plan[(state / "harness-readiness.json").string()], PlannedChangeKind::Modify);
  EXPECT_EQ(plan[(state / "installation.json").string()], PlannedChangeKind::Modify);
  // The bridge is judged as if the selection had been emptied.
  EXPECT_EQ(ran, (std::vector<std::string>{"remove bridge", "stop bridge"}));
  // A real run ends with this note, as the case table above checks; a dry run leaves it out.
  EXPECT_EQ(done.out.find("Credentials in"), std::string::npos) << done.out;
}

TEST_F(Uninstall, WithoutAWorkingDirectoryProjectScopeHasNothingToRemove) {
  // Makes current_dir return nullopt, so there is no project to look in. Even with git hooks asked
  // for, that counts as nothing to remove and not as an error.
  cwd_unreadable = true;
  const UninstallRun done =
      run(std::vector<Editor>{Editor::Cursor, Editor::Claude}, "project", true);
  EXPECT_TRUE(done.ok) << done.error;
  EXPECT_TRUE(
      done.out.starts_with("  \u2139  Cursor (nothing to remove)\n"
                           "  \u2139  Claude Code (nothing to remove)\n"))
      << done.out;
  EXPECT_EQ(done.out.find("git hooks"), std::string::npos);
}

// The checkout's git hooks are taken out only with --git-hooks; without it
// a run at every scope, dry or not, says that they stay and how to remove
// them, and says nothing once none of ours is left.
TEST_F(Uninstall, WithoutGitHooksTheCheckoutsHooksAreSaidToStay) {
  make_repo();
  ASSERT_TRUE(install_git_hooks(project_));
  const Tree installed = uninstall_tree(project_);
  const std::string stays = "  \u2139  Left the managed git hooks of " + project_.string() +
                            " in place; `quorvelantrix-mcp uninstall --git-hooks` run there "
                            "removes them too\n";
  for (const char* scope : {"all", "global", "project"}) {
    SCOPED_TRACE(scope);
    set_dry_run_mode(true);
    // An empty list names no editor, so what the run says about the git hooks is the one thing
    // under test.
    const UninstallRun planned = run(std::vector<Editor>{}, scope);
    EXPECT_TRUE(planned.ok) << planned.error;
    EXPECT_NE(planned.out.find("  \u2139  Would leave the managed git hooks of " +
                               project_.string() + " in place;"),
              std::string::npos)
        << planned.out;
    set_dry_run_mode(false);
    const UninstallRun done = run(std::vector<Editor>{}, scope);
    EXPECT_TRUE(done.ok) << done.error;
    EXPECT_NE(done.out.find(stays), std::string::npos) << done.out;
    // Neither run may change the hooks, which also gives the next scope the same start.
    EXPECT_EQ(uninstall_tree(project_), installed);
  }
  const UninstallRun removed = run(std::vector<Editor>{}, "all", true);
  EXPECT_NE(removed.out.find("  \u2713  managed git hooks\n"), std::string::npos) << removed.out;
  EXPECT_EQ(removed.out.find("Left the managed git hooks"), std::string::npos) << removed.out;
  // Same call as in the loop, now with the hooks gone: the remark must depend on hooks being there
  // and not on the missing flag alone.
  const UninstallRun after = run(std::vector<Editor>{}, "all");
  EXPECT_EQ(after.out.find("managed git hooks"), std::string::npos) << after.out;
}

TEST_F(Uninstall, GitHooksOutsideARepositoryAreNoFailure) {
  const UninstallRun done = run(std::vector<Editor>{}, "all", true);
  EXPECT_TRUE(done.ok) << done.error;
  EXPECT_EQ(done.out.find("git hooks"), std::string::npos) << done.out;
}

TEST_F(Uninstall, TheExecutableReportsFailureAndSuccessByItsStatus) {
  using server::testing::clean_env;
  using server::testing::run_executable;
  // The executable runs as a process of its own, so HOME has to be handed to it explicitly.
  const server::testing::EnvChanges env = clean_env({{"HOME", home_.string()}});
  const server::testing::Outcome refused =
      run_executable({"uninstall", "--scope", "everywhere"}, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(
      refused.err.starts_with("Uninstall failed: Unknown scope 'everywhere' for "
                              "uninstall. Supported values: global, project, all.\n"))
      << refused.err;

  ASSERT_TRUE(install_editor_mcp_config(Editor::Cursor, {}));
  const fs::path cursor = home_ / ".cursor/mcp.json";
  // Taken before the dry run as well as the real one, so a file changed by the dry run would also
  // show up in the last comparison.
  const auto before = server::testing::plan_files_below(home_);
  const server::testing::Outcome planned =
      run_executable({"uninstall", "--editors", "cursor", "--scope", "global", "--dry-run"}, env);
  EXPECT_EQ(planned.status, 0) << planned.err;
  EXPECT_TRUE(fs::exists(cursor));
  EXPECT_NE(planned.out.find(cursor.string()), std::string::npos) << planned.out;
  EXPECT_NE(planned.out.find("  \u2139  Would remove Quorvelantrix from Cursor: global MCP "
                             "config\n"),
            std::string::npos)
      << planned.out;
  EXPECT_EQ(planned.out.find("\u2713"), std::string::npos) << planned.out;

  const server::testing::Outcome done =
      run_executable({"uninstall", "--editors", "cursor", "--scope", "global"}, env);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_FALSE(fs::exists(cursor));
  // The run changed what the plan named, and nothing else.
  EXPECT_EQ(server::testing::changed_files(before, server::testing::plan_files_below(home_)),
            server::testing::planned_file_changes(server::testing::planned_entries(planned.out)))
      << planned.out;
}


// A comment in the user's hooks that a command cannot keep while it puts
// our Stop entry back (the user commented it out) or takes it out (a note
// beside it): each command stops before its first change (the MCP entry,
// the managed helper, the readiness record), naming the file; with the
// comment gone each goes through.
TEST_F(Uninstall, ACommandThatCannotChangeOneFileChangesNone) {
  using server::testing::clean_env;
  using server::testing::run_executable;
  const server::testing::EnvChanges env =
      clean_env({{"HOME", home_.string()}, {"QUORVELANTRIX_WATCH", "0"}});
  const fs::path settings = home_ / ".claude/settings.json";
  struct Case {
    std::vector<std::string> args;
    std::string refusal;
    bool mutes_our_entry;  // else a note stands before it
  };
  const std::vector<Case> cases = {
      {{"update-hooks", "--editors", "claude"}, "Failed to update hooks: ", true},
      {{"uninstall", "--editors", "claude", "--scope", "global"}, "Uninstall failed: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    // Installs again in each round, as the case before ended with a completed command that may
    // have changed these files.
    ASSERT_TRUE(install_editor_mcp_config(Editor::Claude, {}));
    ASSERT_TRUE(install_editor_hooks(Editor::Claude));
    const std::string installed = read_file(settings);
    // The one group of the event, to its matching brace.
    const server::testing::MutedGroup group =
        server::testing::mute_first_group(installed, "\"Stop\": [");
    ASSERT_NE(group.open, std::string::npos) << installed;
    // The + operators bind tighter than ?:, so the whole joined text is the second choice: the
    // installed bytes, with a comment line put in right before the group.
    write_file(settings, c.mutes_our_entry ? group.text
                                           : installed.substr(0, group.open) +
                                                 "// the lint hook goes here\n" +
                                                 installed.substr(group.open));
    write_file(managed_binary_path(), "#!/bin/sh\n", 0755);

    const auto before = server::testing::plan_files_below(home_);
    const server::testing::Outcome refused = run_executable(c.args, env);
    EXPECT_EQ(refused.status, 1) << refused.out;
    // rfind with position 0 can match at the start alone, so this asks whether the message begins
    // with the refusal.
    EXPECT_EQ(refused.err.rfind(c.refusal + "nothing was changed: ", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find(settings.string() + ": refusing to replace top-level key '"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out.find("\u2713"), std::string::npos) << refused.out;
    EXPECT_EQ(server::testing::changed_files(before, server::testing::plan_files_below(home_)),
              (std::map<std::string, std::string>{}));

    // The installed bytes go back without the comment, so the comment is the one difference
    // between the refused run and the one that succeeds.
    write_file(settings, installed);
    const server::testing::Outcome done = run_executable(c.args, env);
    EXPECT_EQ(done.status, 0) << done.err;
    // Compares two truths so that one line serves both cases: after update-hooks "Stop" must be
    // there (false equals false), after uninstall it must be gone (true equals true).
    EXPECT_EQ(read_file(settings).find("Stop") == std::string::npos,
              c.args.front() == "uninstall")
        << read_file(settings);
  }
}

}  // namespace
}  // namespace qx::server::setup
