// The `feed`, `instruct`, `skill` and `media` tools over stdio against the
// in-process fake, which answers every route at once from replies made
// beforehand. One server takes every case in turn, round after round, so
// the floors (`help` and a 30 KB `memory` `list_tasks`) are measured beside
// the cases they bound; a case's figure is the median of its local share,
// the round trip less the fake's time serving it (see stdio_cases.hpp).
//
// Each tool family has a block below: its routes and settings, its cases
// and its bounds.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "stdio_cases.hpp"
#include "stdio_server_child.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using qx::bench::StdioBound;
using qx::bench::StdioCase;
using qx::bench::tool_call;
using qx::testing::FakeService;
using qx::testing::RecordedRequest;
using qx::testing::Reply;
namespace replies = qx::testing::replies;

constexpr const char* kFsWorkspace = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b41";
constexpr const char* kFsProject = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b42";
constexpr int kFsRounds = 41;

struct FsBench {
  FsBench() {
    std::string pattern = (fs::temp_directory_path() / "qx-feed-skill-bench-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    // The first call's automatic init binds the session, as the service's
    // answer does; a refused init would be tried again before every call.
    fake.route("POST", "/api/v1/session/init",
               replies::json(Json{{"workspace_id", kFsWorkspace}, {"project_id", kFsProject}}.dump()));
    fake.route("GET", "/api/v1/tasks", replies::json(qx::bench::list_tasks_floor_listing()));
  }
  ~FsBench() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  FsBench(const FsBench&) = delete;
  FsBench& operator=(const FsBench&) = delete;

  std::vector<std::string> env() const {
    std::vector<std::string> out = qx::bench::quiet_server_env(home, fake.base_url(), true);
    out.insert(out.end(), extra_env.begin(), extra_env.end());
    return out;
  }

  fs::path home;
  FakeService fake;
  // Settings a family's block adds to the server's environment.
  std::vector<std::string> extra_env;
};

using FsCases = std::vector<StdioCase>;
using FsBounds = std::vector<StdioBound>;

// ======================================================================
// feed
// ======================================================================

void feed_setup(FsBench&) {}

void feed_cases(FsBench&, FsCases&, FsBounds&) {}

// ======================================================================
// instruct
// ======================================================================

void instruct_setup(FsBench&) {}

void instruct_cases(FsBench&, FsCases&, FsBounds&) {}

// ======================================================================
// skill
// ======================================================================

void skill_setup(FsBench&) {}

void skill_cases(FsBench&, FsCases&, FsBounds&) {}

// ======================================================================
// skill run
// ======================================================================

void skill_run_setup(FsBench&) {}

void skill_run_cases(FsBench&, FsCases&, FsBounds&) {}

// ======================================================================
// media
// ======================================================================

constexpr const char* kFsMediaAsset = "6d6d6d6d-0000-4000-8000-000000000001";

// An asset of the listing; the first three carry no address of their own,
// so each costs a download-address lookup, as a fresh upload does.
Json media_bench_record(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "6d6d6d6d-0000-4000-8000-%012d", n);
  Json record = {{"content_id", id},
                 {"filename", "asset-" + std::to_string(n) + ".png"},
                 {"content_type", "image"},
                 {"status", "indexed"},
                 {"score", 0.9 - n * 0.01},
                 {"project_id", kFsProject},
                 {"tags", Json::array({"ui", "screenshot", "release"})},
                 {"title", "Screenshot of the settings page, variant " + std::to_string(n)},
                 {"match_text", "settings page with the dark theme toggle and account menu"}};
  if (n > 3) record["thumbnail_url"] = "https://media.example.test/thumb/" + std::string(id);
  return record;
}

void media_setup(FsBench& bench) {
  Json items = Json::array();
  for (int n = 1; n <= 8; ++n) items.push_back(media_bench_record(n));
  bench.fake.route("GET", "/api/v1/workspaces/:ws/content",
                   replies::json(Json{{"items", items}, {"total", 8}}.dump()));
  Json asset = media_bench_record(1);
  asset["content_id"] = kFsMediaAsset;
  asset["status"] = "processing";
  asset["metadata"] = {{"video_text_extraction", {{"provider", "ocr"}, {"status", "running"}}}};
  bench.fake.route("GET", "/api/v1/workspaces/:ws/content/:c", replies::json(asset.dump()));
  bench.fake.route("GET", "/api/v1/workspaces/:ws/content/:c/download-url",
                   replies::json(R"({"download_url":"https://media.example.test/dl/x","expires_in_seconds":900})"));
}

void media_cases(FsBench&, FsCases& cases, FsBounds& bounds) {
  cases.push_back({"media_status", [](int) {
                     return tool_call("media", {{"action", "status"}, {"content_id", kFsMediaAsset}});
                   }});
  cases.push_back({"media_clip_refusal",
                   [](int) {
                     return tool_call("media", {{"action", "get_clip"}, {"content_id", kFsMediaAsset}});
                   },
                   true});
  cases.push_back({"media_list_8", [](int n) {
                     return tool_call("media", {{"action", "list"}, {"limit", 8 + n}});
                   }});
  bounds.push_back({"media_status", "help", 3.0});
  bounds.push_back({"media_clip_refusal", "help", 3.0});
  bounds.push_back({"media_list_8", "list_tasks", 1.0});
}

// ======================================================================

void BM_FeedSkillCases(benchmark::State& state) {
  FsBench bench;
  feed_setup(bench);
  instruct_setup(bench);
  skill_setup(bench);
  skill_run_setup(bench);
  media_setup(bench);
  qx::bench::StdioServer server(bench.env());
  qx::bench::initialize_server(server);

  FsCases cases = {
      {"help", [](int) { return tool_call("help", {{"action", "tools"}, {"category", "project"}}); }},
      {"list_tasks",
       [](int n) {
         return tool_call("memory",
                          {{"action", "list_tasks"}, {"workspace_id", kFsWorkspace}, {"limit", 200 + n}});
       }},
  };
  FsBounds bounds;
  feed_cases(bench, cases, bounds);
  instruct_cases(bench, cases, bounds);
  skill_cases(bench, cases, bounds);
  skill_run_cases(bench, cases, bounds);
  media_cases(bench, cases, bounds);

  for (auto _ : state) {
    qx::bench::StdioFigures figures;
    if (!qx::bench::run_stdio_cases(state, server, bench.fake, cases, kFsRounds, figures)) return;
    qx::bench::report_stdio_bounds(state, figures, bounds);
  }
}
BENCHMARK(BM_FeedSkillCases)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
