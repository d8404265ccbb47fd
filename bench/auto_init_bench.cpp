// Finding a folder's binding from local files, six levels below a bound
// checkout with a remote, against one `git rev-parse --git-common-dir`
// spawned in the same folder: the local lookup runs on every tool call and
// must cost far less than asking Git.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mcp-session/auto_init.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/settings/settings.hpp"

// POSIX leaves this declaration to the program. It stands outside the unnamed namespace because
// inside it the name would be a different variable with internal linkage, not the C library's.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs the words through the shell in cwd with output discarded: {"git", "init", "-q"} in /tmp/r
// becomes cd '/tmp/r' && 'git' 'init' '-q' >/dev/null 2>&1. The quotes keep spaces together, so no
// argument may hold a single quote. The result is the wait status from std::system, not a plain
// exit code.
int run(const std::vector<std::string>& args, const fs::path& cwd) {
  std::string command = "cd '" + cwd.string() + "' &&";
  for (const auto& a : args) command += " '" + a + "'";
  command += " >/dev/null 2>&1";
  return std::system(command.c_str());
}

struct BoundCheckout {
  fs::path home;
  fs::path repo;
  fs::path deep;
  qx::types::Uuid workspace = qx::types::Uuid::new_v4();
  qx::types::Uuid project = qx::types::Uuid::new_v4();
  std::optional<qx::types::SettingsOverride> settings;

  BoundCheckout() {
    std::string pattern = (fs::temp_directory_path() / "qx-autoinit-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string, and it creates the folder
    // under a name not yet taken.
    home = fs::path(::mkdtemp(pattern.data()));
    repo = home / "repo";
    fs::create_directories(repo);
    run({"git", "init", "-q"}, repo);
    run({"git", "remote", "add", "origin", "https://example.com/team/app.git"}, repo);
    deep = repo / "a" / "b" / "c" / "d" / "e" / "f";
    fs::create_directories(deep);
    // HOME is answered with the temporary folder and other names as unset, in place of the user's
    // own environment. This has to come before the binding call below.
    settings.emplace(qx::types::read_settings([this](std::string_view name) -> std::optional<std::string> {
      if (name == "HOME") return home.string();
      return std::nullopt;
    }));
    auto bound = qx::session::auto_init_folder(repo.string(), workspace, "Team", project, "App");
    if (!bound) std::abort();
  }
  ~BoundCheckout() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

BoundCheckout& checkout() {
  // Callers fetch the checkout before their loops, so the set-up is not timed. They share this one
  // instance, which is removed from disk at normal exit.
  static BoundCheckout instance;
  return instance;
}

// Sorts a copy and takes the element at size / 2: with the five repetitions used here that is
// index 2, the third smallest. An even count would give the upper of the two middle values. The
// list must not be empty.
double median(const std::vector<double>& v) {
  std::vector<double> s(v);
  std::sort(s.begin(), s.end());
  return s[s.size() / 2];
}

void BM_AutoInitCheckoutSixLevelsDown(benchmark::State& state) {
  const std::string folder = checkout().deep.string();
  for (auto _ : state) {
    auto binding = qx::session::auto_init_checkout(folder);
    // A binding without a project also counts as failure, since the set-up bound one; this keeps a
    // quick miss from passing as a fast lookup.
    if (!binding || !binding->project_id) {
      state.SkipWithError("no binding found");
      break;
    }
    benchmark::DoNotOptimize(binding);
  }
}
BENCHMARK(BM_AutoInitCheckoutSixLevelsDown)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("median", median);

// Binding a checkout again to what it is already bound to: the project
// tool does this on every local index start, and finding both files
// unchanged must cost about what the lookup that found the binding costs.
void BM_AutoInitFolderAlreadyBound(benchmark::State& state) {
  BoundCheckout& bound = checkout();
  const std::string folder = bound.repo.string();
  for (auto _ : state) {
    // The ids and names repeat those of the constructor's call; with others this would no longer
    // be the unchanged case.
    auto fingerprint =
        qx::session::auto_init_folder(folder, bound.workspace, "Team", bound.project, "App");
    if (!fingerprint) {
      state.SkipWithError("binding failed");
      break;
    }
    benchmark::DoNotOptimize(fingerprint);
  }
}
BENCHMARK(BM_AutoInitFolderAlreadyBound)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("median", median);

void BM_GitRevParseCommonDirSpawn(benchmark::State& state) {
  const std::string folder = checkout().deep.string();
  char arg0[] = "git";
  char arg1[] = "-C";
  std::string dir = folder;
  char arg3[] = "rev-parse";
  char arg4[] = "--git-common-dir";
  char* argv[] = {arg0, arg1, dir.data(), arg3, arg4, nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", 0, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "git", &fa, nullptr, argv, environ) != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    int status = 0;
    // Waiting inside the loop puts git's whole run between the start and end of a pass, and reaps
    // the child so that no zombies pile up.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("git failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&fa);
}
BENCHMARK(BM_GitRevParseCommonDirSpawn)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("median", median);

}  // namespace

BENCHMARK_MAIN();
