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
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
// Rounds for each case of the shared server. An odd number leaves one middle value for the median.
constexpr int kFsRounds = 41;

// One family block's setup and cases take the same bench.
struct FsBench : qx::bench::StdioCaseBench {
  // The base gets the name and the two ids; the family blocks then work through its fake, its home
  // and its env().
  FsBench() : StdioCaseBench("qx-feed-skill-bench", kFsWorkspace, kFsProject) {}
};

using FsCases = std::vector<StdioCase>;
using FsBounds = std::vector<StdioBound>;

// ======================================================================
// feed
// ======================================================================

constexpr const char* kFsFeed = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3f01";

// Builds the n-th feed of the listing. Record 0 carries kFsFeed, the feed the cases ask for. The
// others get an id from a decimal number padded to twelve digits: 0xf000 is 61440, so record 1
// ends in 000000061441. With the 24 characters before it and the terminator that is 37 bytes,
// which fits the buffer.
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
  // Eight letters and a four-digit number fill the twelve places of the last group, so the id
  // keeps its length as long as n stays below 9000; the setup goes up to 99.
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

// Serializes each reply once, before the server starts, so building JSON never falls into a
// measured turn. The bodies are fixed: the fake sends the same 25 feeds or 100 items whatever
// limit or cursor a case asks for.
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

// Adds the family's cases to the shared list, and its bounds beside them. Each case is a function
// from a number to the call to send; cases that ignore the number repeat the same call, the others
// vary an argument with it.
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
  // "lists" is close to the "list" action but is not it, so the tool has to turn the call down.
  // The trailing true marks a case whose expected outcome is a refusal.
  cases.push_back(
      {"feed refusal", [](int) { return tool_call("feed", {{"action", "lists"}}); }, true});
  // The limit changes with n, so the arguments are not the same from round to round, while the
  // reply stays at 25 feeds and the rounds remain comparable.
  cases.push_back({"feed list (25)", [](int n) {
                     return tool_call("feed", {{"action", "list"}, {"workspace_id", kFsWorkspace}, {"limit", 25 + n}});
                   }});
  // Here too only the limit moves; the reply holds all 100 items of about 300 bytes each, which
  // gives the 30 KB in the name.
  cases.push_back({"feed items (100, 30 KB)", [](int n) {
                     return tool_call("feed", {{"action", "items"}, {"feed_id", kFsFeed}, {"limit", 40 + n}});
                   }});
  // A bound ties a case to a floor by name, so the strings must match the names in the case list
  // exactly. Cases with short replies are held against help, the two listings against list_tasks,
  // whose reply is large as well.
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

// Twelve entries of about 400 bytes each: a get reply of some 5 KB.
void instruct_setup(FsBench& bench) {
  // The texts run from 360 times 'a' to 360 times 'l', so no two entries are alike. Entries 0, 3,
  // 6 and 9 are critical.
  Json entries = Json::array();
  for (int i = 0; i < 12; ++i) {
    entries.push_back({{"id", "entry-" + std::to_string(i)},
                       {"text", std::string(360, static_cast<char>('a' + i))},
                       {"source", "bench"},
                       {"critical", i % 3 == 0},
                       {"surface", true}});
  }
  bench.fake.route("POST", "/api/v1/flash/get",
                   replies::json(Json{{"entries", entries}, {"version", 7}}.dump()));
  // Three accepted and one suppressed add up to the four entries the push case sends. The numbers
  // are constant; the fake does not look at what was pushed.
  bench.fake.route("POST", "/api/v1/flash/push",
                   replies::json(R"({"accepted":3,"suppressed":1,"version":8,"turn":2})"));
}

void instruct_cases(FsBench&, FsCases& cases, FsBounds& bounds) {
  cases.push_back({"instruct get", [](int) {
                     return tool_call("instruct", {{"action", "get"},
                                                   {"workspace_id", kFsWorkspace},
                                                   {"project_id", kFsProject},
                                                   {"session_id", "bench-session"},
                                                   {"limit", 20}});
                   }});
  cases.push_back({"instruct push", [](int n) {
                     // The round and the index go into the text, so round 5 pushes "rule 5.0" to
                     // "rule 5.3" and no text returns in a later round.
                     Json entries = Json::array();
                     for (int i = 0; i < 4; ++i) {
                       entries.push_back({{"text", "rule " + std::to_string(n) + "." + std::to_string(i)},
                                          {"source", "bench"},
                                          {"metadata", {{"round", n}}}});
                     }
                     return tool_call("instruct", {{"action", "push"},
                                                   {"workspace_id", kFsWorkspace},
                                                   {"session_id", "bench-session"},
                                                   {"entries", entries},
                                                   {"increment_turn", true}});
                   }});
  cases.push_back({"instruct refusal",
                   [](int) {
                     // The session id is present but consists of blanks only, so the refusal
                     // covers an id without content rather than a missing argument.
                     return tool_call("instruct", {{"action", "get"},
                                                   {"workspace_id", kFsWorkspace},
                                                   {"session_id", "   "}});
                   },
                   true});
  // All three have short replies or none to fetch in bulk, so they share the help floor; a renamed
  // case has to be renamed here too.
  for (const char* name : {"instruct get", "instruct push", "instruct refusal"}) {
    bounds.push_back({name, "help", 3.0});
  }
}

// ======================================================================
// skill
// ======================================================================

constexpr const char* kFsSkill = "5c000000-0000-4000-8000-0000000000a1";

// One stored skill as the service returns it, about 300 bytes, a third of
// which its list line shows.
Json skill_bench_record(std::size_t i) {
  // Pads the number with zeros to twelve digits: 7 gets eleven zeros, 99 gets ten. The subtraction
  // is unsigned, so i must not have more than twelve digits; the setup stops at 99.
  return Json{{"id", "5c000000-0000-4000-8000-" + std::string(12 - std::to_string(i).size(), '0') +
                         std::to_string(i)},
              {"name", "deploy-checker-" + std::to_string(i)},
              {"title", "Deploy checker " + std::to_string(i)},
              {"scope", "team"},
              {"status", "active"},
              {"owner_user_id", "u-1"},
              {"visibility", "team"},
              {"description", std::string(170, 'd')}};
}

void skill_setup(FsBench& bench) {
  // Starts from a list record and gives it the id the get case asks for, plus a 2000-character
  // body and trigger patterns, which the records of the listing do not carry.
  Json detail = skill_bench_record(1);
  detail["id"] = kFsSkill;
  detail["instruction_body"] = std::string(2000, 'i');
  detail["trigger_patterns"] = Json::array({"deploy", "release"});
  bench.fake.route("GET", "/api/v1/skills/:id", replies::json(detail.dump()));
  bench.fake.route("POST", "/api/v1/skills", replies::json(Json{{"id", kFsSkill}}.dump()));
  bench.fake.route("POST", "/api/v1/skills/import",
                   replies::json(R"({"imported":1,"skipped":0})"));
  bench.fake.route("POST", "/api/v1/skills/:id/share", replies::json(R"({"scope":"public"})"));
  // A hundred records of about 300 bytes make a listing of some 30 KB, the size of the list_tasks
  // reply it is bounded by.
  Json listing = {{"items", Json::array()}, {"total", 100}};
  for (std::size_t i = 0; i < 100; ++i) listing["items"].push_back(skill_bench_record(i));
  bench.fake.route("GET", "/api/v1/skills", replies::json(listing.dump()));
  // The import case reads this file by its path, so it has to be written into the bench's home
  // before the cases run. If it cannot be opened, nothing is written and the import case has no
  // file to read.
  std::FILE* rules = std::fopen((bench.home / "skill-rules.md").c_str(), "w");
  if (rules != nullptr) {
    std::fputs("# Deploy\nAlways run the deploy checks before a release.\n", rules);
    std::fclose(rules);
  }
}

void skill_cases(FsBench& bench, FsCases& cases, FsBounds& bounds) {
  const std::string rules = (bench.home / "skill-rules.md").string();
  cases.push_back({"skill get", [](int) {
                     return tool_call("skill", {{"action", "get"}, {"skill_id", kFsSkill}});
                   }});
  // Each round creates a skill under another name; the fake stores nothing and answers with the
  // same id each time.
  cases.push_back({"skill create", [](int n) {
                     return tool_call("skill",
                                      {{"action", "create"},
                                       {"name", "deploy-checker-" + std::to_string(n)},
                                       {"trigger_patterns", Json::array({"deploy"})},
                                       {"instruction_body", std::string(400, 'b')}});
                   }});
  // The path is captured by value, because the local string is gone by the time the case runs.
  cases.push_back({"skill import", [rules](int) {
                     return tool_call("skill", {{"action", "import"}, {"file_path", rules}});
                   }});
  cases.push_back({"skill share", [](int) {
                     return tool_call("skill",
                                      {{"action", "share"}, {"skill_id", kFsSkill}, {"scope", "public"}});
                   }});
  // Neither a name nor a body is given, so there is nothing to create and a refusal is expected.
  cases.push_back({"skill refusal",
                   [](int) { return tool_call("skill", {{"action", "create"}}); }, true});
  // Each round its own filter, so the warm cache misses every time.
  cases.push_back({"skill list", [](int n) {
                     return tool_call("skill", {{"action", "list"}, {"category", "c" + std::to_string(n)}});
                   }});
  for (const char* name : {"skill get", "skill create", "skill import", "skill share", "skill refusal"}) {
    bounds.push_back({name, "help", 3.0});
  }
  // The listing is the only skill case with a large reply, so it alone is held against list_tasks.
  bounds.push_back({"skill list", "list_tasks", 1.0});
}

// ======================================================================
// skill run
// ======================================================================

// The run probes every candidate on PATH before it sends, so it gets a
// server of its own (BM_SkillRun below) whose PATH holds only stubs.
void skill_run_setup(FsBench&) {}

// Adds no case and no bound, so the shared server never starts a skill run.
void skill_run_cases(FsBench&, FsCases&, FsBounds&) {}

constexpr const char* kSrSkill = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b51";
constexpr int kSrRounds = 15;

// The ten candidates, each answering "--version" after its own delay.
struct SrStub {
  const char* name;
  int delay_ms;
};
// The delays add up to 2290 ms and the longest is 400 ms, so probing the candidates one after
// another lands far above a limit set just over the slowest one. The last entry must stay the
// slowest: BM_SkillRun times pnpm alone to get its limit.
constexpr SrStub kSrStubs[] = {{"bash", 50},  {"python3", 90}, {"python", 130}, {"node", 170},
                               {"git", 210},  {"cargo", 250},  {"pip", 290},    {"pip3", 330},
                               {"npm", 370},  {"pnpm", 400}};

// The stubs run under a PATH that holds nothing but stubs, where a bare sleep would not be found,
// so the scripts need its full path.
std::string sr_sleep_program() {
  for (const char* p : {"/usr/bin/sleep", "/bin/sleep"}) {
    if (fs::exists(p)) return p;
  }
  return "sleep";
}

// The median wall time of one stub run by itself, start to exit.
double sr_time_alone(const fs::path& program) {
  // Seven runs, so that one slow start does not decide the limit. The time includes spawning the
  // shell that runs the script, a cost each probe has too.
  std::vector<double> runs;
  for (int i = 0; i < 7; ++i) {
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--version"), nullptr};
    const auto start = std::chrono::steady_clock::now();
    // Sends the stub's version line to /dev/null, which keeps it out of the benchmark's own
    // output.
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&quiet);
    // posix_spawn returns an error number instead of setting errno. The -1 stands for a failed
    // start, as no real run takes negative time.
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    runs.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return qx::bench::median_of(runs);
}

void BM_SkillRun(benchmark::State& state) {
  // Declared before the server, so that the server is gone before the stubs' home and the fake
  // are.
  FsBench bench;
  const fs::path stubs = bench.home / "stub-bin";
  fs::create_directories(stubs);
  const std::string sleep = sr_sleep_program();
  for (const SrStub& s : kSrStubs) {
    const fs::path file = stubs / s.name;
    // Writes a script that sleeps and then prints a version; for pnpm the delay becomes 400 /
    // 1000.0, so it sleeps 0.4 seconds. The stream is a temporary, so the file is flushed and
    // closed at the end of the statement, before anything runs it.
    std::ofstream(file) << "#!/bin/sh\n"
                        << sleep << " " << (s.delay_ms / 1000.0) << "\n"
                        << "echo '" << s.name << " 1.0'\n";
    // Without the execute bit the stub could not be started as a program.
    fs::permissions(file, fs::perms::owner_all);
  }
  bench.fake.route("POST", "/api/v1/skills/:id/run",
                   replies::json(R"({"status":"completed","execution_id":"e-1","steps":[]})"));

  std::vector<std::string> env = bench.env();
  for (std::string& e : env) {
    // Replaces the whole entry instead of putting the stubs in front, so a real python or git of
    // the machine cannot answer in place of a stub.
    if (e.starts_with("PATH=")) e = "PATH=" + stubs.string();
  }
  qx::bench::StdioServer server(env);
  qx::bench::initialize_server(server);

  // Taken before the measured rounds, so this run and the server's probes do not compete for the
  // machine.
  const double slowest_alone = sr_time_alone(stubs / "pnpm");
  FsCases cases = {
      {"help", [](int) { return tool_call("help", {{"action", "tools"}, {"category", "project"}}); }},
      {"skill run", [](int) { return tool_call("skill", {{"action", "run"}, {"skill_id", kSrSkill}}); }},
  };
  for (auto _ : state) {
    qx::bench::StdioFigures figures;
    // On false the function returns at once, with no limit printed for figures that are not
    // complete.
    if (!qx::bench::run_stdio_cases(state, server, bench.fake, cases, kSrRounds, figures)) return;
    // Looked up by the case's name, which must be spelled as in the list above.
    const double run = figures.median_ms["skill run"];
    // If the slowest stub alone takes 405 ms, the run may take 430 ms. The 25 ms have to cover
    // everything else in the local share: starting ten probes, reading their answers and sending
    // the request. The outcome is only printed as ok or OVER; it does not fail the benchmark.
    const double limit = slowest_alone + 25.0;
    state.counters["slowest probe alone ms"] = slowest_alone;
    std::printf("\n%-32s %10.3f ms, limit %.3f ms (slowest probe alone %.3f + 25) %s\n",
                "skill run local share", run, limit, slowest_alone, run <= limit ? "ok" : "OVER");
  }
}
// One iteration is enough, as the rounds are repeated inside run_stdio_cases.
BENCHMARK(BM_SkillRun)->Iterations(1)->Unit(benchmark::kMillisecond);

// ======================================================================
// media
// ======================================================================

constexpr const char* kFsMediaAsset = "6d6d6d6d-0000-4000-8000-000000000001";

// An asset of the listing; the first three carry no address of their own,
// so each costs a download-address lookup, as a fresh upload does.
Json media_bench_record(int n) {
  // Number 1 gives the same id as kFsMediaAsset. The result is 36 characters and a terminator,
  // within the 40 bytes.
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
  // Of the eight assets in the listing, 1 to 3 go without the field and 4 to 8 have it, so the
  // list case covers both kinds.
  if (n > 3) record["thumbnail_url"] = "https://media.example.test/thumb/" + std::string(id);
  return record;
}

void media_setup(FsBench& bench) {
  Json items = Json::array();
  // Counts from 1, as the records do; starting at 0 would leave four assets without an address
  // instead of three.
  for (int n = 1; n <= 8; ++n) items.push_back(media_bench_record(n));
  bench.fake.route("GET", "/api/v1/workspaces/:ws/content",
                   replies::json(Json{{"items", items}, {"total", 8}}.dump()));
  // The asset for the status case: still processing, with a text extraction under way, so the tool
  // has a nested state to report and not just a finished file.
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
  // Names the asset but gives no part of it to cut, and is expected to be refused.
  cases.push_back({"media_clip_refusal",
                   [](int) {
                     return tool_call("media", {{"action", "get_clip"}, {"content_id", kFsMediaAsset}});
                   },
                   true});
  // The limit grows with n to vary the call, while the fake returns the same eight assets.
  cases.push_back({"media_list_8", [](int n) {
                     return tool_call("media", {{"action", "list"}, {"limit", 8 + n}});
                   }});
  bounds.push_back({"media_status", "help", 3.0});
  bounds.push_back({"media_clip_refusal", "help", 3.0});
  bounds.push_back({"media_list_8", "list_tasks", 1.0});
}

// ======================================================================

void BM_FeedSkillCases(benchmark::State& state) {
  // The bench comes before the server, so it also outlives it. The setups run before the server
  // starts, which means the routes and the rules file are in place for its first request.
  FsBench bench;
  feed_setup(bench);
  instruct_setup(bench);
  skill_setup(bench);
  skill_run_setup(bench);
  media_setup(bench);
  qx::bench::StdioServer server(bench.env());
  qx::bench::initialize_server(server);

  // The floor cases come first and each family appends its own, so a single list holds the floors
  // and what is bounded by them, and they are measured under the same conditions.
  FsCases cases = qx::bench::stdio_floor_cases(kFsWorkspace);
  FsBounds bounds;
  feed_cases(bench, cases, bounds);
  instruct_cases(bench, cases, bounds);
  skill_cases(bench, cases, bounds);
  skill_run_cases(bench, cases, bounds);
  media_cases(bench, cases, bounds);

  // Runs once, because kFsRounds already repeats each case. The bounds are reported only after a
  // complete run, since each needs the median of its case and of its floor.
  for (auto _ : state) {
    qx::bench::StdioFigures figures;
    if (!qx::bench::run_stdio_cases(state, server, bench.fake, cases, kFsRounds, figures)) return;
    qx::bench::report_stdio_bounds(state, figures, bounds);
  }
}
BENCHMARK(BM_FeedSkillCases)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
