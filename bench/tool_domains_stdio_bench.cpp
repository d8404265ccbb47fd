// The `vcs`, `integration` and `reminder` tools over stdio against the
// in-process fake, which answers every route at once from replies made
// beforehand. One server takes every case in turn, round after round, so
// the floors (`ping`, `help` and a 30 KB `memory` `list_tasks`) are measured
// beside the cases they bound; a case's figure is the median of its local
// share, the round trip less the fake's time serving it (see stdio_cases.hpp).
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
#include "fake-service/vcs_routes.hpp"
#include "stdio_cases.hpp"
#include "stdio_server_child.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using qx::bench::StdioBound;
using qx::bench::StdioCase;
using qx::bench::tool_call;
using qx::testing::FakeService;
using qx::testing::Reply;
namespace replies = qx::testing::replies;

constexpr const char* kTdWorkspace = "7c1d8b1f-3054-4d2e-8b62-1e7f2f3b4c51";
constexpr const char* kTdProject = "7c1d8b1f-3054-4d2e-8b62-1e7f2f3b4c52";
constexpr int kTdRounds = 41;

// One family block's setup and cases take the same bench.
struct TdBench : qx::bench::StdioCaseBench {
  TdBench() : StdioCaseBench("qx-tool-domains-bench", kTdWorkspace, kTdProject) {}
};

using TdCases = std::vector<StdioCase>;
using TdBounds = std::vector<StdioBound>;

// ======================================================================
// vcs
// ======================================================================

// A pull request's changed files: about 30 KB of JSON, the size of the
// list_tasks floor, answered by the fake's version-control routes.
std::string vcs_pull_files_reply() {
  Json files = Json::array();
  for (int i = 0; i < 115; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "src/parser/module_%03d/lexer_tables.cpp", i);
    files.push_back({{"filename", name},
                     {"status", i % 3 == 0 ? "added" : "modified"},
                     {"additions", 10 + i},
                     {"deletions", i % 7},
                     {"changes", 10 + i + i % 7},
                     {"patch", "@@ -1,4 +1,6 @@ " + std::string(120, 'p')}});
  }
  return files.dump();
}

// The routes' state lives on in their handlers; the handle is not kept.
void vcs_setup(TdBench& bench) {
  qx::testing::VcsRoutes::install(bench.fake)->answer_with(vcs_pull_files_reply());
}

void vcs_cases(TdBench&, TdCases& cases, TdBounds& bounds) {
  cases.push_back({"vcs get_pull_diff", [](int n) {
                     return tool_call("vcs", {{"action", "get_pull_diff"},
                                              {"workspace_id", kTdWorkspace},
                                              {"repo_ref", "acme/parser"},
                                              {"number", 100 + n}});
                   }});
  bounds.push_back({"vcs get_pull_diff", "list_tasks", 1.0});
}

// ======================================================================
// integration
// ======================================================================

// The status of one provider and of all: a new provider text each round
// misses the five-minute entry, so that case pays for a request every time;
// the connected list reads the entry that the status of all filled.
void integration_setup(TdBench& bench) {
  bench.fake.route("GET", "/api/v1/integrations/workspaces/:ws/:provider/status",
                   replies::json(R"({"provider":"p","status":"connected"})"));
  bench.fake.route("GET", "/api/v1/integrations/workspaces/:ws/integrations/status",
                   replies::json(R"([{"provider":"slack","status":"connected"},)"
                                 R"({"provider":"linear","status":"syncing"},)"
                                 R"({"provider":"notion","status":"error"}])"));
}

void integration_cases(TdBench&, TdCases& cases, TdBounds& bounds) {
  cases.push_back({"integration status", [](int n) {
                     return tool_call("integration", {{"provider", "p" + std::to_string(n)},
                                                      {"action", "status"},
                                                      {"workspace_id", kTdWorkspace}});
                   }});
  cases.push_back({"integration status all", [](int) {
                     return tool_call("integration", {{"provider", "all"},
                                                      {"action", "status"},
                                                      {"workspace_id", kTdWorkspace}});
                   }});
  cases.push_back({"integration connected", [](int) {
                     return tool_call("integration", {{"provider", "all"},
                                                      {"action", "connected"},
                                                      {"workspace_id", kTdWorkspace}});
                   }});
  bounds.push_back({"integration status", "list_tasks", 1.0});
  bounds.push_back({"integration connected", "ping", 5.0});
}

// ======================================================================
// reminder
// ======================================================================

// A listing of 100 reminders, each with every member the line shows and a
// body the line leaves out, about the size of the list_tasks floor's reply.
std::string reminder_bench_listing() {
  Json reminders = Json::array();
  for (int i = 0; i < 100; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "5e5e5e5e-0000-4000-8000-%012d", i);
    reminders.push_back({{"id", id},
                         {"title", "Reminder " + std::to_string(i) + " about the release train"},
                         {"content", std::string(140, 'c')},
                         {"status", i % 3 == 0 ? "snoozed" : "pending"},
                         {"remind_at", "2026-06-01T09:00:00Z"},
                         {"priority", i % 2 == 0 ? "high" : "normal"},
                         {"workspace_id", kTdWorkspace}});
  }
  return Json{{"reminders", reminders}, {"total", reminders.size()}}.dump();
}

void reminder_setup(TdBench& bench) {
  bench.fake.route("GET", "/api/v1/reminders", replies::json(reminder_bench_listing()));
}

void reminder_cases(TdBench&, TdCases& cases, TdBounds& bounds) {
  cases.push_back({"reminder_list", [](int n) {
                     return tool_call("reminder", {{"action", "list"}, {"limit", 100 + n}});
                   }});
  bounds.push_back({"reminder_list", "list_tasks", 1.0});
}

// ======================================================================

void BM_ToolDomainCases(benchmark::State& state) {
  TdBench bench;
  vcs_setup(bench);
  integration_setup(bench);
  reminder_setup(bench);
  qx::bench::StdioServer server(bench.env());
  qx::bench::initialize_server(server);

  TdCases cases = qx::bench::stdio_floor_cases(kTdWorkspace);
  cases.insert(cases.begin(), {"ping", [](int) { return Json::object(); }, false, "ping"});
  TdBounds bounds;
  vcs_cases(bench, cases, bounds);
  integration_cases(bench, cases, bounds);
  reminder_cases(bench, cases, bounds);

  for (auto _ : state) {
    qx::bench::StdioFigures figures;
    if (!qx::bench::run_stdio_cases(state, server, bench.fake, cases, kTdRounds, figures)) return;
    qx::bench::report_stdio_bounds(state, figures, bounds);
  }
}
BENCHMARK(BM_ToolDomainCases)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
