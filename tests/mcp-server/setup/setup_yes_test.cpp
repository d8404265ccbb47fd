// `setup --yes` run as the built executable in a temporary home folder,
// from real Git checkouts, against the fake service: how each run ends,
// which files it leaves, and a second run that finds everything current.
#include "mcp-server/setup/setup_yes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "fake-service/ingest_service.hpp"
#include "fake-service/project_store.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/setup/dry_run_plan.hpp"
#include "mcp-server/setup/home_watchers.hpp"
#include "mcp-server/setup/python_json.hpp"
#include "mcp-server/setup/setup_yes_world.hpp"
#include "mcp-session/git_fixture.hpp"
#include "support/dead_process.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::read_file;
using qx::testing::write_file;
namespace replies = qx::testing::replies;

using server::testing::kYesUser;

// Every regular file below `root` outside `.git`: its inode and its text
// (the size alone for the managed helper's copy of the executable).
std::map<fs::path, std::pair<ino_t, std::string>> yes_files(const fs::path& root) {
  std::map<fs::path, std::pair<ino_t, std::string>> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->is_symlink()) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    out[it->path()] = {info.st_ino, info.st_size > (1 << 20) ? std::to_string(info.st_size)
                                                             : read_file(it->path())};
  }
  return out;
}

class SetupYes : public server::testing::SetupYesWorld {
 protected:
  // An address on this machine that nothing listens on, the same for the
  // whole test.
  const std::string& refused_url() {
    if (refused_.empty()) {
      qx::testing::FakeService gone;
      refused_ = gone.base_url();
    }
    return refused_;
  }

  std::string refused_;
};

TEST_F(SetupYes, OutcomesFollowTheFolderAndTheEditors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<fs::path()> folder;
    std::string headline;
    std::vector<std::string> lines;   // also printed
    bool bound;                       // the folder's binding written
    bool key_rejected_later = false;  // by the checks after setup
  };
  // Detection looks at the home folder, so the case without editors runs
  // before the others have written theirs.
  const std::vector<Case> cases = {
      {"nothing detected",
       {},
       [&] { return checkout("bare", true); },
       "Setup paused \u2014 choose a coding harness",
       {"Warning: No editors selected or detected; no coding harness was configured."},
       false},
      {"first index",
       {"--editors", "claude,cursor"},
       [&] { return checkout("shop", true); },
       "Configuration verified \u2014 restart your editor",
       {"\u2139   Configuring 2 editor(s) (requested): Claude Code, Cursor",
        "  \u2139  Index update is running in the background"},
       true},
      {"empty checkout",
       {"--editors", "codex"},
       [&] { return checkout("fresh", false); },
       "Configuration verified \u2014 restart your editor",
       {"  \u2713 Project is ready; add files, then start indexing with project(action=\"index\")"},
       true},
      {"account only",
       {"--editors", "claude", "--account-only"},
       [&] { return checkout("solo", true); },
       "Account-only setup saved",
       {},
       false},
      {"home folder is no project",
       {"--editors", "windsurf"},
       [&] { return home.path(); },
       "Editor setup saved \u2014 project setup is incomplete",
       {"Warning: No safe project folder was selected. Editor-global setup will continue, but "
        "project binding and indexing will remain incomplete."},
       false},
      {"rules only",
       {"--editors", "aider"},
       [&] { return checkout("notes", true); },
       "Rules refreshed \u2014 select an MCP-capable harness to connect",
       {},
       true},
      {"checks after setup fail",
       {"--editors", "claude"},
       [&] { return checkout("revoked", true); },
       "Configuration needs repair before restart",
       {"    \u2717 Credentials credentials: credentials were rejected"},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = c.folder();
    if (c.key_rejected_later) {
      fake.route("GET", "/api/v1/auth/me",
                 std::vector<qx::testing::Reply>{replies::json(std::string(kYesUser)),
                                                 replies::error(401, "revoked")});
    } else {
      fake.route("GET", "/api/v1/auth/me", replies::json(std::string(kYesUser)));
    }
    const auto outcome = yes(c.args, folder);
    // The status says what the summary says: checks that failed fail it.
    ASSERT_EQ(outcome.status, c.key_rejected_later ? 1 : 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("Data & privacy\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("Project indexing starts in the background after a validated "
                               "project binding"),
              std::string::npos);
    EXPECT_NE(outcome.out.find("\u2713  Authenticated as dev@example.com\n"), std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find(c.headline), std::string::npos) << outcome.out;
    for (const std::string& line : c.lines) {
      EXPECT_NE(outcome.out.find(line + "\n"), std::string::npos) << line << "\n" << outcome.out;
    }
    EXPECT_EQ(fs::exists(folder / ".quorvelantrix" / "config.json"), c.bound);
    const bool indexed =
        outcome.out.find("Index update is running in the background") != std::string::npos;
    if (indexed) {
      // The first index ran to its end before the process left.
      EXPECT_NE(read_file(home.path() / ".quorvelantrix" / "index-status.txt")
                    .find("Project: " + folder.filename().string() + "\n"),
                std::string::npos);
    }
    if (c.bound) {
      const auto binding = qx::testing::python_json(folder / ".quorvelantrix" / "config.json");
      ASSERT_TRUE(binding);
      EXPECT_EQ(binding->value("workspace_id", ""), ws);
      EXPECT_FALSE(binding->value("project_id", "").empty());
    }
  }
  EXPECT_FALSE(ingest->uploads().empty());
  // The transport marker and the selection of the last configuring run.
  EXPECT_EQ(read_file(home.path() / ".quorvelantrix" / "setup-transport-mode"), "remote\n");
  const auto claude = qx::testing::python_json(home.path() / ".claude.json");
  ASSERT_TRUE(claude);
  EXPECT_TRUE(claude->contains("mcpServers")) << claude->dump();
  EXPECT_EQ(claude->dump().find("test-key"), std::string::npos) << claude->dump();
}

// The key saved for the fake's address is checked there: with no address
// in the environment nothing may fall back to the built-in host. Every
// request for another host goes to a local trap through the proxy
// variables, so none can leave the machine and each is seen.
TEST_F(SetupYes, TheSavedKeyIsCheckedWhereItWasSavedFor) {
  qx::testing::FakeService trap;
  write_file(home.path() / ".quorvelantrix" / "credentials.json",
             json{{"api_key", "saved-key"}, {"api_url", fake.base_url()}}.dump(), 0600);
  env["QUORVELANTRIX_API_URL"] = std::nullopt;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env[name] = trap.base_url();
  }
  env["no_proxy"] = "127.0.0.1";
  env["NO_PROXY"] = "127.0.0.1";
  const auto outcome = yes({"--editors", "claude"}, checkout("shop", true));
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("Authenticated as dev@example.com\n"), std::string::npos)
      << outcome.out << outcome.err;
  bool checked = false;
  for (const auto& request : fake.requests()) {
    if (request.path == "/api/v1/auth/me") {
      checked = true;
      EXPECT_EQ(request.header("X-API-Key"), "saved-key");
    }
  }
  EXPECT_TRUE(checked);
  std::string elsewhere;
  for (const auto& request : trap.requests())
    elsewhere += request.method + " " + request.target + "\n";
  EXPECT_EQ(elsewhere, "");
  // Setup's own helper check stays quiet.
  EXPECT_EQ(outcome.err.find("Verified:"), std::string::npos) << outcome.err;
}

TEST_F(SetupYes, LocalOverrideIsAnnouncedAndKept) {
  env["QUORVELANTRIX_SETUP_TRANSPORT"] = " Local ";
  env["QUORVELANTRIX_ALLOW_LOCAL_MCP"] = "recovery";
  const fs::path repo = checkout("shop", false);
  const auto outcome = yes({"--editors", "cursor"}, repo);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("\n\u2139  Preselected MCP connection mode: Local binary (explicit "
                             "recovery override)\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_EQ(read_file(home.path() / ".quorvelantrix" / "setup-transport-mode"), "local\n");
  const auto cursor = qx::testing::python_json(home.path() / ".cursor" / "mcp.json");
  ASSERT_TRUE(cursor);
  const json& entry = (*cursor)["mcpServers"]["quorvelantrix"];
  EXPECT_EQ(entry.value("command", ""),
            (home.path() / ".quorvelantrix" / "bin" / "quorvelantrix-mcp").string())
      << entry.dump();
  EXPECT_FALSE(entry.contains("url")) << entry.dump();
}

TEST_F(SetupYes, DryRunPreviewsAndWritesNothing) {
  const fs::path repo = checkout("shop", true);
  const auto home_before = yes_files(home.path());
  const auto repo_before = yes_files(repo);
  const auto outcome = yes({"--editors", "claude", "--dry-run"}, repo);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("Setup preview finished \u2014 no local files were changed"),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find(".claude"), std::string::npos) << outcome.out;
  // Its lines say what a run would do; none is checked off as done.
  for (const char* line : {"\u2139   Would configure 1 editor(s) (requested): Claude Code\n",
                           "  \u2139   Would configure Claude Code\n",
                           "Editor configuration would be refreshed: Claude Code"}) {
    EXPECT_NE(outcome.out.find(line), std::string::npos) << line << outcome.out;
  }
  for (const char* done : {"Configuring 1 editor", "\u2713  Claude Code",
                           "Editor configuration refreshed", "still need attention",
                           "checks failed", "\u2717"}) {
    EXPECT_EQ(outcome.out.find(done), std::string::npos) << done << "\n" << outcome.out;
  }
  EXPECT_EQ(yes_files(home.path()), home_before);
  EXPECT_EQ(yes_files(repo), repo_before);
  EXPECT_TRUE(store->created().empty());
}

// Each dry run of `setup --yes` beside the real run after it, twice in a
// fresh home, without and with the bridge (a `systemctl` that records its
// calls and, as where no user service manager runs, starts nothing), for
// several editors and every editor setup knows at once, whose steps find
// files earlier steps wrote (Windsurf's rules before AGENTS.md, a settings
// file written twice), and for the editors found in the home folder, the
// checkout named from outside it: the
// dry run changes nothing, asks the service manager only whether it
// answers and checks nothing off; the real run changes the files its plan
// names, by the paths it uses (the checkout's binding, identity and git
// hooks, the folder's mapping, the index registry and this machine's
// identity among them, for a project the run creates too), and starts
// what the plan names (the first index, the watcher by the program it
// runs). The second pair finds the first run's work in place: nothing is
// planned that is there already, the watcher of the first run stays the
// only one, and the second run checks off nothing but the checks it made.
TEST_F(SetupYes, EachRealRunWritesAndStartsWhatItsDryRunPlanned) {
  struct Case {
    const char* name;
    bool project_exists;
    bool bridge;
    // Empty: those detected in the home folder, whose agents' folders
    // `detected` names, the checkout given by --project-path.
    std::string editors = "claude";
    std::vector<std::string> detected = {};
  };
  const Case cases[] = {
      {"a known project, no bridge", true, false},
      {"a project the run creates, the bridge on", false, true},
      {"every editor", true, false, server::testing::every_editor()},
      // Each editor's step registers the bridge: the later ones find what
      // the first would have written.
      {"two editors, the bridge on", true, true, "claude,codex"},
      {"three editors in a project the run creates, the bridge on", false, true,
       "cursor,claude,opencode"},
      {"every editor, the bridge on", true, true, server::testing::every_editor()},
      {"three detected editors, the bridge on", true, true, "",
       {".cursor", ".copilot", ".opencode"}},
  };
  const std::set<std::string> checks_made = {
      "\u2713  Authenticated as dev@example.com",
      "  \u2713 Required setup surfaces verified. Runtime connection is verified separately after "
      "your editor starts.",
      "  \u2713 Logged in as: dev@example.com",
      "  \u2713 Workspace selected: Team",
      "  \u2713 Required configuration checks passed",
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qx::testing::TempFolder fresh{"qx-yes-plan"};
    server::testing::HomeWatcherReaper reaper{fresh.path()};
    write_file(fresh.path() / ".quorvelantrix" / "credentials.json",
               json{{"api_key", "test-key"}}.dump(), 0600);
    env["HOME"] = fresh.path().string();
    env["QUORVELANTRIX_WATCH"] = c.bridge ? "1" : "0";
    const fs::path calls = work.path() / (std::string("systemctl-") + (c.bridge ? "on" : "off"));
    server::testing::write_offline_systemctl(work.path() / "bin", calls);
    const std::string name =
        std::string(c.project_exists ? "known" : "fresh") + std::to_string(&c - cases);
    const fs::path repo = checkout(name, true);
    for (const std::string& folder : c.detected) fs::create_directories(fresh.path() / folder);
    // Detection runs from anywhere, the checkout named.
    const std::vector<std::string> chosen =
        c.editors.empty() ? std::vector<std::string>{"--project-path", repo.string()}
                          : std::vector<std::string>{"--editors", c.editors};
    const fs::path from = c.editors.empty() ? work.path() : repo;
    if (c.project_exists) store->add_project(name, ws, "https://github.com/acme/" + name + ".git");
    const fs::path state = fresh.path() / ".quorvelantrix";
    const auto read = [&] {
      auto files = server::testing::plan_files_below(fresh.path());
      files.merge(server::testing::plan_files_below(repo));
      return files;
    };
    const auto called = [&] { return fs::exists(calls) ? read_file(calls) : std::string(); };
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first pair" : "second pair");
      const auto before = read();
      const std::string called_before = called();
      const std::set<pid_t> running = server::testing::running_watchers(fresh.path());

      std::vector<std::string> dry_args = chosen;
      dry_args.push_back("--dry-run");
      const auto dry = yes(dry_args, from);
      ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
      if (!c.detected.empty()) {
        EXPECT_NE(dry.out.find("Would configure " + std::to_string(c.detected.size()) +
                               " editor(s) (detected)"),
                  std::string::npos)
            << dry.out;
      }
      std::map<std::string, std::string> unchanged_by_dry;
      for (auto& [path, kind] : server::testing::changed_files(before, read())) {
        if (!server::testing::kept_by_a_started_step(state, path)) unchanged_by_dry[path] = kind;
      }
      EXPECT_EQ(unchanged_by_dry, (std::map<std::string, std::string>{}));
      const std::string asked = called().substr(called_before.size());
      EXPECT_TRUE(asked.empty() || asked == "--user show --property=Version\n") << asked;
      EXPECT_EQ(dry.out.find("\u2713"), std::string::npos) << dry.out;
      const auto plan = server::testing::planned_entries(dry.out);

      const auto done = yes(chosen, from);
      ASSERT_EQ(done.status, 0) << done.out << done.err;
      std::set<std::string> started = server::testing::watcher_starts_since(fresh.path(), running);
      auto changed = server::testing::changed_files(before, read());
      if (auto index = server::testing::started_index(
              changed, state, repo,
              round == 0 && !c.project_exists ? "the new project " + name
                                              : "project " + store->projects().back().id)) {
        started.insert(*index);
      }
      EXPECT_EQ(started, server::testing::planned_starts(plan)) << dry.out;
      // The first run with the bridge on starts its watcher, which no
      // service manager starts here.
      const bool watcher_started = std::any_of(started.begin(), started.end(), [](const auto& s) {
        return s.starts_with("background watcher: ");
      });
      EXPECT_EQ(watcher_started, c.bridge && round == 0) << dry.out;
      std::erase_if(changed,
                    [&](const auto& item) { return server::testing::kept_by_a_started_step(state, item.first); });
      EXPECT_EQ(changed, server::testing::planned_file_changes(plan)) << dry.out;

      if (round == 1) {
        std::set<std::string> checked;
        std::istringstream lines(done.out);
        for (std::string line; std::getline(lines, line);) {
          if (line.find("\u2713") != std::string::npos) checked.insert(line);
        }
        EXPECT_EQ(checked, checks_made) << done.out;
      }
    }
  }
}

TEST_F(SetupYes, RefusalsEndWithTheReason) {
  struct Case {
    const char* name;
    std::function<void(const std::string& repo)> arrange;
    std::string error_start;
    bool arranges_no_key = false;
  };
  const std::vector<Case> cases = {
      {"no credentials",
       [&](const std::string&) { fs::remove(home.path() / ".quorvelantrix" / "credentials.json"); },
       std::string(kYesNeedsCredentials), true},
      {"key refused",
       [&](const std::string&) {
         fake.route("GET", "/api/v1/auth/me", replies::error(401, "invalid key"));
       },
       "Saved credentials are invalid (HTTP error (401)"},
      {"two projects claim the repository",
       [&](const std::string& repo) {
         fake.route("GET", "/api/v1/auth/me", replies::json(std::string(kYesUser)));
         for (const char* name : {"one", "two"}) {
           store->add_project(name, ws, "https://github.com/acme/" + repo + ".git");
         }
       },
       "Multiple projects in workspace " + ws + " claim repository"},
      {"several workspaces and no link", [&](const std::string&) { store->add_workspace("Other"); },
       "--yes needs an unambiguous workspace, but your account has 2."},
      // Last: the address stays refused for the rest of the table.
      {"service unreachable",
       [&](const std::string&) { env["QUORVELANTRIX_API_URL"] = refused_url(); },
       "Could not reach the service at " + refused_url() + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "r" + std::to_string(&c - cases.data());
    save_key("test-key");
    c.arrange(name);
    const fs::path repo = checkout(name, true);
    const auto outcome = yes({"--editors", "claude"}, repo);
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_EQ(outcome.err.rfind("Setup failed: " + c.error_start, 0), 0u) << outcome.err;
    // Without a key nothing starts, so nothing is shown: the header and the
    // notice come only with a run that goes on.
    if (c.arranges_no_key) EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(fs::exists(home.path() / ".claude"));
    EXPECT_FALSE(fs::exists(repo / ".quorvelantrix"));
  }
}

// A comment inside the user's hooks is one setup cannot keep while it
// replaces them: the run stops before its first change (the saved
// selection, the transport marker, Claude Code's own state file, Cursor's
// files), naming the file, and once the user mends it the run goes through.
// An editor whose file setup will not change is left as it is, and said
// to be, while the others are configured; the run's status says that setup
// is not complete, and once the user mends the file it goes through.
TEST_F(SetupYes, AnEditorWhoseFileItCannotChangeIsLeftAndTheOthersGoOn) {
  const fs::path settings = home.path() / ".claude" / "settings.json";
  const std::string commented =
      "{\n  \"hooks\": {\n    \"Stop\": [\n      // muted for now\n    ]\n  }\n}\n";
  write_file(settings, commented);
  const auto refused = yes({"--editors", "claude,cursor", "--account-only"}, work.path());
  EXPECT_EQ(refused.status, 1) << refused.out;
  const std::size_t left = refused.out.find("\u2717 Claude Code was left as it is: ");
  ASSERT_NE(left, std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("hooks: " + settings.string() + ": refusing to replace", left),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(refused.out.find("nothing was changed"), std::string::npos) << refused.out;
  EXPECT_EQ(read_file(settings), commented);
  EXPECT_FALSE(fs::exists(home.path() / ".claude.json"));
  EXPECT_NE(read_file(home.path() / ".cursor" / "mcp.json").find("quorvelantrix"),
            std::string::npos);

  // Alone, the refused editor stops the run before its first change.
  const auto before = server::testing::plan_files_below(home.path());
  const auto alone = yes({"--editors", "claude", "--account-only"}, work.path());
  EXPECT_EQ(alone.status, 1) << alone.out;
  EXPECT_EQ(alone.err.rfind("Setup failed: nothing was changed: Claude Code could not be "
                            "configured completely: ",
                            0),
            0u)
      << alone.err;
  EXPECT_EQ(server::testing::changed_files(before, server::testing::plan_files_below(home.path())),
            (std::map<std::string, std::string>{}));

  write_file(settings, "{\n  \"hooks\": {\n    \"Stop\": []\n  }\n}\n");
  const auto done = yes({"--editors", "claude,cursor", "--account-only"}, work.path());
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(fs::exists(home.path() / ".claude.json"));
  EXPECT_NE(read_file(settings).find("--quorvelantrix-managed-hook"), std::string::npos);
}

// Read as the user reads it: no line claims what the run did not do. The
// key was only read, the service and the gateway here speak plain HTTP,
// OpenCode has no hooks (said once, by name), and the finished background
// index rings no bell into the output a script may be reading.
TEST_F(SetupYes, ItsLinesSayWhatHappened) {
  const fs::path repo = checkout("shop", true);
  const std::string credentials = read_file(home.path() / ".quorvelantrix" / "credentials.json");
  const auto outcome = yes({"--editors", "opencode"}, repo);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("Index update is running in the background"), std::string::npos)
      << outcome.out;
  EXPECT_EQ(read_file(home.path() / ".quorvelantrix" / "credentials.json"), credentials);
  for (const char* untrue : {"Credentials saved", "End-to-end HTTPS"}) {
    EXPECT_EQ(outcome.out.find(untrue), std::string::npos) << untrue << "\n" << outcome.out;
  }
  EXPECT_EQ(outcome.out.find('\a'), std::string::npos);
  const std::string no_hooks = "OpenCode CLI does not support filesystem hooks; skipping.\n";
  const std::size_t said = outcome.err.find(no_hooks);
  EXPECT_NE(said, std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find(no_hooks, said + 1), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find("No editors with hook support found."), std::string::npos)
      << outcome.err;
}

// Where the locale cannot show the symbols, all that setup and the doctor
// print of their own is ASCII, marks and arrows included; a UTF-8 locale
// keeps the symbols.
TEST_F(SetupYes, APlainLocaleGetsAsciiFromSetupAndDoctor) {
  const fs::path repo = checkout("shop", true);
  const std::vector<std::string> editors = {"--editors", "claude,cursor,codex,aider,opencode"};
  const auto doctor = [&] {
    return server::testing::run_program(QX_EXECUTABLE, {"doctor", "--scope", "all"}, env, "",
                                        repo.string());
  };
  env["LC_ALL"] = "C";
  const auto setup = yes(editors, repo);
  ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
  const auto passing = doctor();
  // A failing check brings its fix line.
  fs::remove(repo / "CLAUDE.md");
  const auto failing = doctor();
  for (const auto* run : {&setup, &passing, &failing}) {
    EXPECT_EQ(server::testing::lines_with_non_ascii(run->out + run->err), "");
  }
  EXPECT_NE(setup.out.find("[OK]  Authenticated as dev@example.com\n"), std::string::npos)
      << setup.out;
  EXPECT_NE(failing.out.find("  [X] rules project"), std::string::npos) << failing.out;
  EXPECT_NE(failing.out.find("\n      -> "), std::string::npos) << failing.out;
  EXPECT_NE(failing.out.find("  [!] "), std::string::npos) << failing.out;
  EXPECT_NE(failing.out.find("  [-] "), std::string::npos) << failing.out;

  env["LC_ALL"] = "C.UTF-8";
  const auto symbols = doctor();
  for (const char* mark : {"  \u2717 rules project", "\n      \u2192 ", "  \u26a0 ", "  \u00b7 ",
                           "Scope: all \u00b7 targets"}) {
    EXPECT_NE(symbols.out.find(mark), std::string::npos) << mark << "\n" << symbols.out;
  }
}

// The user's own OpenCode file, four spaces a level, with a server of
// theirs: setup's entry comes in beside it at its indentation, every
// level inside one more of the same, and every byte of the user's stays.
TEST_F(SetupYes, TheEntryAddedToTheUsersOpencodeFileLooksLikeItsNeighbour) {
  const fs::path file = home.path() / ".config" / "opencode" / "opencode.json";
  const std::string head =
      "{\n"
      "    \"$schema\": \"https://example.com/config.json\",\n"
      "    \"mcp\": {\n"
      "        \"mine\": {\n"
      "            \"type\": \"local\",\n"
      "            \"command\": [\"my-server\", \"--stdio\"]\n"
      "        }";
  const std::string tail = "\n    }\n}\n";
  write_file(file, head + tail);
  const auto outcome = yes({"--editors", "opencode"}, checkout("shop", true));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;

  const std::string after = read_file(file);
  const auto parsed = qx::testing::python_json(file);
  ASSERT_TRUE(parsed) << after;
  const json& entry = (*parsed)["mcp"]["quorvelantrix"];
  ASSERT_TRUE(entry.is_object()) << after;
  std::string member;
  for (char c : entry.dump(4)) {
    member += c;
    if (c == '\n') member += "        ";
  }
  EXPECT_EQ(after, head + ",\n        \"quorvelantrix\": " + member + tail);
}

// `value` on one line, a space after each colon and comma.
std::string spaced_line(const json& value) {
  if (!value.is_structured() || value.empty()) return value.dump();
  std::string out(1, value.is_object() ? '{' : '[');
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it != value.begin()) out += ", ";
    if (value.is_object()) out += json(it.key()).dump() + ": ";
    out += spaced_line(*it);
  }
  return out + (value.is_object() ? '}' : ']');
}

// The user's own Claude Code hook group on one line: setup's group comes
// in after it on that line and in its spacing, and a refresh of the hooks
// then changes no byte.
TEST_F(SetupYes, TheHookGroupAddedBesideTheUsersOneLineGroupLooksLikeIt) {
  const fs::path file = home.path() / ".claude" / "settings.json";
  const std::string mine =
      R"({"matcher": "Bash", "hooks": [{"type": "command", "command": "echo user-own"}]})";
  write_file(file, "{\n  \"hooks\": {\n    \"PreToolUse\": [" + mine + "]\n  }\n}\n");
  const auto outcome = yes({"--editors", "claude"}, checkout("shop", true));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;

  const std::string after = read_file(file);
  const auto parsed = qx::testing::python_json(file);
  ASSERT_TRUE(parsed) << after;
  const json& groups = (*parsed)["hooks"]["PreToolUse"];
  ASSERT_EQ(groups.size(), 2u) << after;
  const std::string line = "    \"PreToolUse\": [" + mine + ", " + spaced_line(groups[1]) + "],\n";
  EXPECT_NE(after.find("{\n  \"hooks\": {\n" + line), std::string::npos) << after;
  // The group is all on that line: no other names its hook.
  EXPECT_EQ(after.find("pre-tool-use", after.find("pre-tool-use") + 1), std::string::npos) << after;

  const auto refresh =
      server::testing::run_program(QX_EXECUTABLE, {"update-hooks", "--editors", "claude"}, env, "");
  ASSERT_EQ(refresh.status, 0) << refresh.out << refresh.err;
  EXPECT_EQ(read_file(file), after);
}

TEST_F(SetupYes, SilentServiceTimesOutAfterTenSeconds) {
  fake.route("GET", "/api/v1/auth/me",
             replies::slow(replies::json(std::string(kYesUser)), std::chrono::seconds(14)));
  const fs::path repo = checkout("shop", true);
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = yes({"--editors", "claude"}, repo);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "Setup failed: Credential validation timed out; check connectivity and re-run.\n");
  EXPECT_LT(took, std::chrono::seconds(13));
  EXPECT_FALSE(fs::exists(home.path() / ".claude"));
}

// Setup keeps a recovery backup beside each file of the checkout it changes
// (a committed opencode.json, Aider's .aider.conf.yml); neither backup goes
// up in setup's own first index nor in an ingest after it, as the files
// they copy do not.
TEST_F(SetupYes, ItsBackupsAreNeverUploaded) {
  const fs::path repo = checkout("shop", true);
  write_file(repo / "opencode.json",
             R"({"$schema":"https://opencode.ai/config.json","theme":"opencode-own-91"})");
  write_file(repo / ".aider.conf.yml", "model: aider-own-92\n");
  qx::testing::run_git(repo, work.path(), {"add", "-A"});
  qx::testing::run_git(repo, work.path(),
                       {"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-qm",
                        "settings"});
  const auto outcome = yes({"--editors", "opencode,aider"}, repo);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  for (const char* backup : {"opencode.json.quorvelantrix.bak", ".aider.conf.yml.quorvelantrix.bak"}) {
    EXPECT_TRUE(fs::exists(repo / backup)) << backup;
  }
  const auto ingested = server::testing::run_program(
      QX_EXECUTABLE, {"ingest", "--path", repo.string(), "--force"}, env, "", repo.string());
  EXPECT_EQ(ingested.status, 0) << ingested.out << ingested.err;
  ASSERT_FALSE(ingest->uploads().empty());
  bool source_sent = false;
  for (const auto& upload : ingest->uploads()) {
    for (const char* kept : {".quorvelantrix.bak", "opencode-own-91", "aider-own-92"}) {
      EXPECT_EQ(upload.text.find(kept), std::string::npos) << kept << " in " << upload.text;
    }
    source_sent = source_sent || upload.text.find("int main()") != std::string::npos;
  }
  EXPECT_TRUE(source_sent);
}

TEST_F(SetupYes, SecondRunRenamesNoFile) {
  const fs::path repo = checkout("shop", false);
  const std::vector<std::string> all = {"--editors", server::testing::every_editor()};
  const auto first = yes(all, repo);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const auto home_files = yes_files(home.path());
  const auto repo_files = yes_files(repo);
  const auto second = yes(all, repo);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  for (const auto& [path, file] : yes_files(home.path())) {
    // The run's own state (installation, readiness, file hashes) is
    // rewritten by design; editor files are not.
    if (*path.lexically_relative(home.path()).begin() == ".quorvelantrix") continue;
    auto before = home_files.find(path);
    ASSERT_NE(before, home_files.end()) << path;
    EXPECT_EQ(before->second, file) << path;
  }
  EXPECT_EQ(yes_files(repo), repo_files);
}

using YesEdit = std::function<std::string(const std::string&)>;

// The JSON text with `list` naming `names`, at the top of the file or in
// the folder's entry of `projects`.
YesEdit with_list(std::string list, std::vector<std::string> names,
                  std::optional<std::string> folder = std::nullopt) {
  return [=](const std::string& text) {
    json root = text.empty() ? json::object() : json::parse(text);
    json& object = folder ? root["projects"][*folder] : root;
    object[list] = names;
    return root.dump(2) + "\n";
  };
}

// The text with `to` put in place of the first `from`.
YesEdit replaced(std::string from, std::string to) {
  return [=](std::string text) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in\n" << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
}

// Doctor after `setup --yes`, each entry then broken by hand: the agents'
// own off switches fail the entry with the way to switch it back on in
// the agent, which our own rewrite leaves alone; members the agent never
// reads fail nothing.
TEST_F(SetupYes, DoctorFailsWhatTheAgentSwitchedOffOrWouldStartOtherwiseAndNothingElse) {
  const std::string mcp_url = fake.base_url() + "/mcp";
  env["QUORVELANTRIX_MCP_HTTP_URL"] = mcp_url;
  env["LC_ALL"] = "C.UTF-8";
  const fs::path repo = checkout("shop", true);
  const auto run = [&](const std::vector<std::string>& args) {
    return server::testing::run_program(QX_EXECUTABLE, args, env, "", repo.string());
  };
  // The check of one surface of one editor, from the checkout.
  const auto check = [&](const std::string& editor, const std::string& surface) {
    const auto o = run({"doctor", "--json", "--scope", "all", "--editors", editor});
    const json report = json::parse(o.out, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << o.out << o.err;
    if (report.is_discarded()) return json();
    for (const json& c : report["editors"][0]["checks"]) {
      if (c["surface"] == surface) return c;
    }
    ADD_FAILURE() << "no " << surface << " check in " << o.out;
    return json();
  };
  const auto setup = yes({"--editors", "claude,codex"}, repo);
  ASSERT_EQ(setup.status, 0) << setup.out << setup.err;

  struct Case {
    std::string name;
    std::string editor;
    std::string surface;
    fs::path file;
    YesEdit brk;
    // Empty: the broken entry passes.
    std::string detail = {};
    std::string fix = {};
    // The file after doing by hand what the fix says in the agent; none
    // where the fix is a command of ours, which is run instead.
    YesEdit mend = {};
  };
  const std::string folder = repo.string();
  const fs::path state = home.path() / ".claude.json";
  const fs::path local_settings = repo / ".claude" / "settings.local.json";
  const fs::path checkout_settings = repo / ".claude" / "settings.json";
  const fs::path user_settings = home.path() / ".claude" / "settings.json";
  const fs::path codex = home.path() / ".codex" / "config.toml";
  const fs::path marker = home.path() / ".quorvelantrix" / "setup-transport-mode";
  const std::string disabled = "Claude Code has the entry disabled for " + folder + " (";
  const std::string back_on =
      "turn quorvelantrix back on with /mcp in Claude Code, started in " + folder;
  const std::string take_out = "remove \"quorvelantrix\" from disabledMcpjsonServers";
  const std::string table = "[mcp_servers.quorvelantrix]\n";
  const std::string configs_fix = "quorvelantrix-mcp update-configs --scope global --editors ";
  const std::vector<std::string> ours = {"quorvelantrix"};
  const std::vector<std::string> others = {"other-server"};
  const Case cases[] = {
      // What Claude Code's /mcp toggle writes switches off either entry.
      {"/mcp toggle, user entry", "claude", "mcp_global", state,
       with_list("disabledMcpServers", ours, folder),
       disabled + "disabledMcpServers of the folder's entry in " + state.string() + ")", back_on,
       with_list("disabledMcpServers", others, folder)},
      {"/mcp toggle, project entry", "claude", "mcp_project", state,
       with_list("disabledMcpServers", ours, folder),
       disabled + "disabledMcpServers of the folder's entry in " + state.string() + ")", back_on,
       with_list("disabledMcpServers", {}, folder)},
      // The answer at first start, and the same list in the other places
      // Claude Code reads it: the project's .mcp.json entry only.
      {"first start's answer", "claude", "mcp_project", local_settings,
       with_list("disabledMcpjsonServers", ours),
       disabled + "disabledMcpjsonServers in " + local_settings.string() + ")",
       take_out + " in " + local_settings.string(), with_list("disabledMcpjsonServers", {})},
      {"first start's answer leaves the user entry on", "claude", "mcp_global", local_settings,
       with_list("disabledMcpjsonServers", ours)},
      {"checkout settings", "claude", "mcp_project", checkout_settings,
       with_list("disabledMcpjsonServers", ours),
       disabled + "disabledMcpjsonServers in " + checkout_settings.string() + ")",
       take_out + " in " + checkout_settings.string(), with_list("disabledMcpjsonServers", others)},
      {"user settings", "claude", "mcp_project", user_settings,
       with_list("disabledMcpjsonServers", ours),
       disabled + "disabledMcpjsonServers in " + user_settings.string() + ")",
       take_out + " in " + user_settings.string(), with_list("disabledMcpjsonServers", {})},
      {"folder's entry in Claude Code's state", "claude", "mcp_project", state,
       with_list("disabledMcpjsonServers", ours, folder),
       disabled + "disabledMcpjsonServers of the folder's entry in " + state.string() + ")",
       take_out + " of the folder's entry in " + state.string(),
       with_list("disabledMcpjsonServers", {}, folder)},
      // Another folder's switch is that folder's.
      {"another folder's switch", "claude", "mcp_global", state,
       with_list("disabledMcpServers", ours, home.path().string())},
      // Members the agent does not read.
      {"a type in a Codex table", "codex", "mcp_global", codex,
       replaced(table, table + "type = \"htttp\"\n")},
      {"a command in Claude Code's http entry", "claude", "mcp_global", state,
       replaced(R"("type": "http")", R"("command": "/nowhere/qx", "type": "http")")},
      {"an enabled member Claude Code's format has not", "claude", "mcp_global", state,
       replaced(R"("type": "http")", R"("enabled": false, "type": "http")")},
      // A member that does differ: the transport marker now asks for a
      // local entry, which has no url.
      {"local marker, remote table", "codex", "mcp_global", marker, replaced("remote", "local"),
       "url differs from what update-configs writes now (setup writes no url member)",
       configs_fix + "codex"},
      // Kept from before: an entry switched off in its own format, and one
      // that starts another server.
      {"enabled = false", "codex", "mcp_global", codex,
       replaced(table, table + "enabled = false\n"),
       "entry is disabled, so OpenAI Codex CLI does not start it", configs_fix + "codex"},
      {"moved url", "claude", "mcp_global", state, replaced(mcp_url, "http://127.0.0.1:9/mcp"),
       "url differs from what update-configs writes now (" + mcp_url + ")", configs_fix + "claude"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(check(c.editor, c.surface)["status"], "pass") << check(c.editor, c.surface);
    const bool existed = fs::exists(c.file);
    const std::string written = existed ? read_file(c.file) : std::string();
    write_file(c.file, c.brk(written));
    const json broken = check(c.editor, c.surface);
    if (c.detail.empty()) {
      EXPECT_EQ(broken["status"], "pass") << broken;
    } else {
      EXPECT_EQ(broken["status"], "fail") << broken;
      EXPECT_EQ(broken["detail"], c.detail);
      EXPECT_EQ(broken.value("fix", json()), c.fix);
      const auto text = run({"doctor", "--scope", "all", "--editors", c.editor});
      EXPECT_NE(text.out.find(c.detail), std::string::npos) << text.out;
      EXPECT_NE(text.out.find("\u2192 " + c.fix + "\n"), std::string::npos) << text.out;
      EXPECT_NE(text.out.find("\u2192 " + c.fix + "; then rerun doctor."), std::string::npos)
          << text.out;
    }
    if (c.mend) {
      // Our own rewrite leaves the agent's switch where the user put it.
      const std::string switched_off = read_file(c.file);
      EXPECT_EQ(run({"update-configs", "--scope", "global", "--editors", c.editor}).status, 0);
      EXPECT_EQ(read_file(c.file), switched_off);
      EXPECT_EQ(check(c.editor, c.surface)["detail"], c.detail);
      write_file(c.file, c.mend(written));
      EXPECT_EQ(check(c.editor, c.surface)["status"], "pass") << check(c.editor, c.surface);
    } else if (!c.fix.empty()) {
      std::vector<std::string> fix_args;
      std::istringstream words(c.fix.substr(std::string("quorvelantrix-mcp ").size()));
      for (std::string word; words >> word;) fix_args.push_back(word);
      const auto mended = run(fix_args);
      EXPECT_EQ(mended.status, 0) << mended.err;
      EXPECT_EQ(check(c.editor, c.surface)["status"], "pass") << check(c.editor, c.surface);
    }
    // Back to what setup left, for the next break.
    if (existed) {
      write_file(c.file, written);
    } else {
      fs::remove(c.file);
    }
    ASSERT_EQ(run({"update-configs", "--scope", "global", "--editors", c.editor}).status, 0);
  }
}

// How many watchers there are once the launches of a run have settled.
std::size_t yes_settled_watchers(const fs::path& home) {
  std::size_t seen = 0;
  for (int round = 0; round < 20; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen = server::testing::watchers_of_home(home).size();
  }
  return seen;
}

// Three runs in one home with the bridge switched on: the first fails (an
// editor file links out of the home folder), the next two succeed. The
// failed run writes nothing through the link, starts no watcher and enables
// no unit; the others leave exactly one watcher between them; staged copies
// of the program left by a killed run are gone.
TEST_F(SetupYes, ThreeRunsLeaveOneWatcherAndNoStagedFiles) {
  server::testing::HomeWatcherReaper reaper{home.path()};
  env["QUORVELANTRIX_WATCH"] = "1";
  const fs::path calls = work.path() / "systemctl.calls";
  // No user service manager here: every call is recorded, and starts fail.
  server::testing::write_offline_systemctl(work.path() / "bin", calls);
  const fs::path repo = checkout("shop", true);

  const fs::path bin = home.path() / ".quorvelantrix" / "bin";
  const pid_t dead = qx::testing::dead_process_id();
  const std::vector<std::string> abandoned = {
      ".quorvelantrix-mcp." + std::to_string(dead) + ".5f0c6a2e-1b7d-4e3a-9c8b-2d4e6f8a0b1c.tmp",
      ".quorvelantrix-mcp.quorvelantrix.tmp." + std::to_string(dead) + ".0"};
  for (const std::string& name : abandoned) write_file(bin / name, std::string(1 << 20, 'x'));

  const qx::testing::TempFolder elsewhere{"qx-yes-elsewhere"};
  const fs::path outside = elsewhere.path() / "mcp.json";
  write_file(outside, "{\"mcpServers\": {}}\n");
  fs::create_directories(home.path() / ".cursor");
  fs::create_symlink(outside, home.path() / ".cursor" / "mcp.json");

  // Cursor alone: an editor refused beside others leaves them to go on.
  const auto failed = yes({"--editors", "cursor"}, repo);
  EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
  // Said by the failure itself: the run stopped at the check, before the
  // editors' summaries.
  EXPECT_NE(failed.err.find("Refusing to write through the symbolic link " +
                            (home.path() / ".cursor" / "mcp.json").string() + ": its target " +
                            outside.string() + " lies outside the home folder and the checkout."),
            std::string::npos)
      << failed.err;
  EXPECT_EQ(read_file(outside), "{\"mcpServers\": {}}\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(yes_settled_watchers(home.path()), 0u);
  const std::string after_failure = fs::exists(calls) ? read_file(calls) : "";
  EXPECT_EQ(after_failure.find("enable"), std::string::npos) << after_failure;

  fs::remove(home.path() / ".cursor" / "mcp.json");
  for (int run = 0; run < 2; ++run) {
    const auto done = yes({"--editors", "claude,cursor"}, repo);
    ASSERT_EQ(done.status, 0) << done.out << done.err;
    EXPECT_EQ(yes_settled_watchers(home.path()), 1u) << "after run " << run + 2;
  }
  const std::string unit = "com.quorvelantrix.mcp.sync-bridge.service\n";
  EXPECT_NE(read_file(calls).find("--user enable " + unit + "--user start " + unit),
            std::string::npos)
      << read_file(calls);

  std::vector<std::string> staged;
  for (const auto& entry : fs::directory_iterator(bin)) {
    const std::string name = entry.path().filename().string();
    if (name != "quorvelantrix-mcp") staged.push_back(name);
  }
  EXPECT_TRUE(staged.empty()) << staged.front();
}

// A fresh account-only setup with the bridge on, each in its own home: a
// watcher that comes up (no service manager here, so setup launches it)
// is judged once its first heartbeat is there; one that never comes up
// (the fake service manager claims to run it but starts nothing) fails
// the checks, and only after the wait for it.
TEST_F(SetupYes, ChecksAfterTheStartAwaitTheWatcher) {
  struct Case {
    const char* name;
    int systemctl_status;
    bool comes_up;
  };
  const Case cases[] = {
      {"the launched watcher comes up", 1, true},
      {"the service manager starts nothing", 0, false},
  };
  const std::string failed_bridge =
      "\u2717 Cursor sync bridge: hosted sync bridge is registered but not running";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qx::testing::TempFolder fresh{"qx-yes-fresh"};
    server::testing::HomeWatcherReaper reaper{fresh.path()};
    write_file(fresh.path() / ".quorvelantrix" / "credentials.json",
               json{{"api_key", "test-key"}}.dump(), 0600);
    write_file(work.path() / "bin" / "systemctl",
               "#!/bin/sh\nexit " + std::to_string(c.systemctl_status) + "\n", 0755);
    env["HOME"] = fresh.path().string();
    env["QUORVELANTRIX_WATCH"] = "1";
    const fs::path repo = checkout(std::string("solo") + (c.comes_up ? "1" : "0"), true);

    const auto started = std::chrono::steady_clock::now();
    const auto outcome = yes({"--editors", "cursor", "--account-only"}, repo);
    const auto took = std::chrono::steady_clock::now() - started;
    // A bridge that is not running fails the checks, and so the run.
    ASSERT_EQ(outcome.status, c.comes_up ? 0 : 1) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find(c.comes_up ? "Account-only setup saved"
                                          : "Configuration needs repair before restart"),
              std::string::npos)
        << outcome.out;
    if (c.comes_up) {
      EXPECT_EQ(outcome.out.find("\u2717"), std::string::npos) << outcome.out;
      EXPECT_EQ(outcome.out.find("Required configuration checks failed"), std::string::npos)
          << outcome.out;
      EXPECT_EQ(server::testing::watchers_of_home(fresh.path()).size(), 1u);
    } else {
      EXPECT_NE(outcome.out.find(failed_bridge), std::string::npos) << outcome.out;
      EXPECT_GE(took, std::chrono::seconds(3));
      EXPECT_TRUE(server::testing::watchers_of_home(fresh.path()).empty());
    }
  }
}

// The user stops the bridge of a checkout setup linked: a project repair
// starts it again and says so, and the checks after it judge the watcher
// it started, which monitors that checkout.
TEST_F(SetupYes, AProjectRepairSaysItStartedTheBridgeItsChecksThenSee) {
  server::testing::HomeWatcherReaper reaper{home.path()};
  env["QUORVELANTRIX_WATCH"] = "1";
  // No user service manager: setup and the repair launch the watcher.
  server::testing::write_offline_systemctl(work.path() / "bin", work.path() / "systemctl.calls");
  const fs::path repo = checkout("shop", true);
  const auto setup = server::testing::run_program(
      QX_EXECUTABLE, {"setup", "--yes", "--editors", "claude,cursor", "--project-path", repo.string()},
      env, "", work.path().string());
  ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
  ASSERT_EQ(yes_settled_watchers(home.path()), 1u);
  for (const pid_t pid : server::testing::watchers_of_home(home.path())) ::kill(pid, SIGTERM);
  for (int look = 0; look < 50 && !server::testing::watchers_of_home(home.path()).empty();
       ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(server::testing::watchers_of_home(home.path()).empty());

  const auto repaired = server::testing::run_program(
      QX_EXECUTABLE, {"doctor", "--scope", "project", "--repair"}, env, "", repo.string());
  EXPECT_NE(repaired.out.find("Repair: applied\n"), std::string::npos)
      << repaired.out << repaired.err;
  EXPECT_NE(repaired.out.find("  \u2192 started background watcher: "), std::string::npos)
      << repaired.out;
  EXPECT_EQ(repaired.out.find("monitors no checkout root"), std::string::npos) << repaired.out;
  EXPECT_NE(repaired.out.find("hosted sync bridge is running and monitoring 1 checkout root(s)"),
            std::string::npos)
      << repaired.out;
  EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
  EXPECT_EQ(yes_settled_watchers(home.path()), 1u);
}

}  // namespace
}  // namespace qx::server::setup
