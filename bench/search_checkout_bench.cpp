// The search's git cache on its query path: a fresh entry answered under
// the lock, the canonicalisation of the root included.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "mcp-tools/domains/search/checkout/git_cache.hpp"

namespace {

void BM_GitCacheFreshQuery(benchmark::State& state) {
  using qx::tools::GitQueryCache;
  qx::session::GitProbeTable table;
  GitQueryCache cache(table, GitQueryCache::Clock::now,
                      [](qx::session::GitProbeJob job, qx::session::GitProbeTable& into) {
                        into.store(job.key(), {std::string("?? a.rs"),
                                               GitQueryCache::Clock::now() + std::chrono::hours(1),
                                               false});
                        return true;
                      });
  const std::string root = std::filesystem::temp_directory_path().string();
  (void)cache.query(root, qx::tools::git_status_query());
  for (auto _ : state) {
    auto out = cache.query(root, qx::tools::git_status_query());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GitCacheFreshQuery);

}  // namespace

BENCHMARK_MAIN();
