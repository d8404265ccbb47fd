// The `project` and `workspace` tools over stdio against the in-process
// fake, which answers every route at once from replies made beforehand. One
// server takes every case in turn, round after round, so the floors (ping,
// `help`, a 30 KB `memory` `list_tasks`) are measured beside the cases they
// bound. A case's figure is the median of its local share: the round trip
// less the fake's time serving it. `recent_changes` runs on
// this repository and is compared with its two `git` commands timed alone
// in the same run (each reading's round trip, no fake involved).
//
// A second server starts background local indexes: `ingest_local` on a
// bound 10-file and a bound 10,000-file checkout, against `help` and one
// `auto_init_checkout` of the same folder timed alone in this process.
//
// Counters: each case's median in milliseconds, and for each bounded case
// its ratio to the bound's base (1.0 = the base itself).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/settings/settings.hpp"
#include "stdio_server_child.hpp"
#include "transport_floor.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using qx::testing::FakeService;
using qx::testing::RecordedRequest;
using qx::testing::Reply;
namespace replies = qx::testing::replies;
using Server = qx::bench::StdioServer;

// Two benchmark functions share one shape. Each builds a WsBench, which owns a temporary home
// folder and the fake service, and starts a server that is given both. The tool calls are
// described as WsCase values and go one at a time through ws_timed_call, first in an uncounted
// warm-up round and then in the counted rounds. Samples gather in a map keyed by case label, and
// their medians become the printed tables and the benchmark counters. The labels also join cases
// to their limits, so they must be spelled alike in both places. A limit that is passed prints
// OVER and does not fail the run.
constexpr const char* kWsBenchWorkspace = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b41";
constexpr const char* kWsBenchProject = "6c1d8b1f-3a54-4d2e-8b62-1e7f2a3b4c52";
constexpr const char* kWsBenchMissing = "7d2e9c20-4b65-4e3f-9c73-2f8a3b4c5d63";
// Named by a stale folder binding and a stale local index entry; the
// service knows neither.
constexpr const char* kWsBenchGoneBound = "8e3fad31-5c76-4f40-8d84-3a9b4c5d6e74";
constexpr const char* kWsBenchGoneIndexed = "9f40be42-6d87-4a51-9e95-4bac5d6e7f85";
// An odd count gives ws_median a true middle: 41 sorted samples leave 20 on each side of index 20.
constexpr int kWsBenchRounds = 41;

// The checkout recent_changes and the git commands alone run in: this
// source tree unless QX_RECENT_CHANGES_REPO names another.
const std::string& ws_recent_repo() {
  // The environment is read on the first call and the answer kept, so the tool and the git
  // commands use one folder for the whole run. An empty variable counts as unset. Initialising a
  // local static is thread-safe, which matters because ws_git_pair_ms gets here from two threads.
  static const std::string repo = [] {
    const char* named = std::getenv("QX_RECENT_CHANGES_REPO");
    return std::string(named != nullptr && *named != '\0' ? named : QX_SOURCE_DIR);
  }();
  return repo;
}

// The buffer fits the 36 characters of a UUID and the closing NUL. The prefix is printed in hex
// and `i` in decimal, so 0x7a000000 with 12 gives 7a000000-0000-4000-8000-000000000012. Two ids
// differ as long as prefix or `i` does; `i` must not be negative, since a sign would land among
// the digits.
std::string ws_bench_id(int prefix, int i) {
  char id[37];
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", prefix, i);
  return id;
}

// ---- replies made beforehand ----

Json ws_project_record(const std::string& id, const std::string& name) {
  // The listing, the fixed project and the projects made during the run all take their shape from
  // here, so a field added here changes the size of the listing too.
  return {{"id", id},
          {"name", name},
          {"description", "Service " + name + " of the platform"},
          {"workspace_id", kWsBenchWorkspace},
          {"repository_url", "https://git.example.com/platform/" + name + ".git"},
          {"created_at", "2026-01-01T00:00:00Z"},
          {"updated_at", "2026-01-02T00:00:00Z"}};
}

// About 30 KB: a page of 100 projects.
std::string ws_project_listing() {
  Json items = Json::array();
  for (int i = 0; i < 100; ++i) {
    items.push_back(ws_project_record(ws_bench_id(0x7a000000, i), "service-" + std::to_string(i)));
  }
  // The page describes itself as the last one, with one page in total and no next. It stays at 100
  // items whatever page size the request names.
  return Json{{"items", items},   {"page", 1},         {"per_page", 100},  {"total", 100},
              {"total_pages", 1}, {"has_next", false}, {"has_prev", false}}
      .dump();
}

std::string ws_file_listing() {
  Json files = Json::array();
  for (int i = 0; i < 500; ++i) {
    // The paths spread over 25 folders of 20 files each; file 27 becomes src/module_2/file_27.cpp.
    files.push_back(
        {{"path", "src/module_" + std::to_string(i % 25) + "/file_" + std::to_string(i) + ".cpp"},
         {"size", 1000 + i},
         {"indexed_at", "2026-01-02T03:04:05Z"}});
  }
  // The count of 500 is what the files case looks for in the tool's text, so the loop, this total
  // and that case change together.
  return Json{{"files", files}, {"total", 500}}.dump();
}

std::string ws_history() {
  Json entries = Json::array();
  // Twenty entries, because the index_history case expects the text to say it found 20.
  for (int i = 0; i < 20; ++i) {
    entries.push_back({{"id", i},
                       {"indexed_at", "2026-01-02T03:04:05Z"},
                       {"files_indexed", 10 + i},
                       {"machine_id", "bench-machine"},
                       {"branch", "main"}});
  }
  return Json{{"entries", entries}, {"total", 20}}.dump();
}

std::string ws_workspace_listing() {
  Json items = Json::array();
  for (int i = 0; i < 50; ++i) {
    // These ids all start with 5c000000, so kWsBenchMissing is never among them and the case for
    // an unknown workspace stays a miss.
    items.push_back({{"id", ws_bench_id(0x5c000000, i)},
                     {"name", "Team " + std::to_string(i)},
                     {"description", "Workspace of team " + std::to_string(i)},
                     {"created_at", "2026-01-01T00:00:00Z"},
                     {"updated_at", "2026-01-02T00:00:00Z"}});
  }
  return Json{{"items", items},   {"page", 1},         {"per_page", 50},   {"total", 50},
              {"total_pages", 1}, {"has_next", false}, {"has_prev", false}}
      .dump();
}

// About 30 KB of index state.
std::string ws_index_status() {
  Json jobs = Json::array();
  for (int i = 0; i < 110; ++i) {
    // The 140-character note is padding: a job comes to roughly 270 bytes of JSON, and 110 of them
    // to about 30 KB.
    jobs.push_back({{"job_id", ws_bench_id(0x4b000000, i)},
                    {"state", "completed"},
                    {"files", 40 + i},
                    {"finished_at", "2026-01-02T03:04:05Z"},
                    {"note", std::string(140, 'j')}});
  }
  return Json{{"project_id", kWsBenchProject},
              {"indexed", true},
              {"status", "ready"},
              {"indexed_file_count", 500},
              {"last_indexed_at", "2026-01-02T03:04:05Z"},
              {"recent_jobs", jobs}}
      .dump();
}

// The handler that creates projects and the one that reads them back both hold this through a
// shared_ptr, so it lives as long as either route does. Every access to the records takes the
// mutex.
struct WsMadeProjects {
  std::mutex mu;
  std::map<std::string, Json> records;
};

// The surroundings of one benchmark: a home folder and a fake with its routes set. Both benchmarks
// declare their Server after it, so the server object is destroyed before the home folder is
// removed.
struct WsBench {
  WsBench() {
    // mkdtemp replaces the X characters in place, which is why it gets the string's own writable
    // buffer and not a constant.
    std::string pattern = (fs::temp_directory_path() / "qx-workspace-bench-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    // Each route hands out a copy of a reply made beforehand; the fake's
    // time serving it is left out of the figures.
    const Reply not_found =
        replies::json(R"({"error":{"message":"Not found","code":"NOT_FOUND"}})", 404);
    // The catch-all. The specific routes added below have to win over it, or the cases would get a
    // 404 in place of their replies. A lookup of kWsBenchMissing has no route of its own and ends
    // here.
    fake.route("*", "/*", not_found);
    fake.route("GET", "/api/v1/tasks", replies::json(qx::bench::list_tasks_floor_listing()));
    qx::bench::TransportFloor::add_route(fake);
    fake.route("GET", "/api/v1/projects", replies::json(ws_project_listing()));
    const std::string project = std::string("/api/v1/projects/") + kWsBenchProject;
    fake.route("GET", project + "/overview",
               replies::json(Json{{"project_id", kWsBenchProject},
                                        {"summary", std::string(800, 'o')},
                                        {"languages", {{"cpp", 412}, {"python", 88}}}}
                                       .dump()));
    fake.route("GET", project + "/statistics",
               replies::json(Json{{"project_id", kWsBenchProject},
                                        {"file_count", 500},
                                        {"chunk_count", 4200},
                                        {"total_bytes", 7340032}}
                                       .dump()));
    fake.route("GET", project + "/index/history", replies::json(ws_history()));
    fake.route("GET", project + "/files", replies::json(ws_file_listing()));
    fake.route("GET", project + "/index/status", replies::json(ws_index_status()));
    // The reply only says that a job is queued; the fake runs nothing, so the case measures the
    // request to start an index and no indexing.
    fake.route("POST", project + "/index",
               replies::json(R"({"job_id":"b0b0b0b0-0000-4000-8000-000000000001",)"
                                   R"("status":"queued"})"));
    fake.route("GET", "/api/v1/workspaces", replies::json(ws_workspace_listing()));
    fake.route("GET", std::string("/api/v1/workspaces/") + kWsBenchWorkspace,
               replies::json(Json{{"id", kWsBenchWorkspace},
                                        {"name", "Platform"},
                                        {"description", "The platform team"},
                                        {"created_at", "2026-01-01T00:00:00Z"},
                                        {"updated_at", "2026-01-02T00:00:00Z"}}
                                       .dump()));
    // Projects made by POST /projects read back by id.
    auto made = std::make_shared<WsMadeProjects>();
    fake.route("POST", "/api/v1/projects", [made](const RecordedRequest& r) {
      // Parsing with exceptions off turns a malformed body into a discarded value. That is not an
      // object, so the project is then named "made".
      const Json body = Json::parse(r.body, nullptr, false);
      std::string name = body.is_object() ? body.value("name", "made") : "made";
      Reply out;
      {
        std::lock_guard lock(made->mu);
        // The number of records so far serves as the next serial: the first project ends in
        // 000000000000, the second in 000000000001. Records are never erased, so no id is given
        // twice, and the lock keeps two requests from reading the same size.
        const std::string id = ws_bench_id(0x3a000000, static_cast<int>(made->records.size()));
        made->records[id] = ws_project_record(id, name);
        out = replies::json(made->records[id].dump(), 201);
      }
      return out;
    });
    const Reply record = replies::json(ws_project_record(kWsBenchProject, "app").dump());
    fake.route("GET", "/api/v1/projects/:id",
               [made, record, not_found](const RecordedRequest& r) {
                 // The id is whatever follows the last slash of the path.
                 const std::string id = r.path.substr(r.path.rfind('/') + 1);
                 Reply out = not_found;
                 // The fixed project is answered without the lock, since its reply never changes.
                 // Other ids are looked up among the made projects, and an unknown one keeps the
                 // 404 set above.
                 if (id == kWsBenchProject) {
                   out = record;
                 } else {
                   std::lock_guard lock(made->mu);
                   if (auto it = made->records.find(id); it != made->records.end()) {
                     out = replies::json(it->second.dump());
                   }
                 }
                 return out;
               });
  }
  ~WsBench() {
    // The error_code overload reports a failed removal through `ec`, which is ignored, where the
    // other overload would throw out of a destructor.
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  std::vector<std::string> env() const {
    return qx::bench::quiet_server_env(home, fake.base_url(), true);
  }

  fs::path home;
  FakeService fake;
};

Json ws_tool(std::string name, Json arguments) {
  return Json{{"name", std::move(name)}, {"arguments", std::move(arguments)}};
}

// Sets the fixed project's id on the arguments, replacing one already there. Calls that must rely
// on the session's project use ws_tool directly.
Json ws_project(Json arguments) {
  arguments["project_id"] = kWsBenchProject;
  return ws_tool("project", std::move(arguments));
}

// Takes a copy, so sorting leaves the caller's samples in the order they were measured. With an
// even count it returns the upper of the two middle values: for four samples, the third smallest.
// No samples give 0.
double ws_median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Reads just the first content item. A reply without a result, or with an empty content list,
// gives an empty string.
std::string ws_reply_text(const Json& reply) {
  const Json* result = reply.contains("result") ? &reply["result"] : nullptr;
  if (result == nullptr || !(*result)["content"].is_array() || (*result)["content"].empty()) {
    return {};
  }
  return (*result)["content"][0].value("text", "");
}

// Covers both ways a call can fail: a protocol error, which carries no result, and a tool result
// flagged isError. A result without the flag counts as success.
bool ws_is_error(const Json& reply) {
  return !reply.contains("result") || reply["result"].value("isError", false);
}

// ---- the case list ----

struct WsCase {
  // Also the key for samples and medians. ws_timed_call and ws_show_replies recognise "ping" by
  // it, and "recent_changes" switches on the git timings.
  std::string label;
  // The call of round `n`; its reply is checked by `expect`.
  std::function<Json(int n)> params;
  // True when the reply is the one the case stands for.
  std::function<bool(const Json& reply)> expect;
  // When true, the time the fake spent serving is taken off the round trip.
  bool less_fake = true;
};

// A bound: the case's median at most `factor` times the base's.
struct WsBound {
  // Both names must equal case labels exactly. A bound whose label or base has no median is
  // skipped without a message.
  std::string label;
  std::string base;
  double factor;
};

// Builds a case whose reply must match `error` and whose text must start with `prefix`. An empty
// prefix matches any text, so such a case checks the error flag alone.
WsCase ws_text_case(std::string label, std::function<Json(int)> params, std::string prefix,
                    bool error = false) {
  return WsCase{std::move(label), std::move(params),
                [prefix = std::move(prefix), error](const Json& reply) {
                  return ws_is_error(reply) == error && ws_reply_text(reply).starts_with(prefix);
                }};
}

// The order of this list is the order of the calls within each round, and the session carries
// state from one to the next. `stale_folder` must already be bound and recorded as indexed when
// these cases run.
std::vector<WsCase> ws_cases(const fs::path& stale_folder) {
  std::vector<WsCase> cases;
  // The parameters here go unused: ws_timed_call sends ping as a method of its own with an empty
  // object, not as a tool call.
  cases.push_back({"ping", [](int) { return Json::object(); },
                   [](const Json& reply) { return reply.contains("result"); }});
  cases.push_back(ws_text_case(
      "help",
      [](int) {
        return ws_tool("help", {{"action", "tools"}, {"category", "project"}});
      },
      ""));
  // A different limit each round keeps the warm cache and the listing apart.
  cases.push_back(ws_text_case(
      "list_tasks",
      [](int n) {
        // The limits run from 200 to 240 over 41 counted rounds; the warm-up uses 199 and the
        // display call 198, so no two calls of a default run share one.
        return ws_tool(
            "memory",
            {{"action", "list_tasks"}, {"workspace_id", kWsBenchWorkspace}, {"limit", 200 + n}});
      },
      ""));

  // Refusals: nothing is sent.
  cases.push_back(ws_text_case(
      "refusal: unknown action",
      [](int) {
        return ws_tool("project", {{"action", "nope"}});
      },
      "", true));
  cases.push_back(ws_text_case(
      "refusal: bad page",
      [](int) {
        // The page is a string where the other cases pass numbers, and that is what gets the call
        // refused.
        return ws_tool("project", {{"action", "files"}, {"page", "2"}});
      },
      "", true));

  cases.push_back(ws_text_case(
      "overview (hit)",
      [](int) {
        return ws_project({{"action", "overview"}});
      },
      "Project overview loaded."));
  cases.push_back(ws_text_case(
      "statistics",
      [](int) {
        return ws_project({{"action", "statistics"}});
      },
      "Project statistics loaded."));
  cases.push_back(ws_text_case(
      "index_history",
      [](int) {
        return ws_project({{"action", "index_history"}});
      },
      "Found 20 index history entries."));
  cases.push_back(ws_text_case(
      "files (500 paths)",
      [](int n) {
        // The page size changes each round as the task limit does. The fake sends the same 500
        // paths each time, so the expected text holds for all sizes.
        return ws_project({{"action", "files"}, {"page", 1}, {"page_size", 500 + n}});
      },
      "Found 500 indexed files"));
  cases.push_back(ws_text_case(
      "project list (100)",
      [](int n) {
        return ws_tool(
            "project",
            {{"action", "list"}, {"workspace_id", kWsBenchWorkspace}, {"page_size", 100 + n}});
      },
      ""));
  cases.push_back(ws_text_case(
      "workspace get (hit)",
      [](int) {
        return ws_tool("workspace", {{"action", "get"}, {"workspace_id", kWsBenchWorkspace}});
      },
      ""));
  cases.push_back(ws_text_case(
      "workspace get (404, 50)",
      [](int) {
        // The case leaves `error` at false: an unknown workspace is expected to come back as an
        // ordinary result whose text names the id, not as a tool error.
        return ws_tool("workspace", {{"action", "get"}, {"workspace_id", kWsBenchMissing}});
      },
      std::string("Workspace ") + kWsBenchMissing + " was not found (404)."));
  cases.push_back(ws_text_case(
      "projects_create",
      [](int n) {
        // The round number makes each name new, so no call repeats an earlier one. The warm-up's
        // project is called bench--1.
        return ws_tool("projects_create", {{"name", "bench-" + std::to_string(n)},
                                           {"workspace_id", kWsBenchWorkspace}});
      },
      ""));
  cases.push_back(ws_text_case(
      "index (job)",
      [](int) {
        return ws_project({{"action", "index"}});
      },
      ""));
  // The session's project, set by the project-scoped calls before it.
  cases.push_back(ws_text_case(
      "index_status (30 KB)",
      [](int) {
        return ws_tool("project", {{"action", "index_status"}});
      },
      ""));
  // The folder's binding and its local index entry name projects the
  // service no longer has: two NOT_FOUND probes, then the session's project.
  // The chosen project is the session's, so the session is left as it was.
  cases.push_back(ws_text_case(
      "index_status (2 misses)",
      [stale_folder](int) {
        return ws_tool("project", {{"action", "index_status"}, {"path", stale_folder.string()}});
      },
      ""));
  WsCase recent = ws_text_case(
      "recent_changes",
      [](int) {
        // Runs in the same folder as ws_git_ms, since the two are compared. The expected text asks
        // for ten commits, the count ws_git_log passes to git.
        return ws_tool("project", {{"action", "recent_changes"}, {"path", ws_recent_repo()}});
      },
      "Recent 10 commits in ");
  // The git commands this case is held against are timed as full round trips, so nothing is taken
  // off here either.
  recent.less_fake = false;
  cases.push_back(std::move(recent));
  return cases;
}

// The three floors have no entry because they are the bases or stand alone, and recent_changes is
// judged against git at the end of its benchmark. As an example, with help at 0.5 ms a factor of
// 3.0 allows 1.5 ms.
std::vector<WsBound> ws_bounds() {
  return {
      {"refusal: unknown action", "help", 3.0},
      {"refusal: bad page", "help", 3.0},
      {"overview (hit)", "help", 3.0},
      {"statistics", "help", 3.0},
      {"index_history", "help", 3.0},
      {"files (500 paths)", "list_tasks", 1.0},
      {"project list (100)", "list_tasks", 1.0},
      {"workspace get (hit)", "help", 3.0},
      {"workspace get (404, 50)", "help", 3.0},
      {"projects_create", "help", 3.0},
      {"index (job)", "help", 3.0},
      {"index_status (30 KB)", "list_tasks", 1.5},
      {"index_status (2 misses)", "list_tasks", 1.5},
  };
}

// What each case answers, one line each, so a run shows it measured the
// road it names.
void ws_show_replies(Server& server, const std::vector<WsCase>& cases) {
  std::printf("\n");
  for (const WsCase& c : cases) {
    if (c.label == "ping") continue;
    // Round -2 is used by neither the warm-up (-1) nor the counted rounds (from 0), so calls that
    // vary by round send fresh arguments. These are real calls: the create case makes one more
    // project here.
    std::string text = ws_reply_text(server.call("tools/call", c.params(-2)));
    std::replace(text.begin(), text.end(), '\n', ' ');
    // Newlines became spaces and the text is cut at 110 bytes, which keeps each case on one line.
    std::printf("%-28s %.110s\n", c.label.c_str(), text.c_str());
  }
}

// ---- the two git commands of recent_changes, timed alone ----

double ws_git_ms(const std::vector<std::string>& arguments) {
  // The command is put together before the clock starts, so the figure covers running the process
  // and waiting for it. A failed git aborts the program, because its time would be a meaningless
  // baseline.
  qx::types::Command command("git");
  command.args(arguments).cwd(ws_recent_repo());
  const auto start = Clock::now();
  auto ran = qx::types::run_process(command);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!ran || !ran->success()) std::abort();
  return ms;
}

const std::vector<std::string>& ws_git_log() {
  // Byte 0x1e opens each commit and 0x1f separates its fields, which keeps spaces and punctuation
  // in subjects unambiguous. A C++ hex escape takes in every hex digit that follows, so the
  // percent sign after each one is what ends it.
  static const std::vector<std::string> args = {"log", "--format=\x1e%H\x1f%s\x1f%an\x1f%ar",
                                                "--name-only", "-n10"};
  return args;
}
const std::vector<std::string>& ws_git_diff() {
  // Compared with HEAD, the diff takes in staged and unstaged changes to tracked files.
  static const std::vector<std::string> args = {"diff", "--stat", "HEAD"};
  return args;
}

// Both commands at once from this small process, each on a thread of its
// own: what two children overlapping on this machine cost at best.
double ws_git_pair_ms() {
  const auto start = Clock::now();
  // The log runs on a new thread and the diff on this one. The time each call returns is dropped;
  // only the span around both counts.
  std::thread log([] { (void)ws_git_ms(ws_git_log()); });
  (void)ws_git_ms(ws_git_diff());
  // The join comes before the clock is read, so the slower command sets the figure. A thread
  // destroyed without being joined would end the program.
  log.join();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One call of a case, in milliseconds of local share; none when the reply
// was not the case's (the benchmark is then marked failed).
std::optional<double> ws_timed_call(Server& server, const WsBench& bench, const WsCase& c, int n,
                                    benchmark::State& state) {
  // The fake's running total is read before and after the call, and the difference is its share. A
  // 2.0 ms round trip during which the total grew by 500,000 ns counts as 1.5 ms.
  const std::int64_t fake_before = bench.fake.service_ns();
  const auto start = Clock::now();
  const Json reply = c.label == "ping" ? server.call("ping", Json::object())
                                       : server.call("tools/call", c.params(n));
  auto elapsed = Clock::now() - start;
  if (c.less_fake) {
    elapsed -= std::chrono::nanoseconds(bench.fake.service_ns() - fake_before);
  }
  // The check comes after the clock has stopped, so reading the reply costs the case nothing. The
  // error message carries at most 400 bytes of the reply.
  if (!c.expect(reply)) {
    state.SkipWithError((c.label + ": " + reply.dump().substr(0, 400)).c_str());
    return std::nullopt;
  }
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

// Prepares the stale folder, starts the server, warms it up, then times every case once per round
// so that slow drift of the machine falls on all of them alike. The medians are worked out after
// the last round.
void BM_WorkspaceProjectCases(benchmark::State& state) {
  WsBench bench;
  const fs::path stale = bench.home / "stale";
  fs::create_directories(stale);
  {
    // Written here, under the server's HOME, before the server starts.
    const auto home = bench.home.string();
    // The lookup knows only HOME, so these settings see nothing else of this process's
    // environment, and the binding and index entry land in the benchmark's home.
    qx::types::SettingsOverride settings(
        qx::types::read_settings([&](std::string_view name) -> std::optional<std::string> {
          if (name == "HOME") return home;
          return std::nullopt;
        }));
    const auto workspace = *qx::types::Uuid::parse(kWsBenchWorkspace);
    if (!qx::session::auto_init_folder(stale.string(), workspace, "Team",
                                       *qx::types::Uuid::parse(kWsBenchGoneBound), "stale")) {
      std::abort();
    }
    // A different id from the binding's, so that resolving the folder meets two unknown projects
    // and makes two failing lookups, not one repeated.
    qx::client::record_project_indexed(stale, *qx::types::Uuid::parse(kWsBenchGoneIndexed),
                                       qx::types::Timestamp::now());
  }
  // The server's own folder holds nothing to bind or index.
  const fs::path before = fs::current_path();
  // A child process inherits the working directory at the moment it starts, so this one is changed
  // just around the server's construction and then put back.
  fs::current_path(bench.home);
  Server server(bench.env());
  fs::current_path(before);
  server.call("initialize", {{"protocolVersion", "2024-11-05"},
                             {"capabilities", Json::object()},
                             {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});

  std::vector<WsCase> cases = ws_cases(stale);
  // For profiling one case: QX_STDIO_ONLY names it (the floors still run),
  // QX_STDIO_ROUNDS sets how many rounds are counted.
  if (const char* only = std::getenv("QX_STDIO_ONLY")) {
    // A name that matches no case leaves only the floors. Bounds whose case was dropped are
    // skipped later.
    std::erase_if(cases, [only](const WsCase& c) {
      return c.label != only && c.label != "ping" && c.label != "help" &&
             c.label != "list_tasks";
    });
  }
  // Worked out after the filter, so the git commands are not run when recent_changes has been left
  // out.
  const bool with_recent = std::any_of(cases.begin(), cases.end(),
                                       [](const WsCase& c) { return c.label == "recent_changes"; });
  int rounds = kWsBenchRounds;
  // atoi gives 0 for text that is not a number; the lower limit of 1 makes sure there is at least
  // one sample.
  if (const char* r = std::getenv("QX_STDIO_ROUNDS")) rounds = std::max(1, std::atoi(r));
  std::map<std::string, std::vector<double>> samples;
  auto one = [&](const WsCase& c, int n) { return ws_timed_call(server, bench, c, n, state); };
  // The first round warms the caches (the project record, the overview).
  for (const WsCase& c : cases) {
    // A wrong reply has already marked the benchmark failed inside ws_timed_call, so returning is
    // enough.
    if (!one(c, -1)) return;
  }
  ws_show_replies(server, cases);
  qx::bench::TransportFloor bare(bench.fake);
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      for (const WsCase& c : cases) {
        const auto ms = one(c, round);
        if (!ms) return;
        samples[c.label].push_back(*ms);
      }
      // The first use of the label creates its empty vector. Map elements stay where they are when
      // others are added, so the pointer is good for the call.
      if (!bare.time_into(&samples[std::string(qx::bench::kBareRequestLabel)], state)) return;
      if (!with_recent) continue;
      samples["git log alone"].push_back(ws_git_ms(ws_git_log()));
      samples["git diff alone"].push_back(ws_git_ms(ws_git_diff()));
      samples["git pair alone"].push_back(ws_git_pair_ms());
    }
  }

  std::map<std::string, double> medians;
  std::printf("\n%-28s %10s\n", "case", "median ms");
  // The map is ordered by label, so the table is alphabetical and not in the order of the cases.
  for (const auto& [label, values] : samples) {
    medians[label] = ws_median(values);
    std::printf("%-28s %10.3f\n", label.c_str(), medians[label]);
    state.counters[label + " ms"] = medians[label];
  }
  std::printf("\n%-28s %-12s %8s %8s\n", "bound", "base", "ratio", "limit");
  for (const WsBound& b : ws_bounds()) {
    // Besides skipping filtered cases, this keeps the lookups below from inserting a 0 for a
    // missing base and dividing by it.
    if (!medians.contains(b.label) || !medians.contains(b.base)) continue;
    const double ratio = medians[b.label] / medians[b.base];
    std::printf("%-28s %-12s %8.2f %8.2f %s\n", b.label.c_str(), b.base.c_str(), ratio, b.factor,
                ratio <= b.factor ? "ok" : "OVER");
    state.counters[b.label + " / " + b.base] = ratio;
  }
  if (!with_recent) return;
  // Two limits apply. With log at 8 ms and diff at 6 ms, the first allows 8 + 2 = 10 ms and the
  // second 0.8 x 14 = 11.2 ms. The pair timing appears in the table only and has no limit here.
  const double log_ms = medians["git log alone"];
  const double diff_ms = medians["git diff alone"];
  const double recent_ms = medians["recent_changes"];
  std::printf("\nrecent_changes measured in %s\n", ws_recent_repo().c_str());
  std::printf(
      "recent_changes %.3f ms; slower git alone %.3f ms (+2 ms: %s); sum %.3f ms "
      "(0.8x: %s)\n",
      recent_ms, std::max(log_ms, diff_ms),
      recent_ms <= std::max(log_ms, diff_ms) + 2.0 ? "ok" : "OVER", log_ms + diff_ms,
      recent_ms <= 0.8 * (log_ms + diff_ms) ? "ok" : "OVER");
  state.counters["recent_changes / git sum"] = recent_ms / (log_ms + diff_ms);
}
// One iteration, because the rounds inside the loop already repeat the work. The framework's own
// time covers all of them together; the figures to read are the counters.
BENCHMARK(BM_WorkspaceProjectCases)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- background index start ----

fs::path ws_checkout(const fs::path& root, int files) {
  // Makes a git repository without commits and fills it. File `i` goes to dir_(i % 100): 10 files
  // take ten folders of one, and 10,000 take a hundred folders of 100. Any failure to run git or
  // open a file aborts.
  fs::create_directories(root);
  qx::types::Command init("git");
  init.args({"init", "-q"}).cwd(root.string());
  auto ran = qx::types::run_process(init);
  if (!ran || !ran->success()) std::abort();
  for (int i = 0; i < files; ++i) {
    const fs::path file =
        root / ("dir_" + std::to_string(i % 100)) / ("f_" + std::to_string(i) + ".txt");
    fs::create_directories(file.parent_path());
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) std::abort();
    std::fputs("contents of a file to index\n", out);
    std::fclose(out);
  }
  return root;
}

// Tests whether starting a local index returns quickly whatever the size of the checkout. Both
// checkouts are built before the server starts, so writing 10,000 files is in no figure.
void BM_BackgroundIndexStart(benchmark::State& state) {
  WsBench bench;
  const fs::path small = ws_checkout(bench.home / "small", 10);
  const fs::path large = ws_checkout(bench.home / "large", 10000);
  const fs::path before = fs::current_path();
  // The server gets an empty folder of its own because the home folder now contains the two
  // checkouts.
  fs::create_directories(bench.home / "cwd");
  fs::current_path(bench.home / "cwd");
  Server server(bench.env());
  fs::current_path(before);

  // Names the folder and the workspace but no project; which project is used follows from the
  // folder.
  auto ingest = [](const fs::path& folder) {
    return ws_tool("project", {{"action", "ingest_local"},
                               {"path", folder.string()},
                               {"workspace_id", kWsBenchWorkspace}});
  };
  const std::vector<WsCase> cases = {
      ws_text_case(
          "help",
          [](int) {
            return ws_tool("help", {{"action", "tools"}, {"category", "project"}});
          },
          ""),
      // A call of one request in the same conditions, to set the starts
      // beside.
      ws_text_case(
          "statistics (one request)", [](int) { return ws_project({{"action", "statistics"}}); },
          ""),
      ws_text_case(
          "ingest_local (10 files)", [&](int) { return ingest(small); }, ""),
      ws_text_case(
          "ingest_local (10,000 files)", [&](int) { return ingest(large); }, ""),
  };
  std::map<std::string, std::vector<double>> samples;
  auto one = [&](const WsCase& c, int n) { return ws_timed_call(server, bench, c, n, state); };
  // The first start binds each checkout to a project of its own.
  for (const WsCase& c : cases) {
    if (!one(c, -1)) return;
  }
  ws_show_replies(server, cases);

  // The binding read alone, in this process, under the server's HOME.
  const auto home = bench.home.string();
  const char* path_env = std::getenv("PATH");
  const std::string path = path_env != nullptr ? path_env : "/usr/bin:/bin";
  // This override stays in place to the end of the function, since timed_bind needs it in every
  // round. The server has already started with its own environment by then.
  qx::types::SettingsOverride settings(
      qx::types::read_settings([&](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return home;
        if (name == "PATH") return path;
        return std::nullopt;
      }));
  auto timed_bind = [](const fs::path& folder) {
    const auto start = Clock::now();
    const auto binding = qx::session::auto_init_checkout(folder.string());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The warm-up calls have bound both folders, so a missing project id means the wrong thing was
    // timed, and the run stops.
    if (!binding || !binding->project_id) std::abort();
    return ms;
  };

  qx::bench::TransportFloor bare(bench.fake);
  for (auto _ : state) {
    for (int round = 0; round < kWsBenchRounds; ++round) {
      for (const WsCase& c : cases) {
        const auto ms = one(c, round);
        if (!ms) return;
        samples[c.label].push_back(*ms);
      }
      if (!bare.time_into(&samples[std::string(qx::bench::kBareRequestLabel)], state)) return;
      // Whichever is timed first after the request pays for the cold start,
      // so the two take turns.
      std::pair<const char*, const fs::path*> binds[] = {
          {"auto_init_checkout (10 files)", &small}, {"auto_init_checkout (10,000 files)", &large}};
      // Even rounds time the small checkout first and odd rounds the large one; over 41 rounds
      // that is 21 turns against 20.
      if (round % 2 == 1) std::swap(binds[0], binds[1]);
      for (const auto& [label, folder] : binds) samples[label].push_back(timed_bind(*folder));
    }
  }
  std::map<std::string, double> medians;
  std::printf("\n%-34s %10s\n", "case", "median ms");
  for (const auto& [label, values] : samples) {
    medians[label] = ws_median(values);
    std::printf("%-34s %10.3f\n", label.c_str(), medians[label]);
    state.counters[label + " ms"] = medians[label];
  }
  const double help = medians["help"];
  for (const char* size : {"10 files", "10,000 files"}) {
    const std::string key = std::string("ingest_local (") + size + ")";
    // With help at 0.5 ms and auto_init_checkout at 2 ms, a start may take 3 x 0.5 + 2 = 3.5 ms.
    // Each size is held to the binding time of its own checkout.
    const double bound = 3 * help + medians[std::string("auto_init_checkout (") + size + ")"];
    std::printf("%-34s %8.3f ms, bound 3x help + auto_init_checkout %8.3f ms: %s\n", key.c_str(),
                medians[key], bound, medians[key] <= bound ? "ok" : "OVER");
    state.counters[key + " / bound"] = medians[key] / bound;
  }
  // Printed for comparison, with no limit: it shows how much of a start goes beyond what a call
  // with one request costs.
  const double one_request = medians["statistics (one request)"];
  std::printf("%-34s %8.2f x help; each start %.3f / %.3f ms past it\n", "statistics (one request)",
              one_request / help, medians["ingest_local (10 files)"] - one_request,
              medians["ingest_local (10,000 files)"] - one_request);
  state.counters["statistics (one request) / help"] = one_request / help;
  // The large checkout has a thousand times the files, so a ratio near 1 shows the reply does not
  // wait for work that grows with them. Medians of 2.2 and 2.0 ms give 1.10, within the limit.
  const double spread = medians["ingest_local (10,000 files)"] / medians["ingest_local (10 files)"];
  std::printf("10,000 files / 10 files: %.2f (limit 1.20: %s)\n", spread,
              spread <= 1.2 ? "ok" : "OVER");
  state.counters["10000 / 10 files"] = spread;
}
BENCHMARK(BM_BackgroundIndexStart)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
