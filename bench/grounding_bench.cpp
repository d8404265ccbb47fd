// The pre-tool-use hook's grounding peek on a store that has met many
// folders: 1,000 entries, about 250 KB on disk as written. A peek reads and parses the
// whole file, then finds the entry by whole path components.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "mcp-session/grounding_state.hpp"
#include "mcp-types/settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qx;

constexpr int kEntries = 1000;

class StoreFixture {
 public:
  StoreFixture() {
    std::string pattern = (fs::temp_directory_path() / "qx-grounding-bench-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    std::map<std::string, std::string> vars = {{"HOME", home_.string()}};
    settings_.emplace(types::read_settings([vars](std::string_view name) {
      auto it = vars.find(std::string(name));
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    }));
    session::GroundingStateFile state;
    for (int i = 0; i < kEntries; ++i) {
      session::GroundingSummary summary;
      summary.hit_count = 5;
      summary.decision_count = 2;
      summary.stale_count = 1;
      summary.top_kinds = {"decision"};
      state.workspaces["/home/dev/src/project-" + std::to_string(i)] =
          session::GroundingEntry{5, 1, summary, "2024-05-01T10:00:00.123456+00:00"};
    }
    session::save_grounding_state(state);
    file_bytes_ = fs::file_size(*session::grounding_state_path());
  }
  ~StoreFixture() {
    settings_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  std::uintmax_t file_bytes() const { return file_bytes_; }

 private:
  fs::path home_;
  std::optional<types::SettingsOverride> settings_;
  std::uintmax_t file_bytes_ = 0;
};

void peek(benchmark::State& state, const std::string& key) {
  const StoreFixture store;
  for (auto _ : state) {
    auto found = session::peek_grounding_summary(key);
    if (!found) state.SkipWithError("no entry found");
    benchmark::DoNotOptimize(found);
  }
  state.counters["file_bytes"] = static_cast<double>(store.file_bytes());
}

void BM_GroundingPeekExact(benchmark::State& state) { peek(state, "/home/dev/src/project-500"); }
// A hook in a sub-folder: found through its deepest ancestor.
void BM_GroundingPeekSubfolder(benchmark::State& state) {
  peek(state, "/home/dev/src/project-999/src/handlers");
}

BENCHMARK(BM_GroundingPeekExact)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GroundingPeekSubfolder)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
