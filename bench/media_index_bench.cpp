// `media` `index` of 1,000 small files of a bound project, one call each,
// over stdio against the in-process fakes of the service and the object
// store: the checks every named file passes (its place, the bound folder's
// breadth, the upload rules) and its upload, as an agent indexing a folder
// of assets pays them. And of 20 files of 50 MiB of made-up bytes, where
// what counts is the streamed read, judged window by window for keys, and
// the upload: the wall time and the server's own CPU time. And of the
// files of a tree you name (QX_MEDIA_INDEX_BENCH_TREE: real jars, say),
// the server's CPU time a MB beside `unzip -p`'s of the same files.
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
//
// Beside the files, the texts a caller hands over to be sent, each judged
// for keys on its way up, by the process's own CPU time (builds in turns
// as above): a `skill` `import` of 5 MiB of each worst input given as
// `content` over stdio ("kty" escaped twice, and a BEGIN line never closed
// under gzip then base64, base32 and a decimal list), and a remote caller's
// `memory` `create_event` over the gateway's `/mcp` with 1 MiB of each
// worst input the tests hold (a key shape's marks repeated with no key
// behind them), set against the README's figure per MB for the key check
// alone: the whole process is to cost no more.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_spawn.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/media_upload_routes.hpp"
#include "fake-service/memory_store.hpp"
#include "fake-service/object_store.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "stdio_cases.hpp"
#include "stdio_server_child.hpp"
#include "support/key_encodings.hpp"
#include "support/key_material.hpp"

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

// The service's and the object store's fakes an upload goes through.
struct MediaFakes {
  MediaFakes() {
    fake.route("POST", "/api/v1/session/init",
               qx::testing::replies::json(nlohmann::json{{"workspace_id", kMiWorkspace}}.dump()));
  }
  qx::testing::FakeService fake;
  qx::testing::FakeObjectStore store;
  std::shared_ptr<qx::testing::MediaUploadRoutes> media =
      qx::testing::MediaUploadRoutes::install(fake, store);
};

struct MediaIndexRun {
  double wall_ms = 0;
  double cpu_ms = 0;  // the server's own
  // The same from the scheduler's count of its living threads, to the
  // nanosecond; 0 where the kernel shows none.
  double cpu_ms_fine = 0;
  // With `refusals` allowed: each file's verdict, "sent" or the refusal.
  std::vector<std::string> verdicts;
};

// One `media` `index` call a file of the tree, by one server of
// `executable` started afresh with a home of its own; a refused file stops
// the run unless `refusals` are allowed.
MediaIndexRun media_index_run(const MediaIndexTree& tree, const std::string& executable,
                              const std::string& api_url, int round, bool refusals = false) {
  const fs::path home = tree.root / "home" / std::to_string(round);
  fs::create_directories(home);
  qx::bench::StdioServer server(qx::bench::quiet_server_env(home, api_url, true), "/dev/null",
                                executable);
  qx::bench::initialize_server(server);
  const nlohmann::json bound = server.call(
      "tools/call", qx::bench::tool_call("init", {{"folder_path", tree.project.string()}}));
  if (bound.contains("error")) std::abort();
  MediaIndexRun run;
  const double cpu_before = server.cpu_ms();
  const double fine_before = server.cpu_ms_fine();
  const auto start = Clock::now();
  for (const fs::path& file : tree.files) {
    const nlohmann::json reply =
        server.call("tools/call", qx::bench::tool_call("media", {{"action", "index"},
                                                                 {"file_path", file.string()},
                                                                 {"workspace_id", kMiWorkspace}}));
    const bool refused = reply["result"].value("isError", true);
    if (refused && !refusals) {
      std::fprintf(stderr, "media index failed: %s\n", reply.dump().c_str());
      std::abort();
    }
    if (refusals) {
      const nlohmann::json& content = reply["result"]["content"];
      run.verdicts.push_back(!refused ? std::string("sent")
                             : content.is_array() && !content.empty()
                                 ? content[0].value("text", std::string("refused"))
                                 : reply.dump());
    }
  }
  run.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  run.cpu_ms = server.cpu_ms() - cpu_before;
  run.cpu_ms_fine = server.cpu_ms_fine() - fine_before;
  return run;
}

void BM_MediaIndexThousandFiles(benchmark::State& state) {
  const MediaFakes fakes;
  const qx::testing::FakeService& fake = fakes.fake;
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
  const MediaFakes fakes;
  const qx::testing::FakeService& fake = fakes.fake;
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
    const auto [wall_min, wall_max] = std::minmax_element(walls[b].begin(), walls[b].end());
    const auto [cpu_min, cpu_max] = std::minmax_element(cpus[b].begin(), cpus[b].end());
    std::printf("         rounds: wall %.1f-%.1f-%.1f ms, cpu/MB %.3f-%.3f-%.3f ms\n", *wall_min,
                wall, *wall_max, *cpu_min / mb, cpu / mb, *cpu_max / mb);
  }
}
BENCHMARK(BM_MediaIndexLargeFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

// The files of a tree of your own (QX_MEDIA_INDEX_BENCH_TREE names it),
// such as real jars, copied into the bound project and indexed one call
// each, a refusal counted as much as an upload: the server's CPU time and
// the calls' wall time a MB of the files, each build's least, median and
// most of its rounds (QX_MEDIA_INDEX_BENCH_ROUNDS of them, 5 unset),
// beside the CPU and wall time of `unzip -p` of those of them that are
// zips (by their first bytes), and whether every build gave each file the
// same verdict.
constexpr int kTreeRounds = 5;

int tree_rounds() {
  const char* rounds = std::getenv("QX_MEDIA_INDEX_BENCH_ROUNDS");
  const int n = rounds != nullptr ? std::atoi(rounds) : 0;
  return n > 0 ? n : kTreeRounds;
}

void tree_copy(const fs::path& project, std::vector<fs::path>& files) {
  const char* from = std::getenv("QX_MEDIA_INDEX_BENCH_TREE");
  if (from == nullptr || *from == '\0') return;
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (entry.is_regular_file()) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  for (std::size_t i = 0; i < found.size(); ++i) {
    const fs::path to = project / "tree" / (std::to_string(i) + "-" + found[i].filename().string());
    fs::create_directories(to.parent_path());
    fs::copy_file(found[i], to);
    files.push_back(to);
  }
}

struct Timing {
  double cpu_ms = 0;
  double wall_ms = 0;
};

// `unzip -p` of each of the tree's zips to nowhere, one process after
// another as a caller's loop runs them: each one's own CPU time from its
// wait4, its start-up with it, and no shell's beside it.
Timing unzip_run(const std::vector<fs::path>& files) {
  std::vector<std::string> zips;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    char mark[4] = {};
    in.read(mark, sizeof mark);
    if (std::string_view(mark, sizeof mark) == std::string_view("PK\3\4", 4)) {
      zips.push_back(file.string());
    }
  }
  Timing timing;
  const auto start = Clock::now();
  for (std::string& zip : zips) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string unzip = "unzip";
    std::string flag = "-p";
    char* argv[] = {unzip.data(), flag.data(), zip.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "unzip", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) std::abort();
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) std::abort();
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    timing.cpu_ms += ms(usage.ru_utime) + ms(usage.ru_stime);
  }
  timing.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return timing;
}

// The server's CPU time of a run: the scheduler's fine count where it has
// one and the clock ticks agree with it (a thread that ended between would
// make them differ by more than a tick or two), the ticks otherwise.
double run_cpu_ms(const MediaIndexRun& run, bool& coarse) {
  constexpr double kTicksSlackMs = 20;
  if (run.cpu_ms_fine > 0 && std::abs(run.cpu_ms - run.cpu_ms_fine) <= kTicksSlackMs) {
    return run.cpu_ms_fine;
  }
  coarse = true;
  return run.cpu_ms;
}

struct Spread {
  double least = 0;
  double median = 0;
  double most = 0;
};

Spread spread_of(const std::vector<double>& values, double per) {
  const auto [least, most] = std::minmax_element(values.begin(), values.end());
  return {*least / per, qx::bench::median_of(values) / per, *most / per};
}

void BM_MediaIndexTree(benchmark::State& state) {
  const MediaFakes fakes;
  const qx::testing::FakeService& fake = fakes.fake;
  const MediaIndexTree tree(tree_copy);
  if (tree.files.empty()) {
    state.SkipWithError("QX_MEDIA_INDEX_BENCH_TREE names no tree with files");
    return;
  }
  double bytes = 0;
  for (const fs::path& file : tree.files) bytes += static_cast<double>(fs::file_size(file));
  const std::vector<std::string> builds =
      qx::bench::executables_to_compare("QX_MEDIA_INDEX_BENCH_EXECUTABLES", QX_EXECUTABLE);
  const int rounds = tree_rounds();
  std::vector<std::vector<double>> cpus(builds.size());
  std::vector<std::vector<double>> walls(builds.size());
  std::vector<bool> coarse(builds.size(), false);
  std::vector<double> unzip_cpus;
  std::vector<double> unzip_walls;
  std::vector<std::vector<std::string>> verdicts(builds.size());
  int round = 0;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r, ++round) {
      for (std::size_t b = 0; b < builds.size(); ++b) {
        MediaIndexRun run = media_index_run(tree, builds[b], fake.base_url(), round, true);
        bool ticks = false;
        cpus[b].push_back(run_cpu_ms(run, ticks));
        if (ticks) coarse[b] = true;
        walls[b].push_back(run.wall_ms);
        verdicts[b] = std::move(run.verdicts);
      }
      const Timing unzip = unzip_run(tree.files);
      unzip_cpus.push_back(unzip.cpu_ms);
      unzip_walls.push_back(unzip.wall_ms);
    }
  }
  const double mb = bytes / 1e6;
  const Spread unzip_cpu = spread_of(unzip_cpus, mb);
  const Spread unzip_wall = spread_of(unzip_walls, mb);
  std::printf("%zu files, %.2f MB, %d rounds; ms a MB, least-median-most\n", tree.files.size(), mb,
              rounds);
  std::printf("unzip -p  cpu %6.2f-%6.2f-%6.2f  wall %6.2f-%6.2f-%6.2f\n", unzip_cpu.least,
              unzip_cpu.median, unzip_cpu.most, unzip_wall.least, unzip_wall.median,
              unzip_wall.most);
  state.counters["unzip cpu ms/MB"] = unzip_cpu.median;
  state.counters["unzip wall ms/MB"] = unzip_wall.median;
  for (std::size_t b = 0; b < builds.size(); ++b) {
    const std::string label = "build" + std::to_string(b);
    const Spread cpu = spread_of(cpus[b], mb);
    const Spread wall = spread_of(walls[b], mb);
    const auto sent = std::count(verdicts[b].begin(), verdicts[b].end(), "sent");
    state.counters[label + " cpu ms/MB"] = cpu.median;
    state.counters[label + " wall ms/MB"] = wall.median;
    std::printf(
        "%-8s  cpu %6.2f-%6.2f-%6.2f  wall %6.2f-%6.2f-%6.2f  median over unzip's: cpu %.3f, "
        "wall %.3f%s\n         %td sent, %s  %s\n",
        label.c_str(), cpu.least, cpu.median, cpu.most, wall.least, wall.median, wall.most,
        cpu.median / unzip_cpu.median, wall.median / unzip_wall.median,
        coarse[b] ? " (cpu by clock ticks)" : "", sent,
        verdicts[b] == verdicts[0] ? "the verdicts of build0" : "OTHER VERDICTS",
        builds[b].c_str());
    for (std::size_t f = 0; b > 0 && f < verdicts[b].size(); ++f) {
      if (verdicts[b][f] != verdicts[0][f]) {
        std::printf("  %s: %s / %s\n", tree.files[f].filename().c_str(), verdicts[0][f].c_str(),
                    verdicts[b][f].c_str());
      }
    }
  }
}
BENCHMARK(BM_MediaIndexTree)->Iterations(1)->Unit(benchmark::kMillisecond);

// The texts' benches: QX_TEXT_BENCH_EXECUTABLES lists the builds, as
// QX_MEDIA_INDEX_BENCH_EXECUTABLES does for the files'.
std::vector<std::string> text_builds() {
  return qx::bench::executables_to_compare("QX_TEXT_BENCH_EXECUTABLES", QX_EXECUTABLE);
}

// The README's figures for the key check alone, a MB of text on one core:
// "kty" escaped twice, base64 lines each ended by an escaped mark and by
// an escaped padding (the worst input known), and every other shape's
// marks repeated or a BEGIN line never closed.
double key_check_figure(std::string_view stem) {
  if (stem == "kty-nested") return 10;
  if (stem == "gutter-escaped") return 19;
  if (stem == "padding-escaped") return 29;
  return 7;
}

constexpr std::size_t kSkillTextBytes = std::size_t{5} << 20;
constexpr int kSkillRounds = 5;
constexpr int kSkillCallsPerRound = 3;

struct SkillText {
  std::string name;
  std::string bytes;
};

// About `bytes` of `encode`'s output on a BEGIN line and base64 lines never
// closed: its size told from a small sample first, as each encoding grows
// its input by its own ratio.
template <class Encode>
std::string encoded_unclosed(std::size_t bytes, Encode encode) {
  const auto unclosed = [](std::size_t size) {
    for (auto& form : qx::testing::key_mark_floods(size)) {
      if (fs::path(form.file).stem() == "unclosed") return std::move(form.bytes);
    }
    return std::string();
  };
  constexpr std::size_t kSample = std::size_t{64} << 10;
  const double ratio = static_cast<double>(encode(unclosed(kSample)).size()) / kSample;
  return encode(unclosed(static_cast<std::size_t>(static_cast<double>(bytes) / ratio)));
}

// The worst inputs known through `skill` `import`, about `bytes` each: "kty"
// escaped twice, and a BEGIN line never closed under each encoding that
// costs most, gzip then base64, base32 and a decimal list. QX_TEXT_BENCH_ONLY
// names one of them, for profiling.
std::vector<SkillText> skill_worst_texts(std::size_t bytes) {
  std::vector<SkillText> texts;
  for (auto& form : qx::testing::key_mark_floods(bytes)) {
    if (fs::path(form.file).stem() == "kty-nested") texts.push_back({"kty-nested", form.bytes});
  }
  texts.push_back({"gzip-base64-begin", encoded_unclosed(bytes, [](std::string_view b) {
                     return qx::testing::base64_lines(qx::testing::gzip_of(b), 76);
                   })});
  texts.push_back({"base32-begin", encoded_unclosed(bytes, [](std::string_view b) {
                     return qx::testing::tool_output("base32", b);
                   })});
  texts.push_back({"decimal-begin", encoded_unclosed(bytes, [](std::string_view b) {
                     return qx::testing::key_encodings_detail::decimal_list(b);
                   })});
  if (const char* only = std::getenv("QX_TEXT_BENCH_ONLY"); only != nullptr && *only != '\0') {
    std::erase_if(texts, [&](const SkillText& text) { return text.name != only; });
  }
  return texts;
}

// `skill` `import` of 5 MiB of each worst input given as `content`, a
// server of each build started afresh each round.
void BM_SkillImportContent(benchmark::State& state) {
  qx::testing::FakeService fake;
  fake.route("POST", "/api/v1/session/init",
             qx::testing::replies::json(nlohmann::json{{"workspace_id", kMiWorkspace}}.dump()));
  fake.route("POST", "/api/v1/skills/import",
             qx::testing::replies::json(R"({"imported":1,"skipped":0})"));
  const std::vector<SkillText> texts = skill_worst_texts(kSkillTextBytes);
  const MediaIndexTree tree([](const fs::path&, std::vector<fs::path>&) {});
  const std::vector<std::string> builds = text_builds();
  // [build][input] → one figure a round.
  std::vector<std::vector<std::vector<double>>> cpus(
      builds.size(), std::vector<std::vector<double>>(texts.size()));
  int round = 0;
  const auto args = [](const std::string& content) {
    return nlohmann::json{{"action", "import"},
                          {"content", content},
                          {"format", "md"},
                          {"workspace_id", kMiWorkspace}};
  };
  for (auto _ : state) {
    for (int r = 0; r < kSkillRounds; ++r, ++round) {
      for (std::size_t b = 0; b < builds.size(); ++b) {
        const fs::path home = tree.root / "home" / ("skill-" + std::to_string(round) + "-" +
                                                    std::to_string(b));
        fs::create_directories(home);
        qx::bench::StdioServer server(qx::bench::quiet_server_env(home, fake.base_url(), true),
                                      "/dev/null", builds[b]);
        qx::bench::initialize_server(server);
        // One call first: the session's init and the connection's setup are
        // no text's cost.
        (void)server.call("tools/call", qx::bench::tool_call("skill", args("warm")));
        for (std::size_t t = 0; t < texts.size(); ++t) {
          const nlohmann::json params = qx::bench::tool_call("skill", args(texts[t].bytes));
          const double before = server.cpu_ms();
          for (int c = 0; c < kSkillCallsPerRound; ++c) {
            const nlohmann::json reply = server.call("tools/call", params);
            if (reply["result"].value("isError", true)) {
              std::fprintf(stderr, "skill import of %s failed: %s\n", texts[t].name.c_str(),
                           reply.dump().substr(0, 400).c_str());
              std::abort();
            }
          }
          cpus[b][t].push_back((server.cpu_ms() - before) / kSkillCallsPerRound);
        }
      }
    }
  }
  for (std::size_t b = 0; b < builds.size(); ++b) {
    const std::string label = "build" + std::to_string(b);
    std::printf("%s  %s\n", label.c_str(), builds[b].c_str());
    for (std::size_t t = 0; t < texts.size(); ++t) {
      const double mb = static_cast<double>(texts[t].bytes.size()) / 1e6;
      const auto [low, high] = std::minmax_element(cpus[b][t].begin(), cpus[b][t].end());
      const double cpu = qx::bench::median_of(cpus[b][t]);
      state.counters[label + " " + texts[t].name + " ms/MB"] = cpu / mb;
      std::printf("  skill import %-18s %5.2f MB: %6.1f ms cpu, %5.1f–%5.1f–%5.1f ms/MB\n",
                  texts[t].name.c_str(), mb, cpu, *low / mb, cpu / mb, *high / mb);
    }
  }
}
BENCHMARK(BM_SkillImportContent)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr const char* kRemoteKey = "qx-bench-remote-key";
constexpr std::size_t kEventTextBytes = std::size_t{1} << 20;
constexpr int kEventRounds = 5;
constexpr int kEventCallsPerRound = 10;

// The built gateway of one build on 127.0.0.1, with a home of its own,
// until destroyed; its calls come from a caller behind a proxy, a remote
// caller to it, with the caller's own key.
class TextGateway {
 public:
  TextGateway(const std::string& executable, const fs::path& home, const std::string& api_url)
      : port_(qx::server::http::wire::free_loopback_port()) {
    fs::create_directories(home);
    const char* path = std::getenv("PATH");
    pid_ = qx::bench::spawn_child(
        {executable, "http", "--host", "127.0.0.1", "--port", std::to_string(port_)},
        {"HOME=" + home.string(), std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
         "QUORVELANTRIX_API_URL=" + api_url, "QUORVELANTRIX_API_KEY=qx-bench-operator-key",
         "QUORVELANTRIX_TRANSCRIPTS_ENABLED=0", "QUORVELANTRIX_GROUNDING_ENABLED=0",
         "QUORVELANTRIX_KEEP_WARM=0", "QUORVELANTRIX_DISABLE_SELF_UPDATE=1"});
    using namespace std::chrono_literals;
    for (const auto end = Clock::now() + 60s; pid_ > 0 && Clock::now() < end;) {
      qx::server::http::wire::RawConnection c(port_);
      if (c.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") &&
          c.read_response(false, 2000ms)) {
        answered_ = true;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  ~TextGateway() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TextGateway(const TextGateway&) = delete;
  TextGateway& operator=(const TextGateway&) = delete;

  bool answered() const { return answered_; }
  double cpu_ms() const { return qx::bench::process_cpu_ms(pid_); }
  // The status and start of the last reply, for a failure's line.
  const std::string& last_reply() const { return last_reply_; }

  // One JSON-RPC request on `/mcp`: its result, or null.
  nlohmann::json call(const std::string& method, const nlohmann::json& params) {
    using namespace std::chrono_literals;
    const std::string body =
        nlohmann::json{{"jsonrpc", "2.0"}, {"id", ++next_id_}, {"method", method}, {"params", params}}
            .dump();
    std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Accept: application/json, text/event-stream\r\n"
                       "X-Forwarded-For: 192.0.2.2\r\nx-api-key: " +
                       std::string(kRemoteKey) + "\r\n";
    if (!session_.empty()) head += "mcp-session-id: " + session_ + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    qx::server::http::wire::RawConnection c(port_);
    if (!c.send(head + body)) return nullptr;
    const auto reply = c.read_response(false, 120000ms);
    last_reply_ = reply ? std::to_string(reply->status) + " " + reply->body.substr(0, 300)
                        : "no reply";
    if (!reply || reply->status != 200) return nullptr;
    if (auto id = reply->header("mcp-session-id")) session_ = *id;
    std::string_view text = reply->body;
    // A reply as an event stream carries the message on its data line.
    if (const std::size_t data = text.find("data: "); data != std::string_view::npos) {
      text.remove_prefix(data + 6);
      text = text.substr(0, text.find('\n'));
    }
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("result")) return nullptr;
    return message["result"];
  }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
  bool answered_ = false;
  std::string session_;
  std::int64_t next_id_ = 0;
  std::string last_reply_;
};

// A remote caller's `memory` `create_event` over `/mcp` with 1 MiB of each
// worst input as its content (the marks' floods, and the encoded BEGIN
// lines `skill` `import` is timed on): the gateway's CPU time a call, each
// build's median of its rounds, beside the README's figure for the check
// alone.
void BM_RemoteCreateEvent(benchmark::State& state) {
  qx::testing::FakeService fake;
  qx::testing::install_tool_domain_routes(fake);
  const auto memory = qx::testing::MemoryStore::install(fake);
  std::vector<SkillText> floods;
  for (auto& form : qx::testing::key_mark_floods(kEventTextBytes)) {
    floods.push_back({fs::path(form.file).stem().string(), std::move(form.bytes)});
  }
  for (SkillText& text : skill_worst_texts(kEventTextBytes)) {
    if (text.name != "kty-nested") floods.push_back(std::move(text));
  }
  // For profiling one input: QX_TEXT_BENCH_ONLY names its file's stem.
  if (const char* only = std::getenv("QX_TEXT_BENCH_ONLY"); only != nullptr && *only != '\0') {
    std::erase_if(floods, [&](const SkillText& text) { return text.name != only; });
  }
  const MediaIndexTree tree([](const fs::path&, std::vector<fs::path>&) {});
  const std::vector<std::string> builds = text_builds();
  // [build][input] → one figure a round.
  std::vector<std::vector<std::vector<double>>> cpus(
      builds.size(), std::vector<std::vector<double>>(floods.size()));
  int round = 0;
  for (auto _ : state) {
    for (int r = 0; r < kEventRounds; ++r, ++round) {
      for (std::size_t b = 0; b < builds.size(); ++b) {
        TextGateway gateway(builds[b],
                            tree.root / "home" /
                                ("gateway-" + std::to_string(round) + "-" + std::to_string(b)),
                            fake.base_url());
        if (!gateway.answered()) {
          state.SkipWithError("a gateway did not answer");
          return;
        }
        const nlohmann::json started =
            gateway.call("initialize", {{"protocolVersion", "2025-06-18"},
                                        {"capabilities", nlohmann::json::object()},
                                        {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});
        if (started.is_null()) {
          state.SkipWithError("the gateway's initialize failed");
          return;
        }
        const auto event = [&](const std::string& text) {
          return qx::bench::tool_call("memory", {{"action", "create_event"},
                                                 {"title", "What the tool printed"},
                                                 {"content", text},
                                                 {"event_type", "note"},
                                                 {"workspace_id", kMiWorkspace}});
        };
        // The caller's key accepted and the connection made before the
        // measured calls.
        (void)gateway.call("tools/call", event("warm"));
        for (std::size_t f = 0; f < floods.size(); ++f) {
          const nlohmann::json params = event(floods[f].bytes);
          const double before = gateway.cpu_ms();
          for (int c = 0; c < kEventCallsPerRound; ++c) {
            const nlohmann::json result = gateway.call("tools/call", params);
            if (result.is_null() || result.value("isError", true)) {
              std::fprintf(stderr, "create_event of %s by %s failed: %s\n", floods[f].name.c_str(),
                           builds[b].c_str(), gateway.last_reply().c_str());
              state.SkipWithError("a create_event failed");
              return;
            }
          }
          cpus[b][f].push_back((gateway.cpu_ms() - before) / kEventCallsPerRound);
        }
      }
    }
  }
  const double mb = static_cast<double>(kEventTextBytes) / 1e6;
  for (std::size_t b = 0; b < builds.size(); ++b) {
    const std::string label = "build" + std::to_string(b);
    int over = 0;
    double worst = 0;
    std::printf("%s  %s\n", label.c_str(), builds[b].c_str());
    for (std::size_t f = 0; f < floods.size(); ++f) {
      const std::string& stem = floods[f].name;
      const double per_mb = qx::bench::median_of(cpus[b][f]) / mb;
      const auto [low, high] = std::minmax_element(cpus[b][f].begin(), cpus[b][f].end());
      const double figure = key_check_figure(stem);
      if (per_mb > figure) ++over;
      worst = std::max(worst, per_mb / figure);
      std::printf("  %-20s %5.1f–%5.1f–%5.1f ms cpu/MB (README %3.0f) %s\n", stem.c_str(),
                  *low / mb, per_mb, *high / mb, figure, per_mb > figure ? "OVER" : "ok");
    }
    state.counters[label + " over README"] = over;
    state.counters[label + " worst / README"] = worst;
  }
}
BENCHMARK(BM_RemoteCreateEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
