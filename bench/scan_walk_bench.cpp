// The checkout scan on one generated repository (scan_tree.hpp), against
// what other tools take on the same tree:
// - the walk (hidden entries walked, ".contextignore" honoured, pruned names
//   dropped, sorted, the size cap from the one stat per file) against
//   `rg --files -j1` and `git ls-files -co --exclude-standard`;
// - the first full scan with its change set (every file read, hashed, made
//   an upload entry) against rg's read pass, `rg -j1 -F -c` of a word no file
//   holds;
// - the content hash every read file goes through.
// The ratio counters (x_rg, x_git) divide the wall time per iteration by
// the median of five runs of the other tool, timed the same way once before.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "mcp-client/calls/ingest_scan.hpp"
#include "mcp-client/ingest/file_classification.hpp"
#include "mcp-client/ingest/scan_pages.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/walk/scan_walker.hpp"
#include "scan_tree.hpp"

namespace {

using qx::bench::scan_tree;

qx::types::Command rg_files() {
  qx::types::Command rg("/usr/bin/rg");
  rg.args({"--files", "-j1", scan_tree()});
  return rg;
}

qx::types::Command git_listing() {
  qx::types::Command git("git");
  git.args({"ls-files", "-co", "--exclude-standard"}).cwd(scan_tree());
  return git;
}

// No file holds the word, so rg reads every file to the end.
qx::types::Command rg_read_pass() {
  qx::types::Command rg("/usr/bin/rg");
  rg.args({"-j1", "-F", "-c", "qx-absent-bench-word", scan_tree()});
  return rg;
}

bool run_listing(const qx::types::Command& command) {
  auto out = qx::types::run_process(command);
  // rg answers 1 when nothing matched, which is the read pass's case.
  return out && (out->success() || out->status.code == 1);
}

double median_seconds(const qx::types::Command& command) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!run_listing(command)) return 0;
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

double rg_files_seconds() {
  static const double s = median_seconds(rg_files());
  return s;
}
double git_listing_seconds() {
  static const double s = median_seconds(git_listing());
  return s;
}
double rg_read_seconds() {
  static const double s = median_seconds(rg_read_pass());
  return s;
}

// Wall time per iteration over the other tool's median.
class RatioClock {
 public:
  RatioClock() : start_(std::chrono::steady_clock::now()) {}
  void report(benchmark::State& state, const char* name, double other_seconds) const {
    if (other_seconds <= 0 || state.iterations() == 0) return;
    const double own = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() /
                       static_cast<double>(state.iterations());
    state.counters[name] = own / other_seconds;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

bool keep_scan_entry(const qx::types::WalkEntry& entry) {
  return !qx::client::is_skipped_entry_name(entry.name());
}

void BM_ScanWalk(benchmark::State& state) {
  const std::string root = scan_tree();
  qx::types::WalkOptions options = qx::types::checkout_scan_walk_options();
  options.keep = &keep_scan_entry;
  const double rg = rg_files_seconds();
  const double git = git_listing_seconds();
  std::size_t files = 0;
  const RatioClock clock;
  for (auto _ : state) {
    files = 0;
    qx::types::WalkVisitor visitor;
    visitor.entry = [&](const qx::types::WalkEntry& entry) {
      if (entry.kind == qx::types::WalkEntryKind::File && !entry.over_cap) ++files;
      return qx::types::WalkStep::Continue;
    };
    auto summary = qx::types::walk_tree(root, options, visitor);
    benchmark::DoNotOptimize(summary);
  }
  state.counters["files"] = static_cast<double>(files);
  clock.report(state, "x_rg", rg);
  clock.report(state, "x_git", git);
}
BENCHMARK(BM_ScanWalk)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void time_child(benchmark::State& state, const qx::types::Command& command) {
  for (auto _ : state) {
    if (!run_listing(command)) {
      state.SkipWithError("the listing command failed");
      return;
    }
  }
}

void BM_RgFilesSingleThread(benchmark::State& state) { time_child(state, rg_files()); }
BENCHMARK(BM_RgFilesSingleThread)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_GitLsFiles(benchmark::State& state) { time_child(state, git_listing()); }
BENCHMARK(BM_GitLsFiles)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One page over the whole checkout with no manifest, as a first run scans
// it, then its change set (every entry hashed).
void BM_FirstFullScan(benchmark::State& state) {
  const std::string root = scan_tree();
  const double rg = rg_read_seconds();
  std::uint64_t bytes = 0;
  std::size_t uploads = 0;
  const RatioClock clock;
  for (auto _ : state) {
    auto page = qx::client::scan_checkout_page(root, qx::client::kScanWithoutPaging, false,
                                               "bench", nullptr, false);
    if (!page) {
      state.SkipWithError("the scan failed");
      return;
    }
    auto changes = qx::client::build_ingest_change_set(*page, {}, {}, false, true);
    bytes = page->content_bytes_read;
    uploads = changes.kept_entries.size();
    benchmark::DoNotOptimize(changes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["files"] = static_cast<double>(uploads);
  clock.report(state, "x_rg", rg);
}
BENCHMARK(BM_FirstFullScan)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RgReadPass(benchmark::State& state) { time_child(state, rg_read_pass()); }
BENCHMARK(BM_RgReadPass)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Content hashes of upload-sized files.
void BM_ContentSha256(benchmark::State& state) {
  const std::string bytes(static_cast<std::size_t>(state.range(0)), 'q');
  for (auto _ : state) benchmark::DoNotOptimize(qx::types::sha256_hex(bytes));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ContentSha256)->Arg(1600)->Arg(4096)->Arg(1 << 20)->Arg(5 << 20);

}  // namespace

BENCHMARK_MAIN();
