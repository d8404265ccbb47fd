// migrate-remote over local entries setup wrote (JSON and Codex's TOML) in
// a temporary HOME, re-read by python3: each entry turns remote with the
// settings it carried moved from env to headers, the folder's ids reach
// the entries, an entry the user wrote is refused while the others are
// migrated, the hook refresh follows; the runs that change nothing; and
// the dry run through the built executable beside the real run after it.
#include "mcp-server/commands/migrate_remote.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "mcp-server/executable.hpp"
#include "mcp-server/setup/dry_run_plan.hpp"
#include "mcp-server/setup/home_watchers.hpp"
#include "mcp-server/setup/mcp_config/codex_config.hpp"
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/setup/python_json.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "support/immutable_flag.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using setup::Editor;
using types::ClientKind;

constexpr std::string_view kMigrateWorkspace = "6f1c2b9e-0d4a-4c3e-9b7a-2e5d8f1a0c11";
constexpr std::string_view kMigrateProject = "0b8e7d6c-5a4f-4e3d-8c2b-1a0f9e8d7c6b";

class MigrateRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    set_running_executable_for_tests(fs::path("/opt/q/quorvelantrix-mcp"));
    fs::create_directories(folder);
  }
  void TearDown() override { reset_running_executable_for_tests(); }

  MigrateRemoteServices services() {
    MigrateRemoteServices s;
    s.targets.read_configured_clients = [this] {
      return Result<std::optional<setup::ConfiguredClients>, std::string>(
          setup::ConfiguredClients{recorded, true});
    };
    s.targets.detect_installed_editors = [] {
      return Result<std::vector<ClientKind>, std::string>(std::vector<ClientKind>{});
    };
    s.api_key = [this] {
      calls.push_back("key");
      return Result<std::optional<std::string>, std::string>(key);
    };
    s.current_dir = [this] {
      calls.push_back("cwd");
      return Result<fs::path, std::string>(folder);
    };
    s.refresh_hooks = [this](const std::vector<Editor>& editors, bool only_configured,
                             bool migrated) -> Result<void, std::string> {
      std::string call = "hooks";
      for (Editor e : editors) call += " " + std::string(setup::editor_id(e));
      calls.push_back(call + (only_configured ? " only" : "") + (migrated ? " remote" : ""));
      if (hooks_fail) return err(std::string("hook file locked"));
      return {};
    };
    return s;
  }

  Result<void, std::string> migrate(std::string scope) {
    ::testing::internal::CaptureStderr();
    auto done = run_migrate_remote({std::move(scope), std::nullopt, false}, services());
    said = ::testing::internal::GetCapturedStderr();
    return done;
  }

  // Our local entry as setup wrote it, with settings the user changed.
  static void seed_local(Editor editor) {
    setup::McpConfigInputs in;
    in.transport = setup::TransportPreference::Local;
    in.transcripts = false;
    in.hook_transcripts = true;
    auto written = setup::install_editor_mcp_config(editor, in);
    ASSERT_TRUE(written) << written.error();
  }
  fs::path marker() const { return home.path() / ".quorvelantrix" / "setup-transport-mode"; }

  // The home the built executable's runs are given: local entries for
  // Claude Code and Codex, the managed copy of this executable, and the
  // recording `systemctl` that starts nothing first on the PATH; the
  // environment to run it in.
  server::testing::EnvChanges executable_home() {
    seed_local(Editor::Claude);
    seed_local(Editor::Codex);
    fs::create_directories(managed.parent_path());
    fs::copy_file(QX_EXECUTABLE, managed);
    server::testing::write_offline_systemctl(tools.path(), calls_file);
    return server::testing::clean_env(
        {{"HOME", home.path().string()},
         {"QUORVELANTRIX_API_KEY", "sk-test"},
         {"QUORVELANTRIX_WATCH", "1"},
         {"PATH", tools.path().string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : "")}});
  }
  static json read_json(const fs::path& path) {
    auto doc = qx::testing::python_json(path);
    return doc ? *doc : json();
  }

  qx::testing::TempFolder home{"qx-migrate"};
  const qx::testing::ScopedSettings settings{
      {{"HOME", home.path().string()}, {"PATH", ::getenv("PATH") ? ::getenv("PATH") : ""}}};
  fs::path folder = home.path() / "shop";
  const fs::path managed = home.path() / ".quorvelantrix" / "bin" / "quorvelantrix-mcp";
  const qx::testing::TempFolder tools{"qx-migrate-bin"};
  const fs::path calls_file = tools.path() / "systemctl.calls";
  std::vector<std::string> recorded = {"claude", "codex"};
  std::optional<std::string> key = "sk-test";
  bool hooks_fail = false;
  std::vector<std::string> calls;
  std::string said;
};

TEST_F(MigrateRemote, LocalEntriesTurnRemoteWithTheirSettings) {
  seed_local(Editor::Claude);
  seed_local(Editor::Codex);
  const fs::path claude = *setup::user_mcp_config_path(Editor::Claude);
  json doc = read_json(claude);
  doc["mcpServers"]["quorvelantrix"]["env"]["QUORVELANTRIX_OUTPUT_FORMAT"] = "json";
  doc["mcpServers"]["docs"] = {{"command", "npx"}};
  qx::testing::write_file(claude, doc.dump(2));
  qx::testing::write_file(folder / ".quorvelantrix" / "config.json",
                          json{{"workspace_id", kMigrateWorkspace}, {"project_id", kMigrateProject}}.dump());

  auto done = migrate("all");
  ASSERT_TRUE(done) << done.error();
  EXPECT_NE(said.find("Migrating 2 editor(s) (all): Claude Code, OpenAI Codex CLI\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Hosted remote MCP configured for Claude Code\n"), std::string::npos);
  EXPECT_NE(said.find("Project MCP migrated to hosted remote for Claude Code\n"),
            std::string::npos);
  EXPECT_NE(said.find("Hosted remote MCP configured for OpenAI Codex CLI\n"), std::string::npos);
  // Codex has no project entry, and no trust step is taken for it.
  EXPECT_EQ(said.find("Project MCP migrated to hosted remote for OpenAI Codex CLI"),
            std::string::npos);
  EXPECT_EQ(calls, (std::vector<std::string>{"cwd", "key", "hooks claude codex remote"}));
  // Kept as setup's choice, so that doctor and update-configs go by it.
  EXPECT_EQ(qx::testing::read_file(marker()), "remote\n");

  const json after = read_json(claude);
  const json& user = after["mcpServers"]["quorvelantrix"];
  EXPECT_TRUE(user.contains("url")) << user.dump();
  EXPECT_FALSE(user.contains("command"));
  EXPECT_FALSE(user.contains("env"));
  EXPECT_EQ(user["headers"]["X-Quorvelantrix-Output-Format"], "json");
  EXPECT_EQ(user["headers"]["X-Quorvelantrix-Transcripts-Enabled"], "false");
  EXPECT_EQ(user["headers"]["X-Quorvelantrix-Hook-Transcripts-Enabled"], "true");
  EXPECT_EQ(user["headers"]["X-Quorvelantrix-Workspace-Id"], kMigrateWorkspace);
  // The project stays out of the user-level entry.
  EXPECT_EQ(user["headers"].value("X-Quorvelantrix-Project-Id", ""), "") << user.dump(1);
  EXPECT_EQ(after["mcpServers"]["docs"], doc["mcpServers"]["docs"]);
  const json in_folder =
      read_json(*setup::project_mcp_config_path(Editor::Claude, folder))["mcpServers"]
               ["quorvelantrix"];
  EXPECT_EQ(in_folder["headers"]["X-Quorvelantrix-Project-Id"], kMigrateProject) << in_folder.dump();
  EXPECT_EQ(in_folder["headers"]["X-Quorvelantrix-Workspace-Id"], kMigrateWorkspace);

  const auto toml = qx::testing::python_toml(*setup::codex_config_path());
  ASSERT_TRUE(toml);
  const json& codex = (*toml)["mcp_servers"]["quorvelantrix"];
  EXPECT_TRUE(codex.contains("url")) << codex.dump();
  EXPECT_FALSE(codex.contains("env"));
  EXPECT_EQ(codex["http_headers"]["X-Quorvelantrix-Transcripts-Enabled"], "false");
  EXPECT_FALSE(toml->contains("projects"));
  for (const auto& file : {claude, *setup::codex_config_path()}) {
    EXPECT_EQ(qx::testing::read_file(file).find("sk-test"), std::string::npos) << file;
  }
}

TEST_F(MigrateRemote, OneRefusedEntryFailsTheRunAfterTheOthers) {
  recorded = {"cursor", "claude"};
  seed_local(Editor::Claude);
  const fs::path cursor = *setup::user_mcp_config_path(Editor::Cursor);
  const std::string mine = R"({"mcpServers":{"quorvelantrix":{"command":"node","args":["my.js"]}}})";
  qx::testing::write_file(cursor, mine);
  hooks_fail = true;
  auto done = migrate("global");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("2 hosted migration operation(s) failed: Cursor global "
                                       "migration: Refusing to replace"))
      << done.error();
  EXPECT_TRUE(done.error().ends_with("; post-migration hook refresh: hook file locked"))
      << done.error();
  EXPECT_EQ(qx::testing::read_file(cursor), mine);
  EXPECT_TRUE(read_json(*setup::user_mcp_config_path(Editor::Claude))["mcpServers"]
                       ["quorvelantrix"]
                           .contains("url"));
  // Scope "global": no folder read.
  EXPECT_EQ(calls, (std::vector<std::string>{"key", "hooks cursor claude remote"}));
}

TEST_F(MigrateRemote, RunsThatChangeNothing) {
  struct Case {
    std::string label;
    std::string scope;
    std::vector<std::string> recorded;
    std::optional<std::string> key;
    std::optional<std::string> error;
    std::string said;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"codex alone in project scope", "project", {"codex"}, "k", std::nullopt,
       "No MCP configs were migrated for scope 'project'.\n", {"cwd", "key"}},
      {"no key", "all", {"claude"}, std::nullopt, std::nullopt,
       "No API key found. Run 'quorvelantrix-mcp setup' first.\n", {"cwd", "key"}},
      {"nothing recorded", "all", {}, "k", std::nullopt, "No supported editors to update.\n", {}},
      {"unknown scope", "workspace", {"claude"}, "k",
       "Unknown scope 'workspace' for migrate-remote. Supported values: global, project, all.", "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    recorded = c.recorded;
    key = c.key;
    calls.clear();
    auto done = migrate(c.scope);
    if (c.error) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), *c.error);
    } else {
      EXPECT_TRUE(done) << done.error();
    }
    EXPECT_TRUE(c.said.empty() ? said.empty() : said.ends_with(c.said)) << said;
    EXPECT_EQ(calls, c.calls);
    EXPECT_FALSE(fs::exists(home.path() / ".claude"));
    EXPECT_FALSE(fs::exists(home.path() / ".codex"));
    EXPECT_FALSE(fs::exists(marker()));
  }
}

// Through the built executable, with the bridge on and a `systemctl` that
// records its calls and, as where no user service manager runs, starts
// nothing: the dry run says what it would do, writes nothing, asks the
// service manager only whether it answers and starts nothing; then the
// real run changes exactly the files the plan named as created, modified
// or deleted (the backups kept beside the files it modifies, the unit's
// link for later logins and this machine's identity among them), none it
// called unchanged such as the managed copy of this very executable, and
// starts what the plan named: the watcher, by the program the unit runs,
// and no service the manager would not start. A second run changes
// nothing and puts no check mark on a line.
TEST_F(MigrateRemote, DryRunSaysWhatTheRealRunThenDoes) {
  server::testing::HomeWatcherReaper reaper{home.path()};
  const auto env = executable_home();
  const std::vector<std::string> args = {"migrate-remote", "--scope", "all", "--editors",
                                         "claude,codex"};
  std::vector<std::string> dry_args = args;
  dry_args.push_back("--dry-run");
  const auto before = server::testing::plan_files_below(home.path());

  const auto dry = server::testing::run_program(QX_EXECUTABLE, dry_args, env, "", folder.string());
  ASSERT_EQ(dry.status, 0) << dry.err;
  for (const char* line :
       {"\u2139   Would migrate 2 editor(s) (all): Claude Code, OpenAI Codex CLI\n",
        "\u2139   Would configure hosted remote MCP for Claude Code\n",
        "\u2139   Would migrate the project MCP to hosted remote for Claude Code\n",
        "\u2139   Would configure hosted remote MCP for OpenAI Codex CLI\n",
        "\u2139   Would update hooks for 2 editor(s) (requested): Claude Code, OpenAI Codex CLI\n",
        "\u2139   Would update hooks for Claude Code\n",
        "\u2139   Would register the hosted sync bridge: linux_systemd_user\n"}) {
    EXPECT_NE(dry.err.find(line), std::string::npos) << line << dry.err;
  }
  for (const char* done : {"\u2713", "configured for", "migrated to hosted", "Hooks updated",
                           "Migrating", "Updating"}) {
    EXPECT_EQ(dry.err.find(done), std::string::npos) << done << "\n" << dry.err;
  }
  EXPECT_EQ(server::testing::plan_files_below(home.path()), before);
  EXPECT_EQ(qx::testing::read_file(calls_file), "--user show --property=Version\n");
  EXPECT_TRUE(server::testing::watchers_of_home(home.path()).empty());
  const auto plan = server::testing::planned_entries(dry.out);
  ASSERT_FALSE(plan.empty()) << dry.out;
  EXPECT_EQ(plan.count(managed.string()) ? plan.at(managed.string()) : "", "unchanged") << dry.out;
  const std::string unit = "com.quorvelantrix.mcp.sync-bridge.service";

  const auto done = server::testing::run_program(QX_EXECUTABLE, args, env, "", folder.string());
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_NE(done.err.find("Hosted remote MCP configured for Claude Code\n"), std::string::npos)
      << done.err;
  EXPECT_NE(done.err.find("\u2713 Hosted sync bridge registration: linux_systemd_user\n"),
            std::string::npos)
      << done.err;
  // The unit was enabled for later logins and its start asked for; as the
  // start fails here, the watcher the plan named runs in its stead.
  EXPECT_NE(qx::testing::read_file(calls_file)
                .find("--user enable " + unit + "\n--user start " + unit + "\n"),
            std::string::npos)
      << qx::testing::read_file(calls_file);
  std::set<std::string> started;
  for (const auto& watcher : server::testing::home_watchers(home.path())) {
    started.insert("background watcher: " + watcher.program + " watch");
  }
  EXPECT_EQ(started, server::testing::planned_starts(plan)) << dry.out;
  // One watcher, the managed copy the unit runs: the plan named it so.
  EXPECT_EQ(started, (std::set<std::string>{"background watcher: " + managed.string() + " watch"}));
  // What the started watcher writes as it runs (its heartbeat, whole or
  // staged, and the machine's id) goes with the watcher's line; it is
  // stopped first, so that nothing is written while the files are read.
  server::testing::stop_watchers_of_home(home.path());
  auto after = server::testing::plan_files_below(home.path());
  std::erase_if(after, [](const auto& item) {
    const std::string name = item.first.filename().string();
    return name.find("watch.heartbeat.json") != std::string::npos || name == "machine-id";
  });
  EXPECT_EQ(server::testing::changed_files(before, after),
            server::testing::planned_file_changes(plan))
      << dry.out;

  const auto again = server::testing::run_program(QX_EXECUTABLE, args, env, "", folder.string());
  ASSERT_EQ(again.status, 0) << again.err;
  for (const char* line :
       {"\u2139   Hosted remote MCP already configured for Claude Code\n",
        "\u2139   Project MCP already on hosted remote for Claude Code\n",
        "\u2139   Hooks unchanged for Claude Code\n",
        "\u2139   Hosted sync bridge registration unchanged: linux_systemd_user\n"}) {
    EXPECT_NE(again.err.find(line), std::string::npos) << line << again.err;
  }
  EXPECT_EQ(again.err.find("\u2713"), std::string::npos) << again.err;
}

using qx::testing::set_immutable;

// Through the built executable, with the bridge on and the recording
// `systemctl` that starts nothing: a run whose write of Claude Code's entry
// the system refuses (`chattr +i`) goes on to Codex's, refreshes the hooks,
// registers the bridge, has the manager enable it and launches the
// watcher, then fails; undone, it leaves no watcher running, no unit and
// no link for later logins, and every other file as it was. An uninstall
// refused its removal of the unit, after the manager took the link out,
// leaves the link, the unit and the watcher that ran before as they were.
TEST_F(MigrateRemote, AnUndoneRunLeavesTheServiceManagerAndTheWatcherAsTheyWere) {
  server::testing::HomeWatcherReaper reaper{home.path()};
  const auto env = executable_home();
  const std::vector<std::string> args = {"migrate-remote", "--scope", "global", "--editors",
                                         "claude,codex"};
  const fs::path unit =
      home.path() / ".config/systemd/user/com.quorvelantrix.mcp.sync-bridge.service";
  const fs::path link = unit.parent_path() / "default.target.wants" / unit.filename();
  // Each path's bytes (a link's target, a folder's mode), as a file put
  // back holds them in a new inode; what a watcher writes as it runs is
  // its own, whoever stops it.
  const auto files = [&] {
    std::map<fs::path, std::string> now;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
      const std::string name = entry.path().filename().string();
      if (name.find("watch.heartbeat.json") != std::string::npos || name == "machine-id" ||
          name.find("watch.lock") != std::string::npos) {
        continue;
      }
      const auto status = fs::symlink_status(entry.path());
      if (fs::is_symlink(status)) {
        now[entry.path()] = "-> " + fs::read_symlink(entry.path()).string();
      } else if (fs::is_directory(status)) {
        now[entry.path()] = "folder";
      } else if (entry.path() == managed) {
        now[entry.path()] = std::to_string(fs::file_size(managed));
      } else {
        now[entry.path()] = qx::testing::read_file(entry.path());
      }
    }
    return now;
  };
  const fs::path claude = *setup::user_mcp_config_path(Editor::Claude);
  const auto before = files();
  if (!set_immutable(claude, true)) {
    GTEST_SKIP() << "the immutable flag cannot be set on " << claude
                 << " here (not root, or a file system without it)";
  }
  const auto refused = server::testing::run_program(QX_EXECUTABLE, args, env, "", folder.string());
  set_immutable(claude, false);
  EXPECT_NE(refused.status, 0) << refused.err;
  EXPECT_NE(refused.err.find("Operation not permitted"), std::string::npos) << refused.err;
  // The run got as far as the manager's link and the watcher.
  const std::string called = qx::testing::read_file(calls_file);
  EXPECT_NE(called.find("--user enable"), std::string::npos) << called;
  EXPECT_TRUE(server::testing::watchers_of_home(home.path()).empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << link;
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_EQ(files(), before) << refused.err;

  const auto done = server::testing::run_program(QX_EXECUTABLE, args, env, "", folder.string());
  ASSERT_EQ(done.status, 0) << done.err;
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  const auto running = server::testing::watchers_of_home(home.path());
  ASSERT_EQ(running.size(), 1u);
  // From here the manager stops the watcher as it disables the unit, as
  // one that ran it would, and waits for it to end.
  const std::string offline = qx::testing::read_file(tools.path() / "systemctl");
  const std::string heartbeat = (home.path() / ".quorvelantrix/watch.heartbeat.json").string();
  qx::testing::write_file(
      tools.path() / "systemctl",
      offline.substr(0, offline.find("case $verb in")) +
          "if [ \"$verb\" = disable ] && [ $now = 1 ]; then\n"
          "  pid=$(sed -n 's/.*\"pid\": *\\([0-9]*\\).*/\\1/p' '" +
          heartbeat +
          "')\n"
          "  [ -n \"$pid\" ] && kill \"$pid\" && "
          "for i in $(seq 100); do kill -0 \"$pid\" 2>/dev/null || break; sleep 0.05; done\n"
          "fi\n" +
          offline.substr(offline.find("case $verb in")),
      0755);
  const std::string unit_text = qx::testing::read_file(unit);
  ASSERT_TRUE(set_immutable(unit, true));
  const auto uninstalled = server::testing::run_program(
      QX_EXECUTABLE, {"uninstall", "--scope", "global", "--editors", "claude,codex"}, env, "",
      folder.string());
  set_immutable(unit, false);
  EXPECT_NE(uninstalled.status, 0) << uninstalled.out << uninstalled.err;
  EXPECT_NE(qx::testing::read_file(calls_file).find("--user disable --now"), std::string::npos);
  EXPECT_TRUE(server::testing::watchers_of_home(home.path()) != running);
  EXPECT_EQ(fs::read_symlink(link), unit);
  EXPECT_EQ(qx::testing::read_file(unit), unit_text);
  // The watcher the manager stopped runs again, launched as the undo ends.
  std::vector<pid_t> again;
  for (int look = 0; look < 200 && again.empty(); ++look) {
    again = server::testing::watchers_of_home(home.path());
    if (again.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(again.size(), 1u);
}

// In a home where setup never ran, the first entry written makes this
// installation's id and its readiness ledger: the plan lists them with the
// entries, the hooks and the managed copy, every file the run then writes.
TEST_F(MigrateRemote, ThePlanOfAFreshHomeListsEveryFileItsRunWrites) {
  const auto env = server::testing::clean_env({{"HOME", home.path().string()},
                                               {"QUORVELANTRIX_API_KEY", "sk-test"},
                                               {"QUORVELANTRIX_WATCH", "off"}});
  const std::vector<std::string> args = {"migrate-remote", "--scope", "global", "--editors",
                                         "claude,cursor"};
  std::vector<std::string> dry_args = args;
  dry_args.push_back("--dry-run");
  const auto before = server::testing::plan_files_below(home.path());
  const auto dry = server::testing::run_program(QX_EXECUTABLE, dry_args, env, "", folder.string());
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(server::testing::plan_files_below(home.path()), before);
  const auto plan = server::testing::planned_entries(dry.out);

  const auto done = server::testing::run_program(QX_EXECUTABLE, args, env, "", folder.string());
  ASSERT_EQ(done.status, 0) << done.err;
  const auto changed =
      server::testing::changed_files(before, server::testing::plan_files_below(home.path()));
  EXPECT_TRUE(changed.contains((home.path() / ".quorvelantrix" / "installation.json").string()));
  EXPECT_TRUE(
      changed.contains((home.path() / ".quorvelantrix" / "harness-readiness.json").string()));
  EXPECT_EQ(changed, server::testing::planned_file_changes(plan)) << dry.out;
}

TEST_F(MigrateRemote, AnUnknownScopeIsRefusedThroughTheExecutable) {
  const auto env = server::testing::clean_env({{"HOME", home.path().string()},
                                               {"QUORVELANTRIX_API_KEY", "sk-test"},
                                               {"QUORVELANTRIX_WATCH", "off"}});
  const auto refused = server::testing::run_program(
      QX_EXECUTABLE, {"migrate-remote", "--scope", "Global"}, env, "", folder.string());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Failed to migrate configs to hosted remote: Unknown scope 'Global' for "
            "migrate-remote. Supported values: global, project, all.\n");
}

}  // namespace
}  // namespace qx::server
