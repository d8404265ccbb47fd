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

class MaintenancePlans : public server::testing::SetupYesWorld {};

// Each command twice, dry run then real run: the dry run changes nothing,
// asks the service manager only whether it answers and checks nothing
// off; the real run changes the files its plan names and starts what it
// names, and nothing while the watcher setup started holds its lock (the
// plan of update-hooks, update-configs and configure names no service);
// the second real run changes nothing and checks nothing off. Uninstall
// comes last, with the watcher stopped: it takes out the unit's link for
// later logins as planned, and says that the checkout's git hooks stay.
TEST_F(MaintenancePlans, EachRealRunWritesAndStartsWhatItsDryRunPlanned) {
  server::testing::HomeWatcherReaper reaper{home.path()};
  env["QUORVELANTRIX_WATCH"] = "1";
  const fs::path calls = work.path() / "systemctl.calls";
  server::testing::write_offline_systemctl(work.path() / "bin", calls);
  const fs::path repo = checkout("shop", true);
  const auto run = [&](std::vector<std::string> args) {
    return server::testing::run_program(QX_EXECUTABLE, args, env, "", repo.string());
  };
  const auto set_up = run({"setup", "--yes", "--editors", "claude"});
  ASSERT_EQ(set_up.status, 0) << set_up.out << set_up.err;
  // The watcher setup launched, up once its heartbeat is there.
  const fs::path state = home.path() / ".quorvelantrix";
  for (int poll = 0; poll < 50 && !fs::exists(state / "watch.heartbeat.json"); ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto watchers = server::testing::home_watchers(home.path());
  ASSERT_EQ(watchers.size(), 1u);
  // Held still, it keeps its lock, and so runs as far as the commands can
  // tell, but writes nothing of its own beside theirs.
  ASSERT_EQ(::kill(watchers.front().pid, SIGSTOP), 0);

  const auto read = [&] {
    auto files = server::testing::plan_files_below(home.path());
    files.merge(server::testing::plan_files_below(repo));
    return files;
  };
  const auto called = [&] { return fs::exists(calls) ? read_file(calls) : std::string(); };
  const auto changed_since = [&](const auto& before) {
    auto changed = server::testing::changed_files(before, read());
    std::erase_if(changed, [&](const auto& item) {
      return server::testing::kept_by_a_started_step(state, item.first);
    });
    return changed;
  };
  const fs::path link = home.path() / ".config/systemd/user/default.target.wants" /
                        "com.quorvelantrix.mcp.sync-bridge.service";
  ASSERT_TRUE(fs::is_symlink(link));

  struct Case {
    std::vector<std::string> args;
    bool watcher_stopped_first = false;
  };
  const Case cases[] = {
      {{"update-hooks", "--editors", "claude"}},
      {{"update-configs", "--editors", "claude", "--scope", "all"}},
      {{"configure", "--transcripts", "off", "--editors", "claude"}},
      {{"update-rules", "--editors", "claude", "--scope", "all"}},
      {{"uninstall", "--scope", "all"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    if (c.watcher_stopped_first) server::testing::stop_watchers_of_home(home.path());
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first pair" : "second pair");
      const auto before = read();
      const std::string called_before = called();
      const std::set<pid_t> running = server::testing::running_watchers(home.path());

      std::vector<std::string> dry_args = c.args;
      dry_args.push_back("--dry-run");
      const auto dry = run(dry_args);
      ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
      EXPECT_EQ(changed_since(before), (std::map<std::string, std::string>{}));
      const std::string asked = called().substr(called_before.size());
      EXPECT_TRUE(asked.empty() || asked == "--user show --property=Version\n") << asked;
      EXPECT_EQ((dry.out + dry.err).find("\u2713"), std::string::npos) << dry.out << dry.err;
      const auto plan = server::testing::planned_entries(dry.out);

      const auto done = run(c.args);
      ASSERT_EQ(done.status, 0) << done.out << done.err;
      const std::set<std::string> started =
          server::testing::watcher_starts_since(home.path(), running);
      EXPECT_EQ(started, server::testing::planned_starts(plan)) << dry.out << dry.err;
      const auto changed = changed_since(before);
      EXPECT_EQ(changed, server::testing::planned_file_changes(plan)) << dry.out << dry.err;
      if (round == 1) {
        EXPECT_EQ(changed, (std::map<std::string, std::string>{}));
        EXPECT_EQ((done.out + done.err).find("\u2713"), std::string::npos)
            << done.out << done.err;
      }
      if (c.args.front() == "uninstall") {
        EXPECT_NE(done.out.find("Left the managed git hooks of " + repo.string() + " in place"),
                  std::string::npos)
            << done.out;
      }
    }
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(repo / ".git" / "hooks" / "post-commit"));
}

}  // namespace
}  // namespace qx::server::setup
