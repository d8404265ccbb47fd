// Local search against `rg` on one generated tree: our content search by
// `rg` against the same command run bare, the built-in content walk against
// `rg -j1 -F -i`, and the path search against `rg --files -j1`. Each search
// looks for a text no file holds, so every file is read.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mcp-tools/domains/search/local_search/local_search.hpp"
#include "mcp-tools/domains/search/local_search/ripgrep.hpp"
#include "mcp-types/process/process.hpp"

namespace {

namespace fs = std::filesystem;
using qx::tools::LocalSearchOutcome;

constexpr std::string_view kAbsent = "zq_never_written_anywhere";

// 40 folders of 60 files, 12 to 60 KiB of source-like lines each.
struct Tree {
  std::string root;
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const std::string& tree() {
  static const Tree made{[] {
    std::string pattern = (fs::temp_directory_path() / "qx-local-bench-XXXXXX").string();
    fs::path base = ::mkdtemp(pattern.data());
    std::string line = "  let value = compute_something(input, options); // a comment line\n";
    for (int d = 0; d < 40; ++d) {
      fs::path dir = base / ("pkg" + std::to_string(d)) / "src";
      fs::create_directories(dir);
      for (int f = 0; f < 60; ++f) {
        std::ofstream out(dir / ("file" + std::to_string(f) + ".rs"));
        const int lines = 180 + (f * 37 + d * 11) % 720;
        for (int i = 0; i < lines; ++i) out << line;
      }
    }
    return base.string();
  }()};
  return made.root;
}

void run_rg_bare(benchmark::State& state, std::vector<std::string> args) {
  for (auto _ : state) {
    qx::types::Command cmd("/usr/bin/rg");
    cmd.args(args);
    auto out = qx::types::run_process(cmd);
    benchmark::DoNotOptimize(out);
  }
}

// The content search as the search tool runs it: root checks, the kept
// detection, then `rg`.
void BM_RipgrepStep(benchmark::State& state) {
  const std::string root = tree();
  if (!qx::tools::detect_ripgrep_binary()) {
    state.SkipWithError("no rg installed");
    return;
  }
  for (auto _ : state) {
    LocalSearchOutcome outcome = qx::tools::search_local_files(root, kAbsent, {}, std::nullopt, 0, 50, false);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_RipgrepStep)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RipgrepSameCommandBare(benchmark::State& state) {
  run_rg_bare(state, qx::tools::ripgrep_arguments(tree(), kAbsent, std::nullopt, 0));
}
BENCHMARK(BM_RipgrepSameCommandBare)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_WalkerContent(benchmark::State& state) {
  const std::string root = tree();
  for (auto _ : state) {
    LocalSearchOutcome outcome = qx::tools::search_local_files_by_walk(root, kAbsent, {}, std::nullopt, 0, 50, false);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_WalkerContent)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RgFixedCaseless(benchmark::State& state) {
  run_rg_bare(state, {"-j1", "-F", "-i", "--max-filesize", "1M", "--", std::string(kAbsent), tree()});
}
BENCHMARK(BM_RgFixedCaseless)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PathSearch(benchmark::State& state) {
  const std::string root = tree();
  for (auto _ : state) {
    LocalSearchOutcome outcome = qx::tools::search_local_paths(root, kAbsent, {});
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_PathSearch)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RgFiles(benchmark::State& state) { run_rg_bare(state, {"--files", "-j1", tree()}); }
BENCHMARK(BM_RgFiles)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
