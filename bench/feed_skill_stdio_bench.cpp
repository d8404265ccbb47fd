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

constexpr const char* kFsFeed = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3f01";

Json fs_feed_record(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "5b0c7a0e-2f43-4c1d-9a51-%012d", 0xf000 + n);
  return {{"id", n == 0 ? std::string(kFsFeed) : std::string(id)},
          {"name", "Engineering feed " + std::to_string(n)},
          {"kind", n % 3 == 0 ? "workspace" : "topic"},
          {"access", "owner"},
          {"following", n % 2 == 0},
          {"status", "active"},
          {"description", "Curated activity of the engineering workspace"},
          {"revision", 7},
          {"latest_sequence", 420 + n},
          {"unread_count", n % 9},
          {"item_count", 100 + n}};
}

// One item of about 300 bytes: a summary, a reason, tags and a citation.
Json fs_feed_item(int n) {
  return {{"id", "5b0c7a0e-2f43-4c1d-9a51-" + std::string(8, 'a') + std::to_string(1000 + n)},
          {"title", "Parser arena rewrite landed " + std::to_string(n)},
          {"summary", "The arena allocator replaced per-node allocations in the parser, cutting peak "
                      "memory on large files."},
          {"why", "Touches the files you edited this week"},
          {"kind", n % 4 == 0 ? "post" : "change"},
          {"sequence", 320 + n},
          {"occurred_at", "2026-12-18T10:00:00Z"},
          {"tags", {"parser", "memory"}}};
}

void feed_setup(FsBench& bench) {
  const std::string feed_path = std::string("/api/v1/feeds/") + kFsFeed;
  bench.fake.route("GET", "/api/v1/feeds/:id", replies::json(Json{{"data", fs_feed_record(0)}}.dump()));
  Json listing = Json::array();
  for (int i = 0; i < 25; ++i) listing.push_back(fs_feed_record(i));
  bench.fake.route("GET", "/api/v1/feeds",
                   replies::json(Json{{"items", listing}, {"total", 25}, {"next_cursor", nullptr}}.dump()));
  Json items = Json::array();
  for (int i = 0; i < 100; ++i) items.push_back(fs_feed_item(i));
  bench.fake.route("GET", feed_path + "/items",
                   replies::json(Json{{"items", items}, {"total", 100}, {"next_cursor", 100}}.dump()));
  bench.fake.route("POST", feed_path + "/read",
                   replies::json(Json{{"feed_id", kFsFeed}, {"following", true}, {"last_read_sequence", 419}}.dump()));
  bench.fake.route("POST", feed_path + "/posts",
                   replies::json(Json{{"data", fs_feed_item(0)}}.dump(), 201));
}

void feed_cases(FsBench&, FsCases& cases, FsBounds& bounds) {
  cases.push_back({"feed get", [](int) { return tool_call("feed", {{"action", "get"}, {"feed_id", kFsFeed}}); }});
  cases.push_back({"feed read", [](int n) {
                     return tool_call("feed", {{"action", "read"}, {"feed_id", kFsFeed}, {"last_read_sequence", n}});
                   }});
  cases.push_back({"feed post", [](int n) {
                     return tool_call("feed", {{"action", "post"},
                                               {"feed_id", kFsFeed},
                                               {"title", "Finding " + std::to_string(n)},
                                               {"content", "The cache key was stale after the rename."},
                                               {"tags", {"cache"}}});
                   }});
  cases.push_back(
      {"feed refusal", [](int) { return tool_call("feed", {{"action", "lists"}}); }, true});
  cases.push_back({"feed list (25)", [](int n) {
                     return tool_call("feed", {{"action", "list"}, {"workspace_id", kFsWorkspace}, {"limit", 25 + n}});
                   }});
  cases.push_back({"feed items (100, 30 KB)", [](int n) {
                     return tool_call("feed", {{"action", "items"}, {"feed_id", kFsFeed}, {"limit", 40 + n}});
                   }});
  bounds.insert(bounds.end(), {{"feed get", "help", 3.0},
                               {"feed read", "help", 3.0},
                               {"feed post", "help", 3.0},
                               {"feed refusal", "help", 3.0},
                               {"feed list (25)", "list_tasks", 1.0},
                               {"feed items (100, 30 KB)", "list_tasks", 1.0}});
}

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
