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

void media_setup(FsBench&) {}

void media_cases(FsBench&, FsCases&, FsBounds&) {}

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
