// The real `index` command, as a child process, on the generated checkout
// (scan_tree.hpp, an ext4 or tmpfs folder) against the local fake's ingest
// simulator, which commits every upload at once:
// - the first full run from an empty local state, its wall time and peak
//   resident memory against 1.3 × the bytes of the page plus 40 MB;
// - the unchanged re-run after it, which reads no file and uploads nothing,
//   against `git status --porcelain` on the same tree, run right after each
//   iteration (x_git_status: the sum of our times over the sum of Git's).
// Peak memory and CPU time (cpu_s: user plus system, Git children included)
// are the child's own, read from wait4 in a small launcher.
// QX_INDEX_BENCH_TREE names a checkout of your own to index instead (a
// large real tree, say); it is bound to the bench project and stays so.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/ingest_service.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-types/process.hpp"
#include "mcp-types/settings.hpp"
#include "mcp-types/uuid.hpp"
#include "child_spawn.hpp"
#include "scan_tree.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using qx::testing::FakeService;
using qx::testing::IngestService;
namespace replies = qx::testing::replies;

constexpr const char* kIxWorkspace = "6c1d8b1f-3a54-4d2e-8b62-1e7f2a3b4c52";
constexpr const char* kIxProject = "9f5e3d72-8ba1-4c4a-9d23-6a7f8e9b0c13";

struct ChildRun {
  double seconds = 0;
  double max_rss_mb = 0;
  double cpu_seconds = 0;
  int exit_code = -1;
};

const std::string& bench_tree() {
  static const std::string tree = [] {
    const char* own = std::getenv("QX_INDEX_BENCH_TREE");
    return own != nullptr && *own != '\0' ? std::string(own) : qx::bench::scan_tree();
  }();
  return tree;
}

bool own_tree() { return bench_tree() != qx::bench::scan_tree(); }

std::string log_tail(const fs::path& log) {
  std::ifstream in(log);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  return text.size() > 400 ? text.substr(text.size() - 400) : text;
}

// `index --path <tree>` with exactly `env`; both output streams to `log`.
// The child starts from the small launcher: a child's peak memory counts
// the process it was spawned from, and this one holds the fake's records.
ChildRun run_index(const std::vector<std::string>& env, const fs::path& log) {
  const fs::path result = log.string() + ".rss";
  std::vector<std::string> argv_text = {QX_PEAK_RSS_CHILD, result.string(), QX_EXECUTABLE,
                                        "index",           "--path",        bench_tree()};
  std::error_code ec;
  fs::remove(log, ec);
  ChildRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = qx::bench::spawn_child(argv_text, env, log.string());
  if (pid < 0) return run;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(result);
  long peak_kb = 0;
  if (!(in >> run.exit_code >> peak_kb >> run.cpu_seconds)) run.exit_code = -1;
  run.max_rss_mb = static_cast<double>(peak_kb) / 1024.0;
  return run;
}

// Wall seconds of `git status --porcelain` in the tree, or 0 when it failed.
double git_status_seconds() {
  qx::types::Command git("git");
  git.args({"status", "--porcelain"})
      .cwd(bench_tree())
      .stdout_mode(qx::types::OutputMode::Null)
      .stderr_mode(qx::types::OutputMode::Null);
  const auto start = std::chrono::steady_clock::now();
  auto out = qx::types::run_process(git);
  if (!out || !out->success()) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string environment_value(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// The fake with the ingest simulator, the project and its workspace.
struct IndexService {
  FakeService fake;
  std::shared_ptr<IngestService> ingest = IngestService::install(fake);

  IndexService() {
    ingest->set_project_workspace(kIxWorkspace);
    fake.route("GET", std::string("/api/v1/workspaces/") + kIxWorkspace,
               replies::json(Json{{"id", kIxWorkspace},
                                  {"name", "Bench"},
                                  {"created_at", "2026-01-02T03:04:05Z"},
                                  {"updated_at", "2026-01-03T00:00:00Z"}}
                                 .dump()));
  }
};

IndexService& index_service() {
  static IndexService service;
  return service;
}

// A fresh HOME (so an empty local index state) with the generated checkout
// bound to the bench project.
struct IndexHome {
  fs::path root;
  fs::path home;
  std::vector<std::string> env;
  std::string failure;

  IndexHome() {
    std::string pattern = (fs::temp_directory_path() / "qx-index-bench-XXXXXX").string();
    root = fs::canonical(fs::path(::mkdtemp(pattern.data())));
    home = root / "home";
    fs::create_directories(home);
    env = {"HOME=" + home.string(), "PATH=" + environment_value("PATH", "/usr/bin:/bin"),
           "QUORVELANTRIX_API_URL=" + index_service().fake.base_url(),
           "QUORVELANTRIX_API_KEY=bench-key", "QUORVELANTRIX_DISABLE_SELF_UPDATE=1"};
    const std::string tree = bench_tree();
    qx::types::SettingsOverride settings(
        qx::types::read_settings([this](std::string_view name) -> std::optional<std::string> {
          if (name == "HOME") return home.string();
          return std::nullopt;
        }));
    auto bound = qx::session::auto_init_folder(tree, *qx::types::Uuid::parse(kIxWorkspace),
                                               "Bench", *qx::types::Uuid::parse(kIxProject),
                                               std::string("tree"));
    if (!bound) failure = "could not bind the generated checkout";
    // The binding files stay out of every listing the other benches compare.
    const fs::path exclude = fs::path(tree) / ".git" / "info" / "exclude";
    std::ifstream in(exclude);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str().find(".quorvelantrix/\n") == std::string::npos) {
      std::ofstream(exclude, std::ios::app) << ".quorvelantrix/\n";
    }
  }
  ~IndexHome() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path log() const { return root / "index.log"; }
};

// The generated tree's only: another tree's ignore rules are its own.
double page_megabytes() {
  static const double mb = own_tree() ? 0
                                      : static_cast<double>(qx::bench::scan_tree_content_bytes()) /
                                            (1024.0 * 1024.0);
  return mb;
}

void BM_IndexFirstRun(benchmark::State& state) {
  const std::size_t commits_before = index_service().ingest->commits();
  double peak = 0;
  double cpu = 0;
  for (auto _ : state) {
    IndexHome home;
    if (!home.failure.empty()) {
      state.SkipWithError(home.failure.c_str());
      return;
    }
    const ChildRun run = run_index(home.env, home.log());
    if (run.exit_code != 0) {
      state.SkipWithError(("index failed: " + log_tail(home.log())).c_str());
      return;
    }
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.max_rss_mb);
    cpu += run.cpu_seconds;
  }
  state.counters["max_rss_mb"] = peak;
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  if (!own_tree()) {
    state.counters["page_mb"] = page_megabytes();
    state.counters["rss_target_mb"] = 1.3 * page_megabytes() + 40;
  }
  state.counters["commits"] = static_cast<double>(index_service().ingest->commits() - commits_before);
}
BENCHMARK(BM_IndexFirstRun)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);

void BM_IndexUnchangedRerun(benchmark::State& state) {
  static IndexHome home;
  static const ChildRun first = run_index(home.env, home.log());
  if (!home.failure.empty() || first.exit_code != 0) {
    state.SkipWithError(home.failure.empty() ? ("first index failed: " + log_tail(home.log())).c_str()
                                             : home.failure.c_str());
    return;
  }
  const std::size_t commits_before = index_service().ingest->commits();
  const std::size_t requests_before = index_service().fake.request_count();
  double peak = 0;
  double cpu = 0;
  double ours = 0;
  double git = 0;
  for (auto _ : state) {
    const ChildRun run = run_index(home.env, home.log());
    if (run.exit_code != 0) {
      state.SkipWithError(("index failed: " + log_tail(home.log())).c_str());
      return;
    }
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.max_rss_mb);
    cpu += run.cpu_seconds;
    ours += run.seconds;
    git += git_status_seconds();
  }
  state.counters["max_rss_mb"] = peak;
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  if (git > 0) state.counters["x_git_status"] = ours / git;
  state.counters["commits"] = static_cast<double>(index_service().ingest->commits() - commits_before);
  state.counters["requests"] = benchmark::Counter(
      static_cast<double>(index_service().fake.request_count() - requests_before),
      benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_IndexUnchangedRerun)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
