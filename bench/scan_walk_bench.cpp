// The checkout scan's walk against `rg --files -j1` and `git ls-files -co
// --exclude-standard` on one generated repository, and the content hash
// that every read file goes through. The walk is the scan's own: hidden
// entries walked, ".contextignore" honoured, pruned names dropped, sorted,
// the size cap applied from the one stat per file.
//
// QX_SCAN_BENCH_FILES sets the file count (default 102,400; about 1.6 KB
// each).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mcp-client/file_classification.hpp"
#include "mcp-types/digest.hpp"
#include "mcp-types/process.hpp"
#include "mcp-types/scan_walker.hpp"

namespace {

namespace fs = std::filesystem;

struct ScanTree {
  std::string root;
  ~ScanTree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

int tree_file_count() {
  const char* text = std::getenv("QX_SCAN_BENCH_FILES");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 102'400;
}

// Folders of 256 files two levels deep, an ignored build folder and a
// pruned dependency folder beside them, in a Git repository.
const std::string& scan_tree() {
  static const ScanTree made{[] {
    std::string pattern = (fs::temp_directory_path() / "qx-scan-bench-XXXXXX").string();
    const fs::path base = ::mkdtemp(pattern.data());
    std::ofstream(base / ".gitignore") << "*.log\n/out/\n";
    const std::string line = "fn compute(input: &str) -> usize { input.len() } // padding\n";
    const int files = tree_file_count();
    for (int i = 0; i < files; ++i) {
      const fs::path dir = base / ("pkg" + std::to_string(i / 4096)) /
                           ("mod" + std::to_string((i / 256) % 16));
      if (i % 256 == 0) fs::create_directories(dir);
      std::ofstream out(dir / ("file" + std::to_string(i % 256) + (i % 50 == 0 ? ".log" : ".rs")));
      for (int l = 0; l < 12 + i % 30; ++l) out << line;
    }
    for (const char* skipped : {"out/a.rs", "node_modules/dep/index.js"}) {
      fs::create_directories((base / skipped).parent_path());
      std::ofstream(base / skipped) << line;
    }
    qx::types::Command init("git");
    init.args({"init", "-q", base.string()});
    (void)qx::types::run_process(init);
    return base.string();
  }()};
  return made.root;
}

bool keep_scan_entry(const qx::types::WalkEntry& entry) {
  return !qx::client::is_skipped_entry_name(entry.name());
}

void BM_ScanWalk(benchmark::State& state) {
  const std::string root = scan_tree();
  qx::types::WalkOptions options = qx::types::checkout_scan_walk_options();
  options.keep = &keep_scan_entry;
  std::size_t files = 0;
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
}
BENCHMARK(BM_ScanWalk)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void run_listing(benchmark::State& state, qx::types::Command command) {
  for (auto _ : state) {
    auto out = qx::types::run_process(command);
    if (!out) {
      state.SkipWithError("the listing command failed");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
}

void BM_RgFilesSingleThread(benchmark::State& state) {
  qx::types::Command rg("/usr/bin/rg");
  rg.args({"--files", "-j1", scan_tree()});
  run_listing(state, std::move(rg));
}
BENCHMARK(BM_RgFilesSingleThread)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_GitLsFiles(benchmark::State& state) {
  qx::types::Command git("git");
  git.args({"ls-files", "-co", "--exclude-standard"}).cwd(scan_tree());
  run_listing(state, std::move(git));
}
BENCHMARK(BM_GitLsFiles)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Content hashes of upload-sized files.
void BM_ContentSha256(benchmark::State& state) {
  const std::string bytes(static_cast<std::size_t>(state.range(0)), 'q');
  for (auto _ : state) benchmark::DoNotOptimize(qx::types::sha256_hex(bytes));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ContentSha256)->Arg(4096)->Arg(1 << 20)->Arg(5 << 20);

}  // namespace

BENCHMARK_MAIN();
