// `media` `index` of 1,000 small files of a bound project, one call each,
// over stdio against the in-process fakes of the service and the object
// store: the checks every named file passes (its place, the bound folder's
// breadth, the upload rules) and its upload, as an agent indexing a folder
// of assets pays them. And of 20 files of 50 MiB of made-up bytes, where
// what counts is the streamed read, judged window by window for keys, and
// the upload: the wall time and the server's own CPU time.
//
// Builds are timed in turns, round after round, so they see the same
// machine: QX_MEDIA_INDEX_BENCH_EXECUTABLES lists them (colon-separated;
// this build's alone when unset). Each round times the 1,000 calls of a
// server started afresh; each build's figure is the median of its five
// rounds' totals, and the counters give each build's median over the
// first's.
//
//   QX_MEDIA_INDEX_BENCH_EXECUTABLES=/base/quorvelantrix-mcp:/new/quorvelantrix-mcp
//   media_index_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "child_spawn.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/media_upload_routes.hpp"
#include "fake-service/object_store.hpp"
#include "stdio_cases.hpp"
#include "stdio_server_child.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kMiWorkspace = "7d2e9c20-4b65-4e3f-9c73-2f8a3b4c5d63";
constexpr int kMiFiles = 1000;
constexpr int kMiRounds = 5;

// A bound project in a temporary folder of its own, with a home for each
// server started on it; `lay_out` writes its files and names them.
struct MediaIndexTree {
  template <class LayOut>
  explicit MediaIndexTree(LayOut lay_out) {
    std::string pattern = (fs::temp_directory_path() / "qx-media-index-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    project = root / "project";
    fs::create_directories(root / "home");
    fs::create_directories(project / ".git");
    lay_out(project, files);
  }
  ~MediaIndexTree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
  fs::path project;
  std::vector<fs::path> files;
};

void thousand_notes(const fs::path& project, std::vector<fs::path>& files) {
  for (int i = 0; i < kMiFiles; ++i) {
    const fs::path file = project / "assets" / ("dir" + std::to_string(i / 100)) /
                          ("note-" + std::to_string(i) + ".md");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "# Note " << i << "\n" << std::string(900, 'n') << "\n";
    files.push_back(file);
  }
}

struct MediaIndexRun {
  double wall_ms = 0;
  double cpu_ms = 0;  // the server's own
};

// One `media` `index` call a file of the tree, by one server of
// `executable` started afresh with a home of its own.
MediaIndexRun media_index_run(const MediaIndexTree& tree, const std::string& executable,
                              const std::string& api_url, int round) {
  const fs::path home = tree.root / "home" / std::to_string(round);
  fs::create_directories(home);
  qx::bench::StdioServer server(qx::bench::quiet_server_env(home, api_url, true), "/dev/null",
                                executable);
  qx::bench::initialize_server(server);
  const nlohmann::json bound = server.call(
      "tools/call", qx::bench::tool_call("init", {{"folder_path", tree.project.string()}}));
  if (bound.contains("error")) std::abort();
  const double cpu_before = server.cpu_ms();
  const auto start = Clock::now();
  for (const fs::path& file : tree.files) {
    const nlohmann::json reply =
        server.call("tools/call", qx::bench::tool_call("media", {{"action", "index"},
                                                                 {"file_path", file.string()},
                                                                 {"workspace_id", kMiWorkspace}}));
    if (reply["result"].value("isError", true)) {
      std::fprintf(stderr, "media index failed: %s\n", reply.dump().c_str());
      std::abort();
    }
  }
  MediaIndexRun run;
  run.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  run.cpu_ms = server.cpu_ms() - cpu_before;
  return run;
}

void BM_MediaIndexThousandFiles(benchmark::State& state) {
  qx::testing::FakeService fake;
  qx::testing::FakeObjectStore store;
  const auto media = qx::testing::MediaUploadRoutes::install(fake, store);
  fake.route("POST", "/api/v1/session/init",
             qx::testing::replies::json(nlohmann::json{{"workspace_id", kMiWorkspace}}.dump()));
  const MediaIndexTree tree(thousand_notes);
  const std::vector<std::string> builds =
      qx::bench::executables_to_compare("QX_MEDIA_INDEX_BENCH_EXECUTABLES", QX_EXECUTABLE);
  std::vector<std::vector<double>> runs(builds.size());
  int round = 0;
  for (auto _ : state) {
    for (int r = 0; r < kMiRounds; ++r, ++round) {
      for (std::size_t b = 0; b < builds.size(); ++b) {
        runs[b].push_back(media_index_run(tree, builds[b], fake.base_url(), round).wall_ms);
      }
    }
  }
  std::vector<double> medians;
  for (auto& values : runs) medians.push_back(qx::bench::median_of(values));
  state.counters["files"] = kMiFiles;
  for (std::size_t b = 0; b < builds.size(); ++b) {
    const std::string label = "build" + std::to_string(b);
    state.counters[label + " ms"] = medians[b];
    if (b > 0) state.counters[label + " / build0"] = medians[b] / medians[0];
    std::printf("%-8s %10.1f ms  %s\n", label.c_str(), medians[b], builds[b].c_str());
  }
}
BENCHMARK(BM_MediaIndexThousandFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr int kLargeFiles = 20;
constexpr std::size_t kLargeBytes = std::size_t{50} << 20;
constexpr int kLargeRounds = 3;

void large_clips(const fs::path& project, std::vector<fs::path>& files) {
  std::string bytes(kLargeBytes, '\0');
  std::uint32_t seed = 5;
  for (int i = 0; i < kLargeFiles; ++i) {
    for (char& c : bytes) {
      seed = seed * 1664525u + 1013904223u;
      c = static_cast<char>(seed >> 24);
    }
    const fs::path file = project / "media" / ("clip-" + std::to_string(i) + ".bin");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    files.push_back(file);
  }
}

void BM_MediaIndexLargeFiles(benchmark::State& state) {
  qx::testing::FakeService fake;
  qx::testing::FakeObjectStore store;
  const auto media = qx::testing::MediaUploadRoutes::install(fake, store);
  fake.route("POST", "/api/v1/session/init",
             qx::testing::replies::json(nlohmann::json{{"workspace_id", kMiWorkspace}}.dump()));
  const MediaIndexTree tree(large_clips);
  const std::vector<std::string> builds =
      qx::bench::executables_to_compare("QX_MEDIA_INDEX_BENCH_EXECUTABLES", QX_EXECUTABLE);
  std::vector<std::vector<double>> walls(builds.size());
  std::vector<std::vector<double>> cpus(builds.size());
  int round = 0;
  for (auto _ : state) {
    for (int r = 0; r < kLargeRounds; ++r, ++round) {
      for (std::size_t b = 0; b < builds.size(); ++b) {
        const MediaIndexRun run = media_index_run(tree, builds[b], fake.base_url(), round);
        walls[b].push_back(run.wall_ms);
        cpus[b].push_back(run.cpu_ms);
      }
    }
  }
  const double mb = static_cast<double>(kLargeFiles) * static_cast<double>(kLargeBytes) / 1048576.0;
  for (std::size_t b = 0; b < builds.size(); ++b) {
    const std::string label = "build" + std::to_string(b);
    const double wall = qx::bench::median_of(walls[b]);
    const double cpu = qx::bench::median_of(cpus[b]);
    state.counters[label + " ms"] = wall;
    state.counters[label + " cpu ms"] = cpu;
    if (b > 0) {
      state.counters[label + " / build0"] = wall / qx::bench::median_of(walls[0]);
      state.counters[label + " cpu / build0"] = cpu / qx::bench::median_of(cpus[0]);
    }
    std::printf("%-8s %10.1f ms wall %8.1f ms cpu %6.3f ms cpu/MB  %s\n", label.c_str(), wall, cpu,
                cpu / mb, builds[b].c_str());
  }
}
BENCHMARK(BM_MediaIndexLargeFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
