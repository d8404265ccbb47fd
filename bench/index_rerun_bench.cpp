// The real `index` command, as a child process, on the generated checkout
// (scan_tree.hpp, an ext4 or tmpfs folder) against the local fake's ingest
// simulator, which commits every upload at once:
// - the first full run from an empty local state, its wall time and peak
//   resident memory against 1.3 × the bytes of the page plus 40 MB, and its
//   CPU time against `sha256sum` over the files the scan reads, with as many
//   processes as the scan has threads, run right after each iteration
//   (x_sha256sum_cpu: our CPU over theirs);
// - the unchanged re-run after it, which reads no file and uploads nothing,
//   against `git status --porcelain` on the same tree, run right after each
//   iteration (x_git_status: the sum of our times over the sum of Git's).
// Peak memory and CPU time (cpu_s: user plus system, Git children included)
// are the child's own, read from wait4 in a small launcher; so are the
// references' CPU times.
// QX_INDEX_BENCH_TREE names a checkout of your own to index instead (a
// large real tree, say); it is bound to the bench project and stays so.
// QX_INDEX_BENCH_EXECUTABLES, colon-separated, runs these builds of the
// command instead of this one, one after the other, each beside its own
// references (an earlier build against this one, say).
// QX_INDEX_BENCH_FIRST_RUNS sets the repetitions of the first run (3): the
// fake keeps every body it was sent, a large tree's many times over.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_spawn.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/ingest_service.hpp"
#include "mcp-client/ingest/file_classification.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/runtime/parallel_chunks.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/walk/scan_walker.hpp"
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

int first_run_repetitions() {
  const char* text = std::getenv("QX_INDEX_BENCH_FIRST_RUNS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 3;
}

std::string log_tail(const fs::path& log) {
  std::ifstream in(log);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  return text.size() > 400 ? text.substr(text.size() - 400) : text;
}

// `argv` with exactly `env`; both output streams to `log`. The child starts
// from the small launcher: a child's peak memory counts the process it was
// spawned from, and this one holds the fake's records.
ChildRun run_measured(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const fs::path& log) {
  const fs::path result = log.string() + ".rss";
  std::vector<std::string> argv_text = {QX_PEAK_RSS_CHILD, result.string()};
  argv_text.insert(argv_text.end(), argv.begin(), argv.end());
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

// `index --path <tree>` of `executable`.
ChildRun run_index(const std::string& executable, const std::vector<std::string>& env,
                   const fs::path& log) {
  return run_measured({executable, "index", "--path", bench_tree()}, env, log);
}

std::string environment_value(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// `git status --porcelain` in the tree, through the same launcher; a failed
// run has no time.
ChildRun git_status(const fs::path& log) {
  const std::vector<std::string> env = {"HOME=" + environment_value("HOME", "/nonexistent"),
                                        "PATH=" + environment_value("PATH", "/usr/bin:/bin")};
  ChildRun run =
      run_measured({"/usr/bin/git", "-C", bench_tree(), "status", "--porcelain"}, env, log);
  if (run.exit_code != 0) run = {};
  return run;
}

// The files the scan reads, as the scan picks them: walked under the same
// rules, neither skipped nor excluded by name, and within the size cap;
// NUL-terminated absolute paths in a file, written once.
const fs::path& scanned_file_list() {
  static const fs::path list = [] {
    const fs::path out = fs::temp_directory_path() / "qx-index-bench-scanned-files";
    std::string text;
    qx::types::WalkOptions options = qx::types::checkout_scan_walk_options();
    options.keep = [](const qx::types::WalkEntry& entry) {
      return !qx::types::valid_utf8(entry.name()) ||
             !qx::client::is_skipped_entry_name(entry.name());
    };
    qx::types::WalkVisitor visitor;
    visitor.entry = [&](const qx::types::WalkEntry& entry) {
      const std::string_view name =
          qx::types::valid_utf8(entry.name()) ? entry.name() : std::string_view();
      if (entry.kind == qx::types::WalkEntryKind::File && !entry.over_cap &&
          !qx::client::is_excluded_file_name(name, false)) {
        text.append(entry.path).push_back('\0');
      }
      return qx::types::WalkStep::Continue;
    };
    (void)qx::types::walk_tree(bench_tree(), options, visitor);
    std::ofstream(out, std::ios::binary | std::ios::trunc) << text;
    return out;
  }();
  return list;
}

// sha256sum over the scanned files, as many at a time as the scan has
// threads.
ChildRun sha256sum_pass(const fs::path& log) {
  const std::vector<std::string> env = {"PATH=" + environment_value("PATH", "/usr/bin:/bin")};
  const std::string processes = std::to_string(qx::types::bounded_thread_count());
  ChildRun run = run_measured({"/usr/bin/xargs", "-0", "-a", scanned_file_list().string(), "-P",
                               processes, "-n", "256", "sha256sum"},
                              env, log);
  if (run.exit_code != 0) run = {};
  return run;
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

  // The bodies of a first run are many; none is looked at again.
  void forget_bodies() {
    ingest->clear_uploads();
    fake.clear_requests();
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
  fs::path reference_log() const { return root / "reference.log"; }
};

// The generated tree's only: another tree's ignore rules are its own.
double page_megabytes() {
  static const double mb = own_tree() ? 0
                                      : static_cast<double>(qx::bench::scan_tree_content_bytes()) /
                                            (1024.0 * 1024.0);
  return mb;
}

void BM_IndexFirstRun(benchmark::State& state, const std::string& executable) {
  const std::size_t commits_before = index_service().ingest->commits();
  double peak = 0;
  double cpu = 0;
  double sha_seconds = 0;
  double sha_cpu = 0;
  for (auto _ : state) {
    IndexHome home;
    if (!home.failure.empty()) {
      state.SkipWithError(home.failure.c_str());
      return;
    }
    const ChildRun run = run_index(executable, home.env, home.log());
    index_service().forget_bodies();
    if (run.exit_code != 0) {
      state.SkipWithError(("index failed: " + log_tail(home.log())).c_str());
      return;
    }
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.max_rss_mb);
    cpu += run.cpu_seconds;
    const ChildRun sha = sha256sum_pass(home.reference_log());
    sha_seconds += sha.seconds;
    sha_cpu += sha.cpu_seconds;
  }
  state.counters["max_rss_mb"] = peak;
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["sha_s"] = benchmark::Counter(sha_seconds, benchmark::Counter::kAvgIterations);
  state.counters["sha_cpu_s"] = benchmark::Counter(sha_cpu, benchmark::Counter::kAvgIterations);
  if (sha_cpu > 0) state.counters["x_sha256sum_cpu"] = cpu / sha_cpu;
  if (!own_tree()) {
    state.counters["page_mb"] = page_megabytes();
    state.counters["rss_target_mb"] = 1.3 * page_megabytes() + 40;
  }
  state.counters["commits"] = static_cast<double>(index_service().ingest->commits() - commits_before);
}

// Each build keeps its own local state across its re-runs.
struct RerunState {
  IndexHome home;
  ChildRun first;
};

void BM_IndexUnchangedRerun(benchmark::State& state, const std::string& executable,
                            std::shared_ptr<std::optional<RerunState>> kept) {
  if (!*kept) {
    kept->emplace();
    RerunState& made = **kept;
    if (made.home.failure.empty())
      made.first = run_index(executable, made.home.env, made.home.log());
    index_service().forget_bodies();
  }
  RerunState& rerun = **kept;
  IndexHome& home = rerun.home;
  if (!home.failure.empty() || rerun.first.exit_code != 0) {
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
  double git_cpu = 0;
  for (auto _ : state) {
    const ChildRun run = run_index(executable, home.env, home.log());
    if (run.exit_code != 0) {
      state.SkipWithError(("index failed: " + log_tail(home.log())).c_str());
      return;
    }
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.max_rss_mb);
    cpu += run.cpu_seconds;
    ours += run.seconds;
    const ChildRun status = git_status(home.reference_log());
    git += status.seconds;
    git_cpu += status.cpu_seconds;
  }
  state.counters["max_rss_mb"] = peak;
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["git_s"] = benchmark::Counter(git, benchmark::Counter::kAvgIterations);
  state.counters["git_cpu_s"] = benchmark::Counter(git_cpu, benchmark::Counter::kAvgIterations);
  if (git > 0) state.counters["x_git_status"] = ours / git;
  if (git_cpu > 0) state.counters["x_git_status_cpu"] = cpu / git_cpu;
  state.counters["commits"] = static_cast<double>(index_service().ingest->commits() - commits_before);
  state.counters["requests"] = benchmark::Counter(
      static_cast<double>(index_service().fake.request_count() - requests_before),
      benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::vector<std::string> builds =
      qx::bench::executables_to_compare("QX_INDEX_BENCH_EXECUTABLES", QX_EXECUTABLE);
  // One build keeps the names it always had; several are told apart by
  // their place in the list.
  const auto named = [&](const char* base, std::size_t i) {
    return builds.size() == 1 ? std::string(base)
                              : std::string(base) + "/build:" + std::to_string(i);
  };
  for (std::size_t i = 0; i < builds.size(); ++i) {
    if (builds.size() > 1) std::fprintf(stderr, "build:%zu is %s\n", i, builds[i].c_str());
    benchmark::RegisterBenchmark(named("BM_IndexFirstRun", i).c_str(), BM_IndexFirstRun, builds[i])
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(first_run_repetitions());
  }
  // Released before the exit, so that the homes are removed.
  std::vector<std::shared_ptr<std::optional<RerunState>>> states;
  for (std::size_t i = 0; i < builds.size(); ++i) {
    auto kept = std::make_shared<std::optional<RerunState>>();
    states.push_back(kept);
    benchmark::RegisterBenchmark(named("BM_IndexUnchangedRerun", i).c_str(), BM_IndexUnchangedRerun,
                                 builds[i], kept)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3)
        ->Repetitions(3);
  }
  benchmark::RunSpecifiedBenchmarks();
  for (auto& kept : states) kept->reset();
  benchmark::Shutdown();
  return 0;
}
