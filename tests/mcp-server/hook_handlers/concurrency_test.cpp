// Many hook processes of one user at once, as parallel agents run them, a
// quarter of them killed mid-flight: the shared state files must always
// parse, every hook that finished keeps its entry, and no lock outlives the
// process that held it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "mcp-server/executable.hpp"
#include "mcp-server/hook_handlers/active_subagents.hpp"
#include "mcp-server/hook_handlers/post_tool_use_failure.hpp"
#include "mcp-server/hook_handlers/prompt_state.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-types/process/process.hpp"
#include "support/settings_scope.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sixty-four real hook processes are spawned against one home folder, in four waves of sixteen,
// and the state they leave behind is checked from this process. A Child record carries one hook
// through the test: the setup loop fills its kind, folder and payload, spawn_hook supplies the
// pid, and the reaping loop stores the status. The state files and locks are examined after the
// last wave has been reaped, so no spawned hook is still writing then. The order of the
// enumerators matters, because the setup loop casts i % 3 to a Kind.
enum class Kind { SessionStart, SubagentStart, Failure };

struct Child {
  Kind kind;
  fs::path folder;
  std::string event;
  fs::path payload;
  pid_t pid = -1;
  // Records that SIGKILL was sent, not that it was the cause of death: a hook that ended before
  // the signal keeps its own exit status. The checks therefore go by status and use this flag just
  // to demand 0 from the hooks left alone.
  bool killed = false;
  // The exit code once reaped. -1 covers both "not reaped yet" and "ended by a signal", so 0 alone
  // means that the hook finished.
  int status = -1;
};

// Runs the executable's hook subcommand with the payload file as standard input and returns the
// pid, or -1 when the spawn fails. posix_spawn returns its error code instead of setting errno,
// which is why rc is compared with 0.
pid_t spawn_hook(const std::string& name, const fs::path& payload,
                 const std::vector<std::string>& environment) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child opens the payload as descriptor 0 and reads it to the end of the file, so no pipe
  // has to be fed from here. With 1 and 2 on /dev/null, unread output cannot block it either.
  posix_spawn_file_actions_addopen(&fa, 0, payload.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {QX_EXECUTABLE, "hook", name};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawn wants pointers to mutable characters, so the strings are copied. The pointers are
  // gathered after the vector is complete, because growing it could move the strings they point
  // into.
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, QX_EXECUTABLE, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// The file parses as a JSON object, or is absent.
void expect_parses(const fs::path& file) {
  if (!fs::exists(file)) return;
  // With exceptions turned off, a half-written file parses to a discarded value. That is not an
  // object, so the expectation below fails with the file's name instead of a throw ending the
  // test.
  const json doc = json::parse(qx::testing::TempDir::read(file), nullptr, false);
  EXPECT_TRUE(doc.is_object()) << file;
}

TEST(HookConcurrency, SixtyFourHooksAQuarterKilledLoseNothingFinished) {
  qx::testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);

  // This command is not run. It serves to turn the clean_env entries, where one without a value
  // removes its variable, into the environment list handed to spawn_hook.
  types::Command base("unused");
  for (const auto& [name, value] : testing::clean_env()) {
    if (value) {
      base.env(name, *value);
    } else {
      base.env_remove(name);
    }
  }
  base.env("HOME", home.string());
  const std::vector<std::string> environment = base.environment();

  std::vector<Child> children;
  for (int i = 0; i < 64; ++i) {
    Child c;
    // Over 64 children this gives 22 session starts, 21 subagent starts and 21 failures.
    c.kind = static_cast<Kind>(i % 3);
    c.folder = dir.path() / ("w" + std::to_string(i));
    fs::create_directories(c.folder);
    json payload = {{"session_id", "s" + std::to_string(i)}, {"cwd", c.folder.string()}};
    std::string name;
    switch (c.kind) {
      case Kind::SessionStart:
        name = "session-start";
        payload["hook_event_name"] = "SessionStart";
        payload["source"] = "startup";
        break;
      case Kind::SubagentStart:
        name = "subagent-start";
        payload["hook_event_name"] = "SubagentStart";
        payload["agent_type"] = "Explore";
        break;
      case Kind::Failure:
        name = "post-tool-use-failure";
        payload["hook_event_name"] = "PostToolUseFailure";
        payload["tool_name"] = "Bash";
        // The failure hooks share one tool and one error text, so they raise the same counter and
        // a lost update shows as a count that is too small.
        payload["error"] = "command failed: exit code 2";
        break;
    }
    const fs::path file = dir.path() / ("payload" + std::to_string(i) + ".json");
    qx::testing::TempDir::write(file, payload.dump());
    c.event = name;
    c.payload = file;
    children.push_back(c);
  }


  // Waves of sixteen at once: enough writers to fight over every state file
  // and its lock, and what a small test machine holds under the sanitizers
  // (sixty-four at once took 10 to 15 GB). A quarter of each wave is killed
  // at a random moment of its run, so some die inside a write.
  constexpr std::size_t kWave = 16;
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> delay_us(0, 100'000);
  for (std::size_t first = 0; first < children.size(); first += kWave) {
    const std::size_t end = std::min(children.size(), first + kWave);
    for (std::size_t i = first; i < end; ++i) {
      children[i].pid = spawn_hook(children[i].event, children[i].payload, environment);
      ASSERT_GT(children[i].pid, 0);
    }
    // In the first wave this picks children 3, 7, 11 and 15. The sleeps add up, so the first is
    // killed within about 0.1 s and the last may run for about 0.4 s. Steps of four over a cycle
    // of three kinds spread the kills across the kinds.
    for (std::size_t i = first + 3; i < end; i += 4) {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      ::kill(children[i].pid, SIGKILL);
      children[i].killed = true;
    }
    // Reaping starts after the wave's kills, so a pid cannot have been reused when its signal is
    // sent. An interrupted wait is retried.
    for (std::size_t i = first; i < end; ++i) {
      int status = 0;
      while (::waitpid(children[i].pid, &status, 0) < 0 && errno == EINTR) {
      }
      children[i].status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  std::size_t finished_failures = 0;
  std::size_t failures = 0;
  for (const Child& c : children) {
    if (!c.killed) {
      EXPECT_EQ(c.status, 0) << c.folder;
    }
    if (c.kind == Kind::Failure) {
      ++failures;
      if (c.status == 0) ++finished_failures;
    }
  }

  const fs::path state = home / ".quorvelantrix";
  for (const char* file : {"prompt-state.json", "active-subagents.json", "hook-failure-counts.json"}) {
    expect_parses(state / file);
  }
  // No lock is left taken.
  for (const auto& entry : fs::directory_iterator(state)) {
    if (entry.path().extension() != ".lock") continue;
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << entry.path();
    // flock belongs to an open file description, so a non-blocking request on a fresh descriptor
    // fails while another holder exists. Closing the descriptor gives up the lock taken by this
    // probe.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << entry.path() << " is still held";
    ::close(fd);
  }

  const qx::testing::ScopedSettings settings({{"HOME", home.string()}});
  const hooks::PromptStateFile prompts = hooks::load_prompt_state();
  const hooks::StateFile subagents = hooks::load_active_subagents();
  for (const Child& c : children) {
    // A hook that was killed may rightly have left no entry. One that finished before its signal
    // has status 0 and is still checked.
    if (c.status != 0) continue;
    if (c.kind == Kind::SessionStart) {
      const auto entry = prompts.workspaces.find(c.folder.string());
      ASSERT_NE(entry, prompts.workspaces.end()) << c.folder;
      EXPECT_TRUE(entry->second.require_init) << c.folder;
    } else if (c.kind == Kind::SubagentStart) {
      EXPECT_TRUE(subagents.agents.contains(c.folder.string())) << c.folder;
    }
  }
  const auto counters = hooks::parse_failure_counters(
      qx::testing::TempDir::read(state / "hook-failure-counts.json"));
  ASSERT_TRUE(counters);
  const std::string fingerprint =
      hooks::classify_tool_failure("Bash", "command failed: exit code 2");
  ASSERT_TRUE(counters->counts.contains(fingerprint));
  // A killed hook may have counted its failure before it died, so the total has bounds instead of
  // one exact value: at least the finished failure hooks, at most the 21 started.
  EXPECT_GE(counters->counts.at(fingerprint), finished_failures);
  EXPECT_LE(counters->counts.at(fingerprint), failures);
}

}  // namespace
}  // namespace qx::server
