// One editor's setup in a temporary home folder and a real Git checkout,
// against the fake service: what each editor kind gets, the checks that
// refuse an editor before anything is written, failures collected under
// the summary, and a second run that finds every file current.
#include "mcp-server/setup/apply_editor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake-service/project_store.hpp"
#include "mcp-server/setup/doctor/doctor_checks.hpp"
#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/setup/rules/rules_install.hpp"
#include "mcp-server/watch/sync_bridge_service.hpp"
#include "mcp-session/git_fixture.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"
#include "support/test_client.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::ProjectStore;
using qx::testing::read_file;
using qx::testing::write_file;

// Every regular file below `root`: its inode and its text.
std::map<fs::path, std::pair<ino_t, std::string>> files_below(const fs::path& root) {
  // Comparing two of these maps with == catches both kinds of write: an edit in place changes the
  // text, and a new file renamed over the old one changes the inode even when the text is the
  // same.
  std::map<fs::path, std::pair<ino_t, std::string>> out;
  std::error_code ec;
  // Errors end the walk instead of throwing. A root that does not exist gives an empty map, so a
  // test may ask about a folder that was never created.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // is_regular_file() follows links, so a link to a file would pass it; the second test leaves
    // links out.
    if (!it->is_regular_file() || it->is_symlink()) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    out[it->path()] = {info.st_ino, read_file(it->path())};
  }
  return out;
}

// What the steps outside the files were asked to do.
struct ApplySteps {
  // When set, install_helper fails with this text. The call is counted either way.
  std::optional<std::string> helper_error;
  int helpers = 0;
  int bridges = 0;
  int watchers = 0;

  // The callbacks hold a pointer to this object, so it must outlive the services made from it and
  // must not be moved or copied in between.
  ApplyEditorServices services() {
    ApplyEditorServices s;
    s.steps.install_helper = [this]() -> Result<void, std::string> {
      ++helpers;
      if (helper_error) return err(*helper_error);
      return {};
    };
    s.steps.register_bridge = [this]() -> Result<std::string, std::string> {
      ++bridges;
      return std::string("linux_systemd_user");
    };
    s.steps.launch_watcher = [this] { ++watchers; };
    return s;
  }
};

// The outcome of one apply: error stays empty on success, and out is what was printed to standard
// output in either case.
struct ApplyRun {
  bool ok = false;
  std::string error;
  std::string out;
};

// Each test gets its own home, Git checkout and fake service with one workspace and one project. A
// test calls use_checkout if it needs a separate checkout, builds a request, and passes it with an
// ApplySteps to apply, which returns the result together with the printed summary.
class ApplyEditor : public ::testing::Test {
 protected:
  // The marks follow the terminal's character set, which a bare machine
  // leaves unset.
  ::qx::testing::EnvironmentChange utf8_locale_{"LC_ALL", "C.UTF-8"};
  // The body runs after all members are initialised, so the route handler can rely on store. It
  // looks the record up on each request, which lets projects added later by a test be found too.
  ApplyEditor() {
    use_checkout("shop");
    fake.route("GET", "/api/v1/projects/:id", [this](const qx::testing::RecordedRequest& r) {
      // The id is what follows the last slash: "/api/v1/projects/abc" gives "abc".
      const std::string id = r.path.substr(r.path.rfind('/') + 1);
      if (auto record = store->project_record(id))
        return qx::testing::replies::json(record->dump());
      return qx::testing::replies::error(404, "Project not found");
    });
  }

  // Takes repo as it is at the time of the call, so use_checkout has to come first if the request
  // is meant for a new checkout.
  EditorSetupRequest request(Editor editor) const {
    EditorSetupRequest r;
    r.editor = editor;
    r.workspace = SetupWorkspace{ws, "Team"};
    r.project_id = project;
    r.project_folder = repo;
    return r;
  }

  ApplyRun apply(const EditorSetupRequest& r, ApplySteps& steps) {
    ::testing::internal::CaptureStdout();
    // Only this call runs while output is captured. GoogleTest allows one capture of standard
    // output at a time, so apply must not be called inside another.
    auto done = apply_editor_setup(client, r, steps.services());
    ApplyRun run;
    run.out = ::testing::internal::GetCapturedStdout();
    run.ok = static_cast<bool>(done);
    if (!done) run.error = done.error();
    return run;
  }

  void set(const std::string& name, const std::string& value) { settings.set(name, value); }
  // A fresh checkout for the requests that follow.
  void use_checkout(const std::string& name) {
    repo = work.path() / name;
    fs::create_directories(repo);
    qx::testing::run_git(repo, home.path(), {"init", "-q"});
  }

  // Members are initialised in the order they are declared, and later ones use earlier ones:
  // settings reads home, store installs itself on fake, ws and project come from store, and client
  // needs the address of fake. Reordering them would read members that do not exist yet.
  qx::testing::TempFolder home{"qx-apply-home"};
  qx::testing::TempFolder work{"qx-apply-work"};
  fs::path repo;
  qx::testing::ScopedSettings settings{
      {{"HOME", home.path().string()}, {"QUORVELANTRIX_WATCH", "1"}}};
  qx::testing::FakeService fake;
  std::shared_ptr<ProjectStore> store = ProjectStore::install(fake);
  std::string ws = store->add_workspace("Team");
  std::string project = store->add_project("Shop", ws);
  client::McpClient client =
      qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()));
};

TEST_F(ApplyEditor, EachEditorKindGetsItsFiles) {
  struct Case {
    Editor editor;
    std::string mcp;
    std::string rules;
    std::string saved;
  };
  // The strings are the exact values of the summary's MCP, Rules and Saved lines. An empty mcp
  // means the line is missing altogether, not printed blank.
  const std::vector<Case> cases = {
      {Editor::Claude, "global, project", "global, project",
       "workspace link, hooks, hosted sync bridge"},
      {Editor::Cursor, "global, project", "project", "workspace link, hooks, hosted sync bridge"},
      {Editor::Windsurf, "global", "global, project", "workspace link, hooks, hosted sync bridge"},
      {Editor::Copilot, "global, project", "project",
       "Copilot bridge, workspace link, hosted sync bridge"},
      {Editor::Cline, "global", "global, project", "workspace link, hooks, hosted sync bridge"},
      {Editor::Kilo, "global, project", "global, project", "workspace link, hosted sync bridge"},
      {Editor::Roo, "global, project", "global, project",
       "workspace link, hooks, hosted sync bridge"},
      {Editor::Codex, "global", "global, project", "workspace link, hosted sync bridge"},
      {Editor::Aider, "", "global, project", "workspace link"},
      {Editor::Antigravity, "global", "global, project", "workspace link, hosted sync bridge"},
      {Editor::Opencode, "global, project", "global, project",
       "workspace link, hosted sync bridge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(editor_id(c.editor)));
    // Editors share some rules files; each kind gets a checkout of its own.
    use_checkout(std::string(editor_id(c.editor)));
    ApplySteps steps;
    const ApplyRun run = apply(request(c.editor), steps);
    ASSERT_TRUE(run.ok) << run.error << "\n" << run.out;
    // For Aider this builds three lines (the mark with the name, Rules and Saved); the other rows
    // get a fourth for MCP.
    std::string expected = "  \u2713  " + std::string(editor_display_name(c.editor)) + "\n";
    if (!c.mcp.empty()) expected += "      MCP     " + c.mcp + "\n";
    expected += "      Rules   " + c.rules + "\n";
    expected += "      Saved   " + c.saved + "\n";
    EXPECT_EQ(run.out, expected);

    // Aider is the one row without an MCP configuration, and it must therefore ask for no helper,
    // bridge or watcher.
    const bool managed = c.editor != Editor::Aider;
    EXPECT_EQ(steps.helpers, managed ? 1 : 0);
    EXPECT_EQ(steps.bridges, managed ? 1 : 0);
    EXPECT_EQ(steps.watchers, managed ? 1 : 0);
    if (managed) {
      const auto user_file = user_mcp_config_path(c.editor);
      ASSERT_TRUE(user_file);
      EXPECT_NE(read_file(*user_file).find("quorvelantrix"), std::string::npos) << *user_file;
    }
    // Read only when the editor has such a path and the row also expects a project entry; "global"
    // alone does not contain "project", so that row skips the check.
    if (auto project_file = project_mcp_config_path(c.editor, repo);
        project_file && c.mcp.find("project") != std::string::npos) {
      EXPECT_NE(read_file(*project_file).find("quorvelantrix"), std::string::npos) << *project_file;
    }
    const auto rules = rules_file_path(c.editor, repo);
    ASSERT_TRUE(rules);
    EXPECT_NE(read_file(*rules).find("Quorvelantrix"), std::string::npos) << *rules << "\n"
                                                                          << read_file(*rules);
    const json binding = json::parse(read_file(repo / ".quorvelantrix" / "config.json"));
    EXPECT_EQ(binding.value("workspace_id", ""), ws);
    EXPECT_EQ(binding.value("project_id", ""), project);
    // The fetched project's name labels the folder, not the folder's own.
    EXPECT_EQ(binding.value("project_name", ""), "Shop");
    // Codex has no project MCP entry in its row, yet its configuration in the home folder must
    // name the checkout's path.
    if (c.editor == Editor::Codex) {
      EXPECT_NE(read_file(home.path() / ".codex" / "config.toml").find(repo.string()),
                std::string::npos);
    }
  }
  // No editor file carries the key: editors sign in on their first connection.
  for (const fs::path& root : {home.path(), repo}) {
    // The home folder is shared by all rows, so by now it has gathered the user files of every
    // editor and one walk covers them.
    for (const auto& [path, file] : files_below(root)) {
      EXPECT_EQ(file.second.find("test-key"), std::string::npos) << path;
    }
  }
}

TEST_F(ApplyEditor, EarlyRefusalsWriteNothing) {
  // The client's first request of the process records its installation id
  // in HOME; that is the client's own state, not something setup wrote.
  types::Settings settings = types::current_settings();
  // This is the local copy, which hides the fixture's member of the same name. The override below
  // is built from it and lasts until the test ends.
  settings.activation_reporting_disabled = true;
  const types::SettingsOverride quiet_client(settings);
  const std::string elsewhere = store->add_workspace("Elsewhere");
  // This project does exist, so fetching it succeeds and the refusal has to come from comparing
  // its workspace with the requested one, not from a 404.
  const std::string foreign = store->add_project("Other", elsewhere);
  struct Case {
    const char* name;
    std::function<void(EditorSetupRequest&, ApplySteps&)> change;
    std::string error_start;
  };
  // Each row spoils one thing in an otherwise valid request. The rows share one home and one
  // checkout, which works because none may write anything; a file left by one row would fail the
  // rows after it as well.
  const std::vector<Case> cases = {
      {"project id without a folder",
       [](EditorSetupRequest& r, ApplySteps&) { r.project_folder.reset(); },
       "Internal setup scope mismatch: a project id was supplied while project writes were "
       "disabled"},
      {"project id not a UUID", [](EditorSetupRequest& r, ApplySteps&) { r.project_id = "p-1"; },
       "Invalid selected project ID: p-1"},
      {"workspace id not a UUID",
       [](EditorSetupRequest& r, ApplySteps&) { r.workspace->id = "team"; },
       "Invalid selected workspace ID: team"},
      {"unknown project",
       [](EditorSetupRequest& r, ApplySteps&) {
         // Well formed but unknown to the store, so it passes the check that rejects "p-1" and
         // fails only when the project is fetched.
         r.project_id = "0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d";
       },
       "HTTP error (404)"},
      {"project of another workspace",
       [&](EditorSetupRequest& r, ApplySteps&) { r.project_id = foreign; },
       "Project " + foreign + " belongs to workspace " + elsewhere},
      {"helper missing for the local executable",
       [](EditorSetupRequest& r, ApplySteps& s) {
         // With the local executable a failed helper stops the whole setup. With the hosted
         // gateway the same failure is only collected, as the next test shows.
         r.transport = TransportMode::Local;
         s.helper_error = "disk full";
       },
       "Could not install the managed helper before configuring Claude Code; no editor configs "
       "were changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorSetupRequest r = request(Editor::Claude);
    ApplySteps steps;
    c.change(r, steps);
    const ApplyRun run = apply(r, steps);
    EXPECT_FALSE(run.ok);
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(run.error.rfind(c.error_start, 0), 0u) << run.error;
    // A refusal prints no summary, unlike a failure that is collected while the steps run.
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(files_below(home.path()).empty());
    EXPECT_FALSE(fs::exists(repo / ".quorvelantrix"));
    EXPECT_FALSE(fs::exists(repo / "CLAUDE.md"));
  }
}

TEST_F(ApplyEditor, FailuresAreCollectedUnderTheSummary) {
  // The hosted gateway goes on without the helper, but without hooks and
  // bridge; a broken configuration file fails its own step only.
  write_file(home.path() / ".cursor" / "mcp.json", "{\"mcpServers\": ");
  // Two unrelated failures in one run: the helper step reports an error, and the global
  // configuration is cut off in the middle of its JSON.
  ApplySteps steps;
  steps.helper_error = "disk full";
  const ApplyRun run = apply(request(Editor::Cursor), steps);
  ASSERT_FALSE(run.ok);
  EXPECT_EQ(run.error.rfind("Cursor could not be configured completely: hosted sync helper: disk "
                            "full; MCP global config: ",
                            0),
            0u)
      << run.error;
  const std::string lines = run.out;
  EXPECT_EQ(lines.rfind("  \u26a0  Cursor\n      MCP     project\n      Rules   project\n"
                        "      Saved   workspace link\n"
                        "      \u2717 hosted sync helper: disk full\n"
                        "      \u2717 MCP global config: ",
                        0),
            0u)
      << lines;
  // The heading, MCP, Rules, Saved and two failures make six lines, so the parser's message, whose
  // wording is left open above, must fit on one line.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 6) << lines;
  // The broken file keeps its exact text: it is reported, not replaced by a fresh one.
  EXPECT_EQ(read_file(home.path() / ".cursor" / "mcp.json"), "{\"mcpServers\": ");
  EXPECT_FALSE(fs::exists(home.path() / ".cursor" / "hooks.json"));
  EXPECT_EQ(steps.bridges, 0);
  // The project's own configuration is still written after the global one has failed.
  EXPECT_NE(read_file(repo / ".cursor" / "mcp.json").find("quorvelantrix"), std::string::npos);
}

// The registration is written as the editor goes; the bridge and its
// watcher start only for an editor (and, in a run, a whole road) that
// succeeded.
TEST_F(ApplyEditor, TheWatcherWaitsForSuccess) {
  write_file(home.path() / ".cursor" / "mcp.json", "{\"mcpServers\": ");
  ApplySteps failing;
  const ApplyRun failed = apply(request(Editor::Cursor), failing);
  ASSERT_FALSE(failed.ok);
  // Here the helper succeeds, so the bridge is registered even though the editor fails in the end;
  // only the launch is held back.
  EXPECT_EQ(failing.bridges, 1);
  EXPECT_EQ(failing.watchers, 0);

  ApplySteps steps;
  // One run object spans several editors. Its apply registers the bridge for each of them but
  // leaves the launch to start_bridge, so the counts below are two registrations and no watcher.
  EditorSetupRun run(steps.services());
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(run.apply(client, request(Editor::Windsurf)));
  ASSERT_TRUE(run.apply(client, request(Editor::Claude)));
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(steps.bridges, 2);
  EXPECT_EQ(steps.watchers, 0);
  EXPECT_TRUE(run.start_bridge());
  // The first call used up the pending start, so a second one returns nothing and the watcher
  // count stays at one.
  EXPECT_FALSE(run.start_bridge());
  EXPECT_EQ(steps.watchers, 1);

  // A road that fails after its editors never calls start_bridge; one
  // whose editors registered nothing starts nothing.
  ApplySteps local;
  EditorSetupRun local_run(local.services());
  EditorSetupRequest r = request(Editor::Windsurf);
  r.transport = TransportMode::Local;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(local_run.apply(client, r));
  (void)::testing::internal::GetCapturedStdout();
  // The local executable registers no bridge, so there is nothing pending to start.
  EXPECT_FALSE(local_run.start_bridge());
  EXPECT_EQ(local.watchers, 0);
}

// Stands in for the watcher a start launches: `delay` later it takes the
// lock and writes its first heartbeat, as the daemon does, and it holds
// the lock until it is dropped.
class DelayedWatcher {
 public:
  DelayedWatcher(fs::path folder, std::chrono::milliseconds delay)
      : folder_(std::move(folder)), delay_(delay) {}
  // The thread works through this object's address, so a copy would leave it writing to the
  // original.
  DelayedWatcher(const DelayedWatcher&) = delete;
  DelayedWatcher& operator=(const DelayedWatcher&) = delete;
  ~DelayedWatcher() {
    // The join comes before fd_ is read, because the thread is what sets it. If launch was never
    // called there is no thread, fd_ is still -1, and nothing is closed.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  void launch() {
    // Call this once per object: assigning to a std::thread that is still joinable ends the
    // program.
    thread_ = std::thread([this] {
      std::this_thread::sleep_for(delay_);
      fd_ = open_watch_lock(folder_);
      // ASSERT_GE returns from the lambda on failure, which is allowed because the lambda returns
      // void. No heartbeat is then written, so the watcher looks as if it had not come up.
      ASSERT_GE(fd_, 0);
      ASSERT_TRUE(try_lock_watch_file(fd_));
      write_watch_heartbeat({folder_ / kWatchHeartbeatFile, types::Uuid::new_v4(),
                             static_cast<std::uint32_t>(::getpid())},
                            0);
    });
  }

 private:
  fs::path folder_;
  std::chrono::milliseconds delay_;
  std::thread thread_;
  int fd_ = -1;
};

// The checks after a road's start read the bridge once the started
// watcher has written its first heartbeat, and give up three seconds
// after the start; doctor on its own judges at once.
TEST_F(ApplyEditor, ChecksAfterTheStartWaitForTheWatchersFirstHeartbeat) {
  using std::chrono::milliseconds;
  const fs::path state = home.path() / ".quorvelantrix";
  write_file(state / "setup-transport-mode", "remote\n");
  struct Case {
    const char* name;
    std::optional<milliseconds> comes_up_after;
    bool judged_after_the_start;
    CheckStatus status;
    std::string detail;
    milliseconds at_least;
    milliseconds below;
  };
  const std::string stopped = "hosted sync bridge is registered but not running";
  // The time bounds tell waiting from judging at once. The first row must end after the heartbeat
  // at 500 ms but before the 3000 ms limit, the second only after that limit, and the third before
  // the heartbeat could arrive.
  const std::vector<Case> cases = {
      // Up, but with no checkout linked it keeps nothing fresh.
      {"comes up after half a second", milliseconds(500), true, CheckStatus::Warn,
       "hosted sync bridge is running but monitors no checkout root; link one with "
       "`quorvelantrix-mcp setup --yes --project-path <folder>`",
       milliseconds(500), milliseconds(3'000)},
      {"never comes up", std::nullopt, true, CheckStatus::Fail, stopped, milliseconds(3'000),
       milliseconds(4'500)},
      {"doctor without a start", milliseconds(500), false, CheckStatus::Fail, stopped,
       milliseconds(0), milliseconds(500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // A heartbeat left by the previous row would make the bridge look alive at once. The error
    // code absorbs the case where there is no file.
    fs::remove(state / kWatchHeartbeatFile, ec);
    // Declared before the run, so it is destroyed after it: the launch callback refers to this
    // object. The zero delay for "never comes up" is a filler, since launch is not called in that
    // row.
    DelayedWatcher watcher(state, c.comes_up_after.value_or(milliseconds(0)));
    ApplySteps steps;
    ApplyEditorServices services = steps.services();
    // Replaces the counting stub with the real registration, because the doctor reads what that
    // writes. /bin/true takes the place of the service manager's command, so those calls succeed
    // and do nothing.
    services.steps.register_bridge = []() -> Result<std::string, std::string> {
      auto written = write_sync_bridge_registration(ServiceManager{"/bin/true"});
      if (!written) return err(std::move(written).error());
      return std::string(service_kind_label(written->state.kind));
    };
    services.steps.launch_watcher = [&] {
      if (c.comes_up_after) watcher.launch();
    };
    EditorSetupRun run(std::move(services));
    // With no workspace, project or folder in the request no checkout gets linked, which is why
    // even the watcher that comes up ends in a warning.
    EditorSetupRequest account_only;
    account_only.editor = Editor::Cursor;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(run.apply(client, account_only));
    (void)::testing::internal::GetCapturedStdout();

    const auto started = run.start_bridge();
    // A start time is returned even in the row whose launch does nothing, so the checks still have
    // a moment to count their three seconds from.
    ASSERT_TRUE(started);
    DoctorRequest checks;
    checks.editors = {Editor::Cursor};
    checks.scope = DoctorScope::Global;
    checks.environment = ::qx::testing::environment_of({});
    // Left unset, the checks have no start to wait for and judge the bridge as they find it.
    if (c.judged_after_the_start) checks.bridge_started = started;
    const DoctorReport report = run_doctor_checks(checks);
    const auto took = std::chrono::steady_clock::now() - *started;

    ASSERT_EQ(report.editors.size(), 1u);
    // Relies on the bridge being the last check in the list; the surface comparison below catches
    // a change in that order.
    const DoctorCheck& bridge = report.editors[0].checks.back();
    EXPECT_EQ(bridge.surface, "sync_bridge");
    EXPECT_EQ(bridge.status, c.status);
    EXPECT_EQ(bridge.detail, c.detail);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
  }
}

TEST_F(ApplyEditor, SyncBridgeOnlyForTheHostedGatewayWithWatchOn) {
  struct Case {
    const char* name;
    TransportMode transport;
    std::string watch;
    bool dry_run;
    int bridges;
    int watchers;
  };
  // The value " OFF " must count as off despite its spaces and capitals, just like "0".
  const std::vector<Case> cases = {
      // The start step runs in a dry run too: the real one plans the start.
      {"dry run registers and hands the start to its step", TransportMode::Remote, "1", true, 1, 1},
      {"local executable", TransportMode::Local, "1", false, 0, 0},
      {"watch off", TransportMode::Remote, "0", false, 0, 0},
      {"watch OFF", TransportMode::Remote, " OFF ", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("QUORVELANTRIX_WATCH", c.watch);
    // Optional so that only the dry-run row opens a scope. It stays open until the end of the
    // iteration, past the point where the planned changes are taken.
    std::optional<DryRunScope> dry;
    if (c.dry_run) {
      set_dry_run_mode(true);
      dry.emplace();
    }
    EditorSetupRequest r = request(Editor::Windsurf);
    r.transport = c.transport;
    ApplySteps steps;
    const auto before = files_below(repo);
    const auto home_before = files_below(home.path());
    const ApplyRun run = apply(r, steps);
    EXPECT_TRUE(run.ok) << run.error;
    EXPECT_EQ(steps.bridges, c.bridges);
    EXPECT_EQ(steps.watchers, c.watchers);
    // The summary must mention the bridge exactly when it was registered, in both directions.
    EXPECT_EQ(run.out.find("hosted sync bridge") != std::string::npos, c.bridges > 0) << run.out;
    if (c.dry_run) {
      // A plan that is not empty shows the dry run did go through the steps; the unchanged inodes
      // and texts below show that it wrote nothing.
      EXPECT_FALSE(take_dry_run_changes().empty());
      EXPECT_EQ(files_below(repo), before);
      EXPECT_EQ(files_below(home.path()), home_before);
    }
  }
}

TEST_F(ApplyEditor, AccountOnlyWritesUserFilesOnly) {
  // Without a workspace, project and folder the Saved line has no workspace link, and the MCP and
  // Rules lines name the global scope alone.
  EditorSetupRequest r;
  r.editor = Editor::Claude;
  ApplySteps steps;
  const ApplyRun run = apply(r, steps);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.out,
            "  \u2713  Claude Code\n      MCP     global\n      Rules   global\n"
            "      Saved   hooks, hosted sync bridge\n");
  for (const auto& [path, file] : files_below(repo)) {
    // Looks at the first part of the relative path, so ".git/HEAD" gives ".git". Anything else
    // would be a file that setup put into the checkout.
    EXPECT_EQ(path.lexically_relative(repo).begin()->string(), ".git") << path;
  }
}

TEST_F(ApplyEditor, SecondRunOverEveryEditorRenamesNothing) {
  const auto run_all = [&] {
    RulesRunScope run_scope;
    // All editors share one checkout here, so rules files used by several of them must also come
    // to rest: if two editors kept rewriting the same file, the second pass would change it.
    for (Editor editor : all_editors()) {
      ApplySteps steps;
      const ApplyRun run = apply(request(editor), steps);
      EXPECT_TRUE(run.ok) << editor_id(editor) << ": " << run.error << "\n" << run.out;
    }
  };
  run_all();
  const auto home_files = files_below(home.path());
  const auto repo_files = files_below(repo);
  // files_below returns an empty map on an error too, and two empty maps are equal, so without
  // this check the comparison could pass having compared nothing.
  ASSERT_FALSE(home_files.empty());
  run_all();
  // The maps hold inodes, so replacing a file with an identical one fails here as well.
  EXPECT_EQ(files_below(home.path()), home_files);
  EXPECT_EQ(files_below(repo), repo_files);
}

TEST(SetupProjectLabel, FetchedNameThenFolderNameThenProject) {
  struct Case {
    std::optional<std::string> fetched;
    std::optional<fs::path> folder;
    std::string label;
  };
  // For "/work/app/" std::filesystem gives an empty filename(), yet the label must still be "app".
  // The root has no name to use and "ap\xff" is not valid UTF-8, so both fall back to "project",
  // as does having no folder.
  const std::vector<Case> cases = {
      {"Shop", fs::path("/work/app"), "Shop"},
      {std::nullopt, fs::path("/work/app"), "app"},
      {std::nullopt, fs::path("/work/app/"), "app"},
      {std::nullopt, fs::path("/"), "project"},
      {std::nullopt, fs::path("/work/ap\xff"), "project"},
      {std::nullopt, std::nullopt, "project"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder ? c.folder->string() : "(none)");
    EXPECT_EQ(setup_project_label(c.fetched, c.folder), c.label);
  }
}

}  // namespace
}  // namespace qx::server::setup
