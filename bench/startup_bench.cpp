// Start-to-exit time of `quorvelantrix-mcp --version`: the hook handler runs
// as one process per agent event, so start-up cost is paid on every event.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <vector>

extern char** environ;

static void BM_VersionStartToExit(benchmark::State& state) {
  char arg0[] = QX_EXECUTABLE;
  char arg1[] = "--version";
  char* argv[] = {arg0, arg1, nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ) != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("non-zero exit");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&fa);
}
BENCHMARK(BM_VersionStartToExit)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("median", [](const std::vector<double>& v) {
      std::vector<double> s(v);
      std::sort(s.begin(), s.end());
      return s[s.size() / 2];
    });

BENCHMARK_MAIN();
