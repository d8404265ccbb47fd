// The maintenance commands after `setup --yes`, each dry run beside the
// real run after it, through the built executable in a temporary home with
// a checkout, the bridge on and its watcher running, and a `systemctl`
// that records its calls and starts nothing, as where no user service
// manager runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mcp-server/executable.hpp"
#include "mcp-server/setup/dry_run_plan.hpp"
#include "mcp-server/setup/home_watchers.hpp"
#include "mcp-server/setup/setup_yes_world.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using qx::testing::read_file;

class MaintenancePlans : public server::testing::SetupYesWorld {
 protected:
  // Setup in a home with a checkout and the bridge on. For the remote
  // transport its watcher is up and then held still: it keeps its lock,
  // and so runs as far as the commands can tell, but writes nothing of its
  // own beside theirs. The local transport starts none.
  void set_up_home(bool local) {
    env["QUORVELANTRIX_WATCH"] = "1";
    if (local) {
      env["QUORVELANTRIX_SETUP_TRANSPORT"] = "local";
      env["QUORVELANTRIX_ALLOW_LOCAL_MCP"] = "1";
    }
    server::testing::write_offline_systemctl(work.path() / "bin", calls_);
    const auto set_up = run({"setup", "--yes", "--editors", editors_});
    ASSERT_EQ(set_up.status, 0) << set_up.out << set_up.err;
    env["QUORVELANTRIX_SETUP_TRANSPORT"] = std::nullopt;
    env["QUORVELANTRIX_ALLOW_LOCAL_MCP"] = std::nullopt;
    if (local) return;
    for (int poll = 0; poll < 50 && !fs::exists(state_ / "watch.heartbeat.json"); ++poll) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto watchers = server::testing::home_watchers(home.path());
    ASSERT_EQ(watchers.size(), 1u);
    ASSERT_EQ(::kill(watchers.front().pid, SIGSTOP), 0);
  }

  server::testing::Outcome run(std::vector<std::string> args) {
    return server::testing::run_program(QX_EXECUTABLE, args, env, "", repo_.string());
  }

  // A dry run, then the real run, twice: the dry run changes nothing,
  // asks the service manager only whether it answers and checks nothing
  // off; the real run changes the files its plan names and starts what it
  // names; the second real run changes nothing and checks nothing off.
  void expect_runs_as_planned(const std::vector<std::string>& args) {
    SCOPED_TRACE(args.front());
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first pair" : "second pair");
      const auto before = read();
      const std::string called_before = called();
      const std::set<pid_t> running = server::testing::running_watchers(home.path());

      std::vector<std::string> dry_args = args;
      dry_args.push_back("--dry-run");
      const auto dry = run(dry_args);
      ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
      EXPECT_EQ(changed_since(before), (std::map<std::string, std::string>{}));
      const std::string asked = called().substr(called_before.size());
      EXPECT_TRUE(asked.empty() || asked == "--user show --property=Version\n") << asked;
      EXPECT_EQ((dry.out + dry.err).find("\u2713"), std::string::npos) << dry.out << dry.err;
      const auto plan = server::testing::planned_entries(dry.out);

      const auto done = run(args);
      ASSERT_EQ(done.status, 0) << done.out << done.err;
      const std::set<std::string> started =
          server::testing::watcher_starts_since(home.path(), running);
      EXPECT_EQ(started, server::testing::planned_starts(plan)) << dry.out << dry.err;
      const auto changed = changed_since(before);
      EXPECT_EQ(changed, server::testing::planned_file_changes(plan)) << dry.out << dry.err;
      if (round == 0) first_changes_ = changed;
      if (round == 1) {
        EXPECT_EQ(changed, (std::map<std::string, std::string>{}));
        EXPECT_EQ((done.out + done.err).find("\u2713"), std::string::npos)
            << done.out << done.err;
      }
      last_ = done;
    }
  }

  // Each maintenance command after setup, its dry run beside its real run.
  // Uninstall comes last, with the watcher stopped: it takes out the unit's
  // link for later logins as planned, and says that the checkout's git
  // hooks stay.
  void expect_each_command_as_planned() {
    set_up_home(false);
    ASSERT_TRUE(fs::is_symlink(link_));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"update-hooks", "--editors", editors_},
             {"update-configs", "--editors", editors_, "--scope", "all"},
             {"configure", "--transcripts", "off", "--editors", editors_},
             {"update-rules", "--editors", editors_, "--scope", "all"},
             {"migrate-remote", "--editors", editors_, "--scope", "all"}}) {
      expect_runs_as_planned(args);
    }
    server::testing::stop_watchers_of_home(home.path());
    expect_runs_as_planned({"uninstall", "--scope", "all"});
    EXPECT_NE(last_.out.find("Left the managed git hooks of " + repo_.string() + " in place"),
              std::string::npos)
        << last_.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
    EXPECT_TRUE(fs::exists(repo_ / ".git" / "hooks" / "post-commit"));
  }

  std::map<fs::path, server::testing::PlanFileState> read() const {
    auto files = server::testing::plan_files_below(home.path());
    files.merge(server::testing::plan_files_below(repo_));
    return files;
  }
  std::string called() const { return fs::exists(calls_) ? read_file(calls_) : std::string(); }
  std::map<std::string, std::string> changed_since(
      const std::map<fs::path, server::testing::PlanFileState>& before) const {
    auto changed = server::testing::changed_files(before, read());
    std::erase_if(changed, [&](const auto& item) {
      return server::testing::kept_by_a_started_step(state_, item.first);
    });
    return changed;
  }

  std::string editors_ = "claude";
  server::testing::HomeWatcherReaper reaper_{home.path()};
  const fs::path calls_ = work.path() / "systemctl.calls";
  const fs::path state_ = home.path() / ".quorvelantrix";
  const fs::path repo_ = checkout("shop", true);
  const fs::path link_ = home.path() / ".config/systemd/user/default.target.wants" /
                         "com.quorvelantrix.mcp.sync-bridge.service";
  // What the first real run of the last pair changed, and the second run.
  std::map<std::string, std::string> first_changes_;
  server::testing::Outcome last_;
};

TEST_F(MaintenancePlans, EachRealRunWritesAndStartsWhatItsDryRunPlanned) {
  expect_each_command_as_planned();
}

// Every editor at once: editors that share a file (VS Code's settings for
// Copilot, Cline and Roo Code) each find what the step before wrote, so a
// dry run plans each step from what the run would have left, and the plan
// names the file by what the run as a whole does to it.
TEST_F(MaintenancePlans, EveryEditorsStepsArePlannedFromWhatTheStepsBeforeLeft) {
  editors_ = "claude,cursor,windsurf,copilot,cline,roo,antigravity,kilo,opencode,codex";
  expect_each_command_as_planned();
}

// From a home set up for the local transport, migrate-remote rewrites the
// entries and registers the bridge as its plan says; uninstall with
// --git-hooks then takes out the checkout's hooks as its plan says.
TEST_F(MaintenancePlans, MigrateRemoteFromLocalAndUninstallWithGitHooksRunAsPlanned) {
  set_up_home(true);
  expect_runs_as_planned({"migrate-remote", "--editors", "claude", "--scope", "all"});
  EXPECT_EQ(first_changes_[(home.path() / ".claude.json").string()], "modify");
  server::testing::stop_watchers_of_home(home.path());
  expect_runs_as_planned({"uninstall", "--scope", "all", "--git-hooks"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
  EXPECT_FALSE(fs::exists(repo_ / ".git" / "hooks" / "post-commit"));
}

}  // namespace
}  // namespace qx::server::setup
