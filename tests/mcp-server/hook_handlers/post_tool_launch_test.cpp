// The local follow-up work after a binding: which children start for which
// call and transport mode, what each one gets (arguments, working folder,
// null streams, a session of its own, the key only for the index child),
// and when an init asks for a fresh index.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "mcp-server/hook_handlers/background_launch.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/captured_log.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::CapturedLog;
using qx::testing::EnvironmentChange;
using qx::testing::ScopedSettings;
using qx::testing::TempDir;

// Both ids must be valid UUIDs, since the constructor dereferences the parse results. The key is a
// distinctive text that the tests look for in child records and log lines.
constexpr const char* kLaunchWorkspace = "11111111-1111-4111-8111-111111111111";
constexpr const char* kLaunchProject = "33333333-3333-4333-8333-333333333333";
constexpr const char* kLaunchKey = "qx-secret-key-0042";

// Writes what it was started with beside itself, in "record-<first arg>".
constexpr const char* kRecorder = R"sh(#!/bin/sh
stdin=$(readlink /proc/$$/fd/0)
stdout=$(readlink /proc/$$/fd/1)
stderr=$(readlink /proc/$$/fd/2)
session=$(cut -d' ' -f6 /proc/$$/stat)
out="$(dirname "$0")/record-$1"
{
  printf 'args:'
  for a in "$@"; do printf ' [%s]' "$a"; done
  printf '\ncwd: %s\nstreams: %s %s %s\nleader: %s\n' "$(pwd -P)" "$stdin" "$stdout" "$stderr" \
    "$([ "$session" = "$$" ] && echo yes || echo no)"
  # The test run switches self-update off for every process it starts.
  env | grep '^QUORVELANTRIX_' | grep -v '^QUORVELANTRIX_DISABLE_SELF_UPDATE=' | sort
} > "$out.tmp"
mv "$out.tmp" "$out"
)sh";

// A recording shell script takes the place of the program that would be started, so tests read
// from files what a detached child was given.
class BackgroundLaunch : public ::testing::Test {
 protected:
  BackgroundLaunch() {
    fs::create_directories(home);
    fs::create_directories(folder);
    // A repository marker keeps the broad-root check from warning.
    fs::create_directories(folder / ".git");
    TempDir::write(recorder, kRecorder);
    // The script is started directly by its path, so it needs the execute permission.
    fs::permissions(recorder, fs::perms::owner_all);
    // Both values must reach the index child, which the exact record in the remote test shows.
    use_settings({{"QUORVELANTRIX_API_KEY", kLaunchKey},
                  {"QUORVELANTRIX_API_URL", "http://127.0.0.1:9"}});
    binding.folder = folder.string();
    binding.workspace_id = *types::Uuid::parse(kLaunchWorkspace);
    binding.project_id = *types::Uuid::parse(kLaunchProject);
  }

  // Takes the map by value because it adds HOME. An empty map therefore leaves a configuration
  // with a home folder but neither key nor address. The old scope is ended before the new one
  // starts, so the two do not overlap.
  void use_settings(std::map<std::string, std::string> vars) {
    vars["HOME"] = home.string();
    settings.reset();
    settings.emplace(std::move(vars));
  }
  // Written as given, so tests can include blanks, capitals and line ends.
  void set_transport(const std::string& text) {
    TempDir::write(home / ".quorvelantrix" / "setup-transport-mode", text);
  }
  void indexed_hours_ago(int hours) {
    // The extra minute puts the time clearly on one side of the limit, however long the test takes
    // to get there. For 168 hours the age is 604800 + 60 seconds, just over a week; for 167 hours
    // it is 601260, still inside it.
    const types::Timestamp at{types::Timestamp::now().seconds - hours * 3600 - 60, 0};
    // Entries are keyed by the text of the folder path, so this has to be the same spelling the
    // tests pass in.
    const json registry = {
        {"projects",
         {{folder.string(), {{"project_id", kLaunchProject}, {"indexed_at", at.to_rfc3339()}}}}}};
    TempDir::write(home / ".quorvelantrix" / "indexed-projects.json", registry.dump());
  }

  // The bound folder is also passed as the call's working folder, and the recorder replaces the
  // program to start.
  HookFlow launch(std::string_view tool, std::string_view action, const json& input = json::object()) {
    return launch_after_binding(binding, tool, action, input, folder.string(),
                                LaunchParts{recorder.string()});
  }

  // Matches the recorder's naming: its first argument is the subcommand, such as "index" or
  // "git-hooks".
  fs::path record_of(const std::string& child) const { return dir.path() / ("record-" + child); }

  // The child's record, once it wrote one; empty when none came in time.
  std::string wait_for(const std::string& child) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Existence is enough to start reading: the recorder writes to a ".tmp" file and renames it,
    // so a half-written record does not appear under this name.
    while (!fs::exists(record_of(child))) {
      if (std::chrono::steady_clock::now() > end) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return TempDir::read(record_of(child));
  }

  // Whether a child was started: a recorder run of our own, waited for,
  // comes after any child the call started.
  bool started(const std::string& child) {
    // Its first argument is "marker", so its record lands in a file of its own and cannot be
    // mistaken for that of a child under test.
    types::Command marker(recorder.string());
    marker.arg("marker");
    auto ran = types::run_process(marker);
    EXPECT_TRUE(ran && ran->success());
    return fs::exists(record_of(child));
  }

  // Stays ahead of the paths below, whose initialisers use it; members are built in the order they
  // are declared.
  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path folder = dir.path() / "work" / "app";
  fs::path recorder = dir.path() / "recorder.sh";
  // Optional so that a test can replace the settings halfway through, as the keyless case does.
  std::optional<ScopedSettings> settings;
  session::ToolCallBinding binding;
  // The key is in this process's environment too: no child may inherit it.
  EnvironmentChange inherited{"QUORVELANTRIX_API_KEY", kLaunchKey};
};

// In "local" mode an init starts the git-hooks child and nothing more, and the flow goes on to the
// rest of the hook.
TEST_F(BackgroundLaunch, InitInstallsGitHooksWithoutTheKey) {
  set_transport("local\n");
  EXPECT_EQ(launch("init", ""), HookFlow::Continue);
  const std::string record = wait_for("git-hooks");
  // The whole record is compared, and it ends after the "leader" line. Any QUORVELANTRIX_ variable
  // the recorder prints would follow there, so neither the key nor the address reached this child.
  // Its working folder is that of the parent, not the bound folder.
  EXPECT_EQ(record,
            "args: [git-hooks] [--path] [" + folder.string() + "]\n"
            "cwd: " + fs::current_path().string() + "\n"
            "streams: /dev/null /dev/null /dev/null\n"
            "leader: yes\n");
  EXPECT_FALSE(started("index")) << "not the remote transport";
}

TEST_F(BackgroundLaunch, RemoteTransportIndexChildGetsTheScope) {
  // The blank, the capital and the line end check that the mode is trimmed and compared without
  // regard to case.
  set_transport(" Remote\n");
  EXPECT_EQ(launch("init", "", json{{"auto_index", true}}), HookFlow::Finished);
  // The recorder sorts the variables, so they are listed here in alphabetical order. Unlike the
  // git-hooks child, this one runs inside the bound folder and gets the ids through its
  // environment, not its arguments.
  EXPECT_EQ(wait_for("index"),
            "args: [index] [--path] [" + folder.string() + "] [--background]\n"
            "cwd: " + folder.string() + "\n"
            "streams: /dev/null /dev/null /dev/null\n"
            "leader: yes\n"
            "QUORVELANTRIX_API_KEY=" + kLaunchKey + "\n"
            "QUORVELANTRIX_API_URL=http://127.0.0.1:9\n"
            "QUORVELANTRIX_PROJECT_ID=" + kLaunchProject + "\n"
            "QUORVELANTRIX_WORKSPACE_ID=" + kLaunchWorkspace + "\n");
  EXPECT_EQ(wait_for("git-hooks").find(kLaunchKey), std::string::npos);
}

TEST_F(BackgroundLaunch, WhichCallsStartWhat) {
  struct Case {
    const char* label;
    const char* transport;  // empty: no file
    const char* tool;
    const char* action;
    HookFlow flow;
    bool git_hooks;
    bool index;
  };
  // Project calls finish the flow whether or not a child starts, and they do not install git
  // hooks. An init does install them and finishes only when an index is due as well. The mode must
  // be the word "remote" as a whole, so "remote mode" starts no index. No registry is written
  // here, which is why the init of a fresh folder counts as unindexed.
  const Case cases[] = {
      {"remote ingest_local", "remote", "project", "ingest_local", HookFlow::Finished, false, true},
      {"local project index", "local", "project", "index", HookFlow::Finished, false, false},
      {"no mode file, project index", "", "project", "index", HookFlow::Finished, false, false},
      {"remote, init of a fresh folder", "REMOTE", "init", "", HookFlow::Finished, true, true},
      {"remote word inside other text", "remote mode", "init", "", HookFlow::Continue, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A record left by the case before would look like a child of this one, so both go first.
    // Removing a file that is not there is no error.
    fs::remove(record_of("git-hooks"));
    fs::remove(record_of("index"));
    // Lets an empty `transport` mean a missing mode file and not the mode of the previous case.
    fs::remove(home / ".quorvelantrix" / "setup-transport-mode");
    if (*c.transport != '\0') set_transport(c.transport);
    EXPECT_EQ(launch(c.tool, c.action), c.flow);
    // Those that should start have written their records before the check.
    if (c.git_hooks) (void)wait_for("git-hooks");
    // Waiting first for the children that are expected leaves `started` to deal with those that
    // should be absent.
    if (c.index) (void)wait_for("index");
    EXPECT_EQ(started("git-hooks"), c.git_hooks);
    EXPECT_EQ(started("index"), c.index);
  }
}

TEST_F(BackgroundLaunch, IndexAfterInitWhenAskedUnindexedOrAWeekOld) {
  EXPECT_TRUE(should_index_after_init(json::object(), folder.string())) << "no registry";
  // Gives the folder a fresh entry, so the next three checks turn on `auto_index` alone.
  indexed_hours_ago(1);
  EXPECT_FALSE(should_index_after_init(json::object(), folder.string()));
  // A request in the input beats a fresh index, but it has to be the boolean true; the string
  // "true" on the next line is ignored.
  EXPECT_TRUE(should_index_after_init(json{{"auto_index", true}}, folder.string()));
  EXPECT_FALSE(should_index_after_init(json{{"auto_index", "true"}}, folder.string()));
  // One hour below the limit the index still counts as fresh; the next step is the first age that
  // does not.
  indexed_hours_ago(167);
  EXPECT_FALSE(should_index_after_init(json::object(), folder.string()));
  indexed_hours_ago(168);
  EXPECT_TRUE(should_index_after_init(json::object(), folder.string()));
  // A folder that does not exist is refused even when an index was asked for outright.
  EXPECT_FALSE(should_index_after_init(json{{"auto_index", true}}, (folder / "gone").string()));

  // The same rule seen through the launch: with a fresh index, a remote init starts the git-hooks
  // child alone and the flow continues.
  set_transport("remote");
  indexed_hours_ago(167);
  EXPECT_EQ(launch("init", ""), HookFlow::Continue);
  EXPECT_FALSE(wait_for("git-hooks").empty());
  EXPECT_FALSE(started("index"));
}

TEST_F(BackgroundLaunch, RefusedRootAndKeylessConfiguration) {
  set_transport("remote");
  {
    // The block ends this capture before the second one begins, so each log holds the lines of its
    // own launch.
    const CapturedLog log;
    // The home folder is too broad to index. The refusal is logged and no child starts, yet the
    // flow finishes as it does for other project calls.
    binding.folder = home.string();
    EXPECT_EQ(launch("project", "index"), HookFlow::Finished);
    EXPECT_FALSE(started("index"));
    // Checked with ASSERT because the next line reads the first element.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("skipping local background index: Refusing to ingest '"))
        << log.lines()[0];
  }
  binding.folder = folder.string();
  // Drops the key from the settings while `inherited` keeps it in the process environment, so a
  // child started with the plain parent environment would show it.
  use_settings({});
  const CapturedLog log;
  EXPECT_EQ(launch("project", "ingest_local"), HookFlow::Finished);
  const std::string record = wait_for("index");
  EXPECT_EQ(record.find("QUORVELANTRIX_API_KEY"), std::string::npos) << record;
  // Also proves that a record was read at all. `wait_for` returns an empty string on a timeout,
  // and the check for the absent key would pass on that.
  EXPECT_NE(record.find("QUORVELANTRIX_PROJECT_ID=" + std::string(kLaunchProject)), std::string::npos);
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kLaunchKey), std::string::npos);
}

TEST_F(BackgroundLaunch, ThisProgramAndAFailedStart) {
  const auto self = current_executable_text();
  ASSERT_TRUE(self);
  // Compares the files themselves and not the path texts, which may be spelled differently.
  EXPECT_TRUE(fs::equivalent(*self, "/proc/self/exe"));

  const CapturedLog log;
  set_transport("remote");
  // The program to start does not exist, so both launches fail. That must not change the flow,
  // which still finishes as for a remote init that asks for an index.
  EXPECT_EQ(launch_after_binding(binding, "init", "", json{{"auto_index", true}}, folder.string(),
                                 LaunchParts{(dir.path() / "missing").string()}),
            HookFlow::Finished);
  const auto lines = log.lines();
  // One line for each child, the git hooks first. The first failure does not keep the index from
  // being tried.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("failed to start local git-hooks install for " +
                                   folder.string() + ": "))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("failed to start local background index bridge for " +
                                   folder.string() + ": "))
      << lines[1];
}

}  // namespace
}  // namespace qx::server::hooks
