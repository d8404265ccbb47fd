// update-configs in a temporary HOME against the fake service's store, with
// recording writers: which entries each scope writes and with which ids,
// the project re-confirmed through the scripted terminal, the preparation
// failures that stop it before any write, and the collected ones that do
// not. The built executable shows the run without a terminal.
#include "mcp-server/setup/maintenance/update_configs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <functional>
#include <nlohmann/json.hpp>

#include "fake-service/project_store.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/setup/hooks/hook_files.hpp"
#include "mcp-server/setup/mcp_config/entry_policy.hpp"
#include "mcp-server/setup/prompts/prompts.hpp"
#include "mcp-server/setup/prompts/scripted_terminal.hpp"
#include "mcp-server/setup/python_json.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-session/git_fixture.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"
#include "support/test_client.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using types::ClientKind;

// One call of a writer, written out.
using ConfigsCalls = std::vector<std::string>;

// Shows an absent id as "-", so a recorded line keeps the same number of words and a test can tell
// "no id passed" from a real one: "user claude - remote" is a user entry written without a
// workspace.
std::string configs_opt(const std::optional<std::string>& text) { return text.value_or("-"); }
std::string configs_mode(TransportMode m) { return m == TransportMode::Local ? "local" : "remote"; }

// Fixture that runs update-configs either in-process, through run(), or as the built executable,
// through run_in_home(). In-process runs take their services from lambdas that read the fields
// below at call time, so a test steers the next run by assigning a field such as recorded, watch
// or fail_for. What those services were asked to do collects in calls, in order, across runs until
// a test clears it.
class UpdateConfigs : public ::testing::Test {
 protected:
  // Makes the folder a Git repository whose origin is acme/shop. The project choice matches
  // against this remote, so tests claim the repository by adding a project with some spelling of
  // the same URL.
  void SetUp() override {
    fs::create_directories(folder);
    qx::testing::run_git(folder, home.path(), {"init", "-q"});
    qx::testing::run_git(folder, home.path(),
                         {"remote", "add", "origin", "https://github.com/acme/shop.git"});
  }

  // Builds a fresh set for each run. With real_writers set, the recording writers are swapped out,
  // while the helper, bridge, watcher, key and folder services stay the fakes, so even such a run
  // installs and starts nothing.
  UpdateConfigsServices services() {
    if (real_writers) return with_real_writers(recording_services());
    return recording_services();
  }
  // Replaces the writers as a whole, so with them no "user", "project", "trust" or "binding" line
  // reaches calls; such tests look at the files instead.
  static UpdateConfigsServices with_real_writers(UpdateConfigsServices s) {
    s.writers = default_mcp_config_writers();
    return s;
  }
  UpdateConfigsServices recording_services() {
    UpdateConfigsServices s;
    s.targets.read_configured_clients = [this] {
      return Result<std::optional<ConfiguredClients>, std::string>(
          ConfiguredClients{recorded, true});
    };
    // Reports no installed editor, so the result does not depend on what the machine running the
    // tests has.
    s.targets.detect_installed_editors = [] {
      return Result<std::vector<ClientKind>, std::string>(std::vector<ClientKind>{});
    };
    // The call is recorded before the outcome is decided, so an editor that fails still shows up
    // in calls. An empty fail_for equals no editor, which makes success the default.
    s.writers.user_entry = [this](Editor e, const std::optional<std::string>& ws, TransportMode m) {
      calls.push_back("user " + std::string(editor_id(e)) + " " + configs_opt(ws) + " " +
                      configs_mode(m));
      if (fail_for == e) return Result<void, std::string>(err(std::string("boom")));
      count_change_made();  // the entry it stands for was written
      return Result<void, std::string>();
    };
    // Keeps just the last part of the folder's path, as the temporary home differs from run to
    // run. A line reads "project claude shop", then the workspace id, the project id and the mode.
    s.writers.project_entry = [this](Editor e, const fs::path& f,
                                     const std::optional<std::string>& ws,
                                     const std::optional<std::string>& p, TransportMode m) {
      calls.push_back("project " + std::string(editor_id(e)) + " " + f.filename().string() + " " +
                      configs_opt(ws) + " " + configs_opt(p) + " " + configs_mode(m));
      count_change_made();
      return Result<void, std::string>();
    };
    s.writers.codex_trust = [this](const fs::path& f) {
      calls.push_back("trust " + f.filename().string());
      return Result<void, std::string>();
    };
    // The words are folder, workspace id, workspace name, label and project id. In "binding shop
    // <id> Team shop <id>" the second "shop" is therefore the label passed in, not the name of the
    // chosen project.
    s.writers.checkout_config = [this](const fs::path& f, const std::string& ws,
                                       const std::string& name, const std::string& label,
                                       const std::optional<std::string>& p) {
      calls.push_back("binding " + f.filename().string() + " " + ws + " " + name + " " + label +
                      " " + configs_opt(p));
      return Result<void, std::string>();
    };
    // A missing key is a successful answer holding nothing, not an error; the run itself decides
    // whether that stops it.
    s.api_key = [this] { return Result<std::optional<std::string>, std::string>(key); };
    // A working client pointed at the fake service, carrying the key the run hands over. The
    // X-API-Key header the service sees thus proves which key was passed along.
    s.make_client = [this](const std::string& k) -> Result<client::McpClient, std::string> {
      auto config = qx::testing::fake_client_config(fake.base_url());
      config.api_key = k;
      return qx::testing::fake_client(std::move(config));
    };
    // Recorded before it may fail, so a test can see how far the run got. The returned path is
    // just a name in the temporary home; nothing is created there.
    s.managed_helper = [this](bool) -> Result<fs::path, std::string> {
      calls.push_back("helper");
      if (helper_fails) return err(std::string("disk full"));
      return home.path() / "bin" / "quorvelantrix-mcp";
    };
    s.register_bridge = [this] {
      calls.push_back("bridge");
      return Result<void, std::string>();
    };
    s.launch_watcher = [this] { calls.push_back("watcher"); };
    s.watch_enabled = [this] { return watch; };
    // Recorded because asking for the folder is itself a fact under test: a global run must get by
    // without it.
    s.current_dir = [this] {
      calls.push_back("cwd");
      return Result<fs::path, std::string>(folder);
    };
    return s;
  }

  // Runs the command once in this process and keeps its streams in out and err_text, replacing
  // those of the run before. GoogleTest allows one capture per stream at a time, so both have to
  // be closed again before returning. Runs are unattended unless interactive is passed.
  Result<void, std::string> run(std::string scope, bool interactive = false,
                                bool require_key = false) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    auto done = run_update_configs(
        {std::nullopt, std::move(scope), false, interactive, require_key}, services());
    out = ::testing::internal::GetCapturedStdout();
    err_text = ::testing::internal::GetCapturedStderr();
    return done;
  }
  void bind(const json& binding) {
    qx::testing::write_file(folder / ".quorvelantrix" / "config.json", binding.dump());
  }
  // Writes the saved connection choice. A test that writes none gets the remote connection, as the
  // "remote" in its expected calls shows.
  void marker(std::string_view word) {
    qx::testing::write_file(home.path() / ".quorvelantrix" / "setup-transport-mode", word);
  }
  // The built executable in the home folder, with a key, watching off.
  server::testing::Outcome run_in_home(const std::vector<std::string>& args) const {
    const auto env = server::testing::clean_env({{"HOME", home.path().string()},
                                                 {"XDG_CONFIG_HOME", std::nullopt},
                                                 {"QUORVELANTRIX_API_URL", fake.base_url()},
                                                 {"QUORVELANTRIX_API_KEY", "sk-test"},
                                                 {"QUORVELANTRIX_WATCH", "0"}});
    // Starts in the home folder, not in the repository below it, so these runs work on user-scope
    // files without a project around them.
    return server::testing::run_program(QX_EXECUTABLE, args, env, "", home.path().string());
  }

  // The order of these fields matters, since members are initialised as declared and destroyed in
  // reverse. settings and folder read home, store is installed into fake, ws comes from store, and
  // terminal refers to script, so each must follow what it uses.
  qx::testing::TempFolder home{"qx-configs"};
  const qx::testing::ScopedSettings settings{{{"HOME", home.path().string()}}};
  fs::path folder = home.path() / "shop";
  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::ProjectStore> store = qx::testing::ProjectStore::install(fake);
  std::string ws = store->add_workspace("Team");
  // Four editors that behave differently: with scope "all", Claude gets a user and a project
  // entry, Windsurf a user entry, Codex a user entry and the folder's trust, and Aider no entry.
  std::vector<std::string> recorded = {"claude", "windsurf", "codex", "aider"};
  std::optional<std::string> key = "sk-test";
  std::optional<Editor> fail_for;
  bool helper_fails = false;
  bool watch = true;
  bool real_writers = false;
  TerminalScript script;
  ScopedScriptedTerminal terminal{script};
  ConfigsCalls calls;
  std::string out;
  std::string err_text;
};

// The folder is bound to a workspace on purpose: the expected lines still show "-", so a global
// run does not pick up the binding of the folder it happens to be near.
TEST_F(UpdateConfigs, GlobalScopeWritesUserEntriesOnly) {
  bind({{"workspace_id", ws}, {"workspace_name", "Team"}});
  auto done = run("global");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(calls, (ConfigsCalls{"user claude - remote", "user windsurf - remote",
                                 "user codex - remote", "helper", "bridge", "watcher"}));
  // No project is confirmed for this scope, so the service is not asked at all.
  EXPECT_EQ(fake.request_count(), 0u);
  // The count takes in Aider although it gets no entry: four editors are announced, three are
  // written.
  EXPECT_NE(err_text.find("Updating MCP configs for 4 editor(s) (configured by setup): Claude "
                          "Code, Windsurf, OpenAI Codex CLI, Aider"),
            std::string::npos)
      << err_text;
  EXPECT_NE(err_text.find("Hosted remote MCP config updated for Claude Code"), std::string::npos);
  EXPECT_NE(err_text.find("Aider is rules-only; no MCP config or sync bridge is required."),
            std::string::npos);
}

TEST_F(UpdateConfigs, AllScopeReconfirmsTheProjectAndRebindsTheFolder) {
  // The project is stored under the SSH form of the address while origin uses HTTPS, so a match
  // needs both reduced to the same repository.
  const std::string shop = store->add_project("Storefront", ws, "git@github.com:acme/shop.git");
  // The saved project id does not exist in the store. The run has to replace it, not carry it into
  // the new entries.
  bind({{"workspace_id", ws}, {"workspace_name", "Team"}, {"project_id", "stale"}});
  // The menu: the repository's project first; Enter takes it.
  script.keys = {Key{KeyKind::Enter, {}}};
  auto done = run("all", true);
  ASSERT_TRUE(done) << done.error();
  EXPECT_NE(script.drawn.find("Use project matching this Git repository: Storefront"),
            std::string::npos);
  // A menu without a way out: no skip entry.
  EXPECT_EQ(script.drawn.find("Skip project selection"), std::string::npos);
  // The workspace line goes to standard output, unlike the progress messages, which the tests look
  // for in err_text.
  EXPECT_NE(out.find("  Workspace: Team"), std::string::npos);
  const std::string r = " remote";
  // The binding is rewritten before any editor's entry. User entries now carry the workspace but
  // no project id, as they apply beyond this folder; the project entry carries both. Codex's trust
  // follows its own user entry.
  EXPECT_EQ(calls, (ConfigsCalls{
                       "cwd", "binding shop " + ws + " Team shop " + shop, "user claude " + ws + r,
                       "project claude shop " + ws + " " + shop + r, "user windsurf " + ws + r,
                       "user codex " + ws + r, "trust shop", "helper", "bridge", "watcher"}));
  // The selection asked the service with the resolved key.
  ASSERT_GT(fake.request_count(), 0u);
  // Needs the count check above it, since a loop over no requests would pass without proving
  // anything.
  for (const auto& seen : fake.requests()) {
    EXPECT_EQ(seen.header("X-API-Key"), "sk-test") << seen.target;
  }
}

TEST_F(UpdateConfigs, ProjectScopeWithoutBindingOrWithoutAName) {
  // One editor with a project entry keeps the expected list down to what the binding changes.
  recorded = {"cursor"};
  // No binding: no workspace to offer, nothing bound, no project id.
  auto unbound = run("project");
  ASSERT_TRUE(unbound) << unbound.error();
  EXPECT_EQ(calls,
            (ConfigsCalls{"cwd", "project cursor shop - - remote", "helper", "bridge", "watcher"}));

  // A workspace id without a name: offered as "Current workspace"; nothing
  // matches unattended, so the saved project id is dropped and the binding
  // file is left alone.
  calls.clear();
  bind({{"workspace_id", ws}, {"project_id", "11111111-1111-4111-8111-111111111111"}});
  // With watching off, a remote run leaves out the helper and the bridge as well as the watcher,
  // so the list below ends at the project entry.
  watch = false;
  auto nameless = run("project");
  ASSERT_TRUE(nameless) << nameless.error();
  // There is no "binding" line, and the project id is "-" although the file holds one, because the
  // store has no project to confirm it with.
  EXPECT_EQ(calls, (ConfigsCalls{"cwd", "project cursor shop " + ws + " - remote"}));
  // An unattended run without a match must not fill the gap by creating a project.
  EXPECT_TRUE(store->created().empty());
}

// Each part breaks one preparation step and then checks how far the run came. calls is not cleared
// at first, so the early checks also cover the runs before them.
TEST_F(UpdateConfigs, PreparationFailuresWriteNothing) {
  key.reset();
  // The same missing key is an error when the caller requires one, and in the next run, which does
  // not, a notice with a successful result.
  auto no_key = run("all", false, true);
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error(),
            "No API key found. Run 'quorvelantrix-mcp setup' first; no MCP configs were changed.");
  auto notice = run("all");
  ASSERT_TRUE(notice) << notice.error();
  EXPECT_NE(err_text.find("No API key found. Run 'quorvelantrix-mcp setup' first.\n"),
            std::string::npos);
  // Not even "cwd" was recorded, although the scope was "all": the key is settled before the
  // folder is looked up.
  EXPECT_TRUE(calls.empty());

  key = "sk-test";
  marker("sideways\n");
  auto bad_marker = run("global");
  ASSERT_FALSE(bad_marker);
  EXPECT_NE(bad_marker.error().find("Invalid transport marker"), std::string::npos);

  marker("local\n");
  // For a local connection the helper is installed ahead of the entries, so its failure can still
  // stop the run while the configs are untouched.
  helper_fails = true;
  auto no_helper = run("global");
  ASSERT_FALSE(no_helper);
  EXPECT_EQ(no_helper.error(),
            "Could not install the managed helper; no MCP configs were changed: disk full");
  // This also proves that the run with the bad marker recorded nothing, as its calls would still
  // be in the list.
  EXPECT_EQ(calls, ConfigsCalls{"helper"});

  calls.clear();
  marker("remote\n");
  // A number where a string id belongs. The error has to name the field, so the user can find it
  // in the file.
  bind({{"project_id", 7}});
  auto bad_binding = run("project");
  ASSERT_FALSE(bad_binding);
  EXPECT_NE(bad_binding.error().find("`project_id`"), std::string::npos);
  // The folder was asked for, then its binding was refused. helper_fails is still set, but the run
  // ended before reaching the helper or a writer.
  EXPECT_EQ(calls, ConfigsCalls{"cwd"});

  // The bad binding and the failing helper are still in place, yet the error is about the scope,
  // so the scope is checked before either matters.
  auto bad_scope = run("workspace");
  ASSERT_FALSE(bad_scope);
  EXPECT_EQ(
      bad_scope.error(),
      "Unknown scope 'workspace' for update-configs. Supported values: global, project, all.");
}

TEST_F(UpdateConfigs, LocalConnectionAndCollectedFailures) {
  marker("local\n");
  recorded = {"claude", "cursor"};
  fail_for = Editor::Cursor;
  auto done = run("global");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "1 MCP config refresh operation(s) failed: Cursor global MCP config: boom");
  // The helper first; no bridge for a local connection.
  EXPECT_EQ(calls, (ConfigsCalls{"helper", "user claude - local", "user cursor - local"}));
  // Success is reported editor by editor: Claude's message appears although the run as a whole
  // failed on Cursor.
  EXPECT_NE(err_text.find("Local binary MCP config updated for Claude Code"), std::string::npos);

  // Aider alone: no helper and no bridge.
  calls.clear();
  // fail_for still names Cursor, which no longer matters, as no entry is written for Aider.
  // Watching is still on, so the empty list comes from the choice of editors alone.
  recorded = {"aider"};
  marker("remote\n");
  auto rules_only = run("global");
  ASSERT_TRUE(rules_only) << rules_only.error();
  EXPECT_TRUE(calls.empty());
}

// A run stops at its first failure, before the helper and the bridge, so
// that what it wrote can be put back; it starts nothing.
TEST_F(UpdateConfigs, AFailedRefreshStopsThereAndStartsNothing) {
  // The failing editor stands in the middle: Windsurf after it shows whether the run went on.
  recorded = {"claude", "cursor", "windsurf"};
  fail_for = Editor::Cursor;
  auto done = run("global");
  ASSERT_FALSE(done);
  // The failed Cursor call is recorded too, but neither Windsurf nor the helper, bridge or watcher
  // follows it.
  EXPECT_EQ(calls, (ConfigsCalls{"user claude - remote", "user cursor - remote"}));
}

TEST_F(UpdateConfigs, RealWritersRefreshEveryFileAndARerunChangesNone) {
  recorded = {"claude"};
  watch = false;
  real_writers = true;
  const std::string shop = store->add_project("shop", ws, "https://github.com/acme/shop.git");
  // The binding has no project id, which the run must add, and an extra key unknown to setup,
  // which must survive the rewrite.
  bind({{"workspace_id", ws}, {"workspace_name", "Team"}, {"custom", {1, 2}}});
  auto done = run("all");
  ASSERT_TRUE(done) << done.error();

  const fs::path user = *user_mcp_config_path(Editor::Claude);
  const fs::path project = *project_mcp_config_path(Editor::Claude, folder);
  const fs::path binding = folder / ".quorvelantrix" / "config.json";
  const auto user_doc = qx::testing::python_json(user);
  const auto project_doc = qx::testing::python_json(project);
  const auto binding_doc = qx::testing::python_json(binding);
  // The three documents are checked together first, because the references below point into them.
  ASSERT_TRUE(user_doc && project_doc && binding_doc);
  const json& user_entry = (*user_doc)["mcpServers"]["quorvelantrix"];
  const json& project_entry = (*project_doc)["mcpServers"]["quorvelantrix"];
  // The ids travel as headers: the workspace id is checked in the user entry, the project id in
  // the project entry.
  EXPECT_EQ(user_entry["headers"]["X-Quorvelantrix-Workspace-Id"], ws) << user_entry.dump();
  EXPECT_EQ(project_entry["headers"]["X-Quorvelantrix-Project-Id"], shop) << project_entry.dump();
  EXPECT_EQ((*binding_doc)["project_id"], shop);
  EXPECT_EQ((*binding_doc)["workspace_id"], ws);
  EXPECT_EQ((*binding_doc)["custom"], json({1, 2}));

  // The re-run neither rewrites nor replaces a file: same bytes, same inode.
  const auto inode = [](const fs::path& file) {
    // The word struct is needed because the function stat hides the type of the same name. A file
    // that cannot be read gives inode 0.
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  // Content alone would not reveal a file replaced by an identical copy, as writing a temporary
  // file and renaming it does; the inode changes then.
  std::vector<std::pair<std::string, ino_t>> before;
  for (const auto& file : {user, project, binding}) {
    before.emplace_back(qx::testing::read_file(file), inode(file));
    // The API key must not end up in any of the three files, neither the editor configs nor the
    // binding.
    EXPECT_EQ(before.back().first.find("sk-test"), std::string::npos) << file;
  }
  auto again = run("all");
  ASSERT_TRUE(again) << again.error();
  std::size_t i = 0;
  for (const auto& file : {user, project, binding}) {
    EXPECT_EQ(qx::testing::read_file(file), before[i].first) << file;
    // i moves on here, once per file. Both loops walk the same list in the same order, so
    // before[i] belongs to the file being checked.
    EXPECT_EQ(inode(file), before[i++].second) << file;
  }
}

// Standard input is a pipe: the project is chosen by the unattended rules
// (here the repository's claimant), no menu is opened and nothing is
// created.
TEST_F(UpdateConfigs, ExecutableWithoutATerminalChoosesUnattended) {
  // The address lacks the ".git" that origin has, and must still count as the same repository.
  store->add_project("Storefront", ws, "https://github.com/acme/shop");
  bind({{"workspace_id", ws}});
  // The key is in the saved credentials and not in the environment below, so the "sk-saved" header
  // checked later can have come just from this file.
  qx::testing::write_file(home.path() / ".quorvelantrix" / "credentials.json",
                          R"({"api_key":"sk-saved"})", 0600);
  const auto env = server::testing::clean_env(
      {{"HOME", home.path().string()}, {"QUORVELANTRIX_API_URL", fake.base_url()}});
  // Aider gets no entry, so the run exercises the project choice without needing the helper or the
  // bridge.
  const auto o = server::testing::run_program(
      QX_EXECUTABLE, {"update-configs", "--scope", "project", "--editors", "aider"}, env, "",
      folder.string());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("Aider is rules-only"), std::string::npos) << o.err;
  EXPECT_EQ(o.out.find("Select a project"), std::string::npos);
  // Guards the loop: without a request for the project list, the checks on method and key would
  // prove little. The absence of POST is what shows that nothing was created.
  bool listed = false;
  for (const auto& r : fake.requests()) {
    EXPECT_NE(r.method, "POST") << r.target;
    listed = listed || r.path == "/api/v1/projects";
    if (r.path == "/api/v1/projects") {
      EXPECT_EQ(r.header("X-API-Key"), "sk-saved");
    }
  }
  EXPECT_TRUE(listed);

  // A dry run through the real writers plans the user file, writes nothing
  // and says what it would do.
  auto dry_env = env;
  dry_env["QUORVELANTRIX_WATCH"] = "off";
  const auto dry = server::testing::run_program(
      QX_EXECUTABLE, {"update-configs", "--dry-run", "--editors", "claude"}, dry_env, "",
      folder.string());
  EXPECT_EQ(dry.status, 0) << dry.err;
  // Compared as a whole, so an extra line, such as one about the helper or a project entry, would
  // fail the test.
  EXPECT_EQ(dry.err,
            "\u2139   Would update MCP configs for 1 editor(s) (requested): Claude Code\n"
            "\u2139   Would update the hosted remote MCP config for Claude Code\n");
  const fs::path user = home.path() / ".claude.json";
  EXPECT_NE(dry.out.find(user.string()), std::string::npos) << dry.out;
  EXPECT_FALSE(fs::exists(user));

  // Scope names are case-sensitive. The executable puts its own prefix before the error and exits
  // with 1.
  const auto refused = server::testing::run_program(
      QX_EXECUTABLE, {"update-configs", "--scope", "Global"}, env, "", folder.string());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Failed to update configs: Unknown scope 'Global' for update-configs. Supported "
            "values: global, project, all.\n");
}

// Earlier versions wrote the user-scope entries and OpenCode's rules where
// neither agent reads them. update-configs moves the entries (the old
// file's other content stays), update-rules the rules, and uninstall takes
// what is left at the old places out, through the built executable.
TEST_F(UpdateConfigs, EntriesAtTheOldPlacesAreMovedAndUninstalled) {
  const fs::path old_claude = home.path() / ".claude" / "mcp.json";
  const fs::path old_opencode = home.path() / ".opencode" / "mcp.json";
  const fs::path old_rules = home.path() / ".opencode" / "AGENTS.md";
  // Both planted entries carry this header, which marks them as written by setup; their address is
  // deliberately not the current one.
  const json managed_headers = {{"X-Quorvelantrix-Managed-Config-Version", "2"}};
  const json claude_old = {
      {"mcpServers",
       {{"quorvelantrix",
         {{"type", "http"}, {"url", "https://old.example.test/mcp"}, {"headers", managed_headers}}},
        {"mine", {{"command", "my-server"}}}}},
      {"theme", "dark"}};
  // Apart from the entry there is just "$schema", which does not count as the user's content: the
  // file is expected to disappear once the entry is out.
  const json opencode_old = {{"$schema", "https://opencode.ai/config.json"},
                             {"mcp",
                              {{"quorvelantrix",
                                {{"type", "remote"},
                                 {"url", "https://old.example.test/mcp"},
                                 {"enabled", true},
                                 {"headers", managed_headers}}}}}};
  const std::string own_rules = "# My own notes\n\n";
  const std::string old_block =
      "<quorvelantrix>\n# Workspace: Team\n# Project: mcp\n# Workspace ID: " + ws +
      "\n<!-- quorvelantrix-rules-hash: 1 -->\n</quorvelantrix>\n";
  // Called twice, since the first half of the test uses up the old files and the uninstall part
  // needs them back.
  const auto plant = [&] {
    qx::testing::write_file(old_claude, claude_old.dump(2) + "\n");
    qx::testing::write_file(old_opencode, opencode_old.dump(2) + "\n");
    qx::testing::write_file(old_rules, own_rules + old_block);
  };
  plant();
  // Hides the fixture's run() inside this test: here every call goes through the built executable.
  const auto run = [&](const std::vector<std::string>& args) { return run_in_home(args); };

  const auto moved = run({"update-configs", "--scope", "global", "--editors", "claude,opencode"});
  EXPECT_EQ(moved.status, 0) << moved.err;
  for (const fs::path& old : {old_claude, old_opencode}) {
    EXPECT_NE(moved.err.find("Removed the earlier global MCP entry of "), std::string::npos)
        << moved.err;
    EXPECT_NE(moved.err.find(" from " + old.string() + "\n"), std::string::npos) << moved.err;
  }
  // The user's own server and setting stay in the old file; the file that
  // held nothing but ours is gone.
  const auto kept = qx::testing::python_json(old_claude);
  ASSERT_TRUE(kept);
  // What must remain of the old file: the user's server "mine" and the theme. The uninstall part
  // compares with the same document.
  json expected_kept = claude_old;
  expected_kept["mcpServers"].erase("quorvelantrix");
  EXPECT_EQ(*kept, expected_kept);
  EXPECT_FALSE(fs::exists(old_opencode));
  const auto claude = qx::testing::python_json(home.path() / ".claude.json");
  const auto opencode =
      qx::testing::python_json(home.path() / ".config" / "opencode" / "opencode.json");
  ASSERT_TRUE(claude && opencode);
  EXPECT_TRUE(is_managed_server_entry((*claude)["mcpServers"]["quorvelantrix"]));
  EXPECT_TRUE(is_managed_server_entry((*opencode)["mcp"]["quorvelantrix"]));

  const auto rules = run({"update-rules", "--scope", "global", "--editors", "opencode"});
  EXPECT_EQ(rules.status, 0) << rules.err;
  // The user's notes must still open the file and our block must be gone. Whitespace left behind
  // after the notes is not checked.
  const auto own_text_only = [&] {
    const std::string text = qx::testing::read_file(old_rules);
    EXPECT_TRUE(text.starts_with(own_rules)) << text;
    EXPECT_EQ(text.find("<quorvelantrix>"), std::string::npos) << text;
  };
  own_text_only();
  const std::string agents =
      qx::testing::read_file(home.path() / ".config" / "opencode" / "AGENTS.md");
  EXPECT_NE(agents.find("quorvelantrix_init("), std::string::npos);
  // The old block named a project. The global rules apply to every folder, so that line must not
  // be carried over.
  EXPECT_EQ(agents.find("# Project:"), std::string::npos);

  // Now the old files exist beside the new ones written above, so uninstall has to clean both
  // places in one run.
  plant();
  const auto removed = run({"uninstall", "--scope", "global", "--editors", "claude,opencode"});
  EXPECT_EQ(removed.status, 0) << removed.err << removed.out;
  const auto left = qx::testing::python_json(old_claude);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, expected_kept);
  EXPECT_FALSE(fs::exists(old_opencode));
  own_text_only();
  // Both new files held nothing but what installation wrote.
  EXPECT_FALSE(fs::exists(home.path() / ".claude.json"));
  EXPECT_FALSE(fs::exists(home.path() / ".config" / "opencode" / "opencode.json"));
  // For the rules file it is the block that must be gone; the file itself has to be there to be
  // read.
  EXPECT_EQ(qx::testing::read_file(home.path() / ".config" / "opencode" / "AGENTS.md")
                .find("<quorvelantrix>"),
            std::string::npos);
}

// What the user wrote beside our entries, in the files setup edits, comes
// out byte for byte: their own server in OpenCode's file, their own hook
// group in Claude Code's settings, as laid out and ordered by hand. A second
// run changes nothing.
TEST_F(UpdateConfigs, UsersOwnEntriesKeepTheirBytes) {
  // One file to edit, described by the parts around the place where our text goes: the result must
  // be head, then ours, then tail. strip_ours takes our part out of the parsed document again.
  struct Case {
    const char* name;
    fs::path file;
    std::vector<std::string> command;
    std::string head;  // kept up to our first byte
    std::string tail;  // kept from our last byte
    std::function<void(json&)> strip_ours;
  };
  // The layouts mix one-line and spread-out objects, so a writer that parsed and reprinted the
  // file would change bytes in head or tail. In the second case the user's hook group sits in the
  // list that ours joins, so head ends inside that still open list.
  const Case cases[] = {
      {"opencode.json",
       home.path() / ".config" / "opencode" / "opencode.json",
       {"update-configs", "--scope", "global", "--editors", "opencode"},
       "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"mcp\": {\n"
       "    \"user-own\": { \"type\": \"local\", \"command\": [\"my-server\", \"--fast\"], "
       "\"enabled\": true }",
       "\n  },\n  \"theme\": \"tokyonight\"\n}\n",
       [](json& root) { root["mcp"].erase("quorvelantrix"); }},
      {"settings.json",
       home.path() / ".claude" / "settings.json",
       {"update-hooks", "--scope", "global", "--editors", "claude"},
       "{\n  \"model\": \"opus\",\n  \"hooks\": {\n    \"PreToolUse\": [\n      {\n"
       "        \"matcher\": \"Bash\",\n        \"hooks\": [\n"
       "          { \"type\": \"command\", \"command\": \"/usr/local/bin/my-guard\" }\n"
       "        ]\n      }",
       "\n  },\n  \"permissions\": { \"allow\": [\"Bash(ls:*)\"] }\n}\n",
       [](json& root) { strip_managed_claude_hooks(root["hooks"]); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The user's file closes where ours will go.
    const std::string closing = c.file.filename() == "settings.json" ? "\n    ]" : "";
    // For settings.json the list left open by head is closed here, which makes the starting file
    // valid JSON. That bracket is in neither head nor tail, as it moves down when our group is
    // added before it.
    const std::string before = c.head + closing + c.tail;
    qx::testing::write_file(c.file, before);
    const auto first = run_in_home(c.command);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string after = qx::testing::read_file(c.file);
    EXPECT_TRUE(after.starts_with(c.head)) << after;
    EXPECT_TRUE(after.ends_with(c.tail)) << after;
    // Between the two, only what is ours was added.
    auto parsed = qx::testing::python_json(c.file);
    ASSERT_TRUE(parsed);
    // The byte checks say nothing about the middle, so it is checked by content: once ours is
    // removed, the document must equal the starting one. An emptied hook list left behind would
    // show as a difference.
    c.strip_ours(*parsed);
    EXPECT_EQ(*parsed, json::parse(before));
    const auto again = run_in_home(c.command);
    ASSERT_EQ(again.status, 0) << again.err;
    // The whole file is compared this time, our own part included, so the second run may not
    // reorder or repeat it.
    EXPECT_EQ(qx::testing::read_file(c.file), after);
  }
}

}  // namespace
}  // namespace qx::server::setup
