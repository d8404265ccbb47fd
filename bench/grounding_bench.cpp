// The pre-tool-use hook's grounding peek on a store that has met many
// folders: 1,000 entries, about 250 KB on disk as written. A peek reads and parses the
// whole file, then finds the entry by whole path components.
//
// The grounding selection on a 300 KB recall reply of 200 results, half of
// them with a valid provenance, in shadow and in general mode, beside one
// deep copy and one parse of that reply: the selection's budget is 3 copies
// and 0.6 parses. The recall's evidence step with 20 sources against the
// instant fake, beside a whole recall tool call of 20 results; both as
// local shares (the fake's own serving time taken out).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/recall_evidence_routes.hpp"
#include "mcp-client/client.hpp"
#include "mcp-session/grounding_state.hpp"
#include "mcp-tools/domains/grounding/grounding.hpp"
#include "mcp-tools/domains/plans/session_recall_tool.hpp"
#include "mcp-tools/local_result_cache.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/settings/settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qx;

// The entries run from project-0 to project-999, so the keys the two peeks ask for, project-500
// and project-999, are both in the store.
constexpr int kEntries = 1000;

// A store on disk under a temporary home, with the settings overridden to name that home for as
// long as the fixture lives. The peeks take no path, so they find this file through the override
// alone, and the fixture has to outlive them.
class StoreFixture {
 public:
  StoreFixture() {
    // mkdtemp writes the chosen name over the X characters in place, so the pattern has to be a
    // mutable string of our own.
    std::string pattern = (fs::temp_directory_path() / "qx-grounding-bench-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    std::map<std::string, std::string> vars = {{"HOME", home_.string()}};
    // The reader answers from `vars` alone, so a variable set on the machine reads as unset and
    // can't change what is measured. The lambda holds its own copy of the map, since the local one
    // ends with the constructor.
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
    // Saved only once the override is in place, so that the path is worked out from the temporary
    // home and not the user's own.
    session::save_grounding_state(state);
    file_bytes_ = fs::file_size(*session::grounding_state_path());
  }
  ~StoreFixture() {
    // Members are destroyed after this body has run, so without the reset the override would still
    // name the home while it is being removed.
    settings_.reset();
    // The error code keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  std::uintmax_t file_bytes() const { return file_bytes_; }

 private:
  fs::path home_;
  std::optional<types::SettingsOverride> settings_;
  std::uintmax_t file_bytes_ = 0;
};

// The store is built and written once, ahead of the loop, so an iteration times one peek and none
// of the setup.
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
  // The names project-9 and project-99 are in the store too and are string prefixes of this key,
  // but not whole components of it. The benchmark checks that some entry is found, not which one.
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

using nlohmann::json;

// Both ids have to be well-formed UUIDs, because the evidence benchmark parses them and takes the
// value unchecked.
constexpr const char* kBenchWs = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kBenchProj = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kBenchQuery = "how do request bodies reach the wire";

// Two hundred results of about 1.5 KB each; every second one carries a
// provenance issued for this query and scope.
json two_hundred_result_reply() {
  json results = json::array();
  for (int i = 0; i < 200; ++i) {
    // Scores run from 0.30 to 0.99 and start over every 70 results: number 150 gets 0.3 + 10/100 =
    // 0.40. Session ids cycle through s-0 to s-6, which gives s-3 to 29 of the 200 results.
    json result = {{"id", "evt-" + std::to_string(i)},
                   {"result_type", "Event"},
                   {"title", "Decision about the record layer, part " + std::to_string(i)},
                   {"content", std::string(1300, 'x')},
                   {"score", 0.3 + (i % 70) / 100.0},
                   {"created_at", "2026-01-02T03:04:05Z"},
                   {"metadata", {{"event_type", "decision"}, {"session_id", "s-" + std::to_string(i % 7)}}}};
    if (i % 2 == 0) {
      // The hash and the scope repeat the query, workspace and project of the reply's top level,
      // so a change to one has to be made in both. The coverage is divided as doubles; 4 / 6 in
      // integers would be 0.
      result["retrieval_provenance"] = {
          {"query_term_matches", 4},
          {"query_term_count", 6},
          {"lexical_query_coverage", 4.0 / 6.0},
          {"version", 2},
          {"evidence_source", "primary_authorized_display"},
          {"score_kind", "uncalibrated"},
          {"calibration", "uncalibrated"},
          {"query_sha256", qx::types::sha256_hex(kBenchQuery)},
          {"source_scope", {{"workspace_id", kBenchWs}, {"project_id", kBenchProj}}}};
    }
    results.push_back(std::move(result));
  }
  return json{{"query", kBenchQuery}, {"workspace_id", kBenchWs}, {"project_id", kBenchProj},
              {"results", std::move(results)}};
}

// Built on the first call and then shared, so a caller that needs a reply it may change takes a
// copy.
const json& bench_reply() {
  static const json reply = two_hundred_result_reply();
  return reply;
}

// The copy is dropped at the end of each iteration, so the time covers freeing the tree as well as
// making it.
void BM_RecallReplyDeepCopy(benchmark::State& state) {
  for (auto _ : state) {
    json copy = bench_reply();
    benchmark::DoNotOptimize(copy);
  }
  state.counters["reply_bytes"] = static_cast<double>(bench_reply().dump().size());
}

void BM_RecallReplyParse(benchmark::State& state) {
  // Serialized ahead of the loop, so that only the parse is timed.
  const std::string text = bench_reply().dump();
  for (auto _ : state) {
    json parsed = json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
}

void select_in_mode(benchmark::State& state, const char* mode) {
  std::size_t hits = 0;
  // Declared outside the loop so that the old reply is freed by the next assignment, while the
  // timer is paused. Inside the loop it would be destroyed on the clock.
  json reply;
  for (auto _ : state) {
    // The caller owns the reply: making and dropping it is not the selection's.
    state.PauseTiming();
    reply = bench_reply();
    state.ResumeTiming();
    // The session s-3 is one the reply's metadata holds, so results of the session itself and of
    // others are both present.
    auto selection = qx::tools::select_grounding_evidence(reply, "s-3", mode);
    hits = selection.hits.size();
    benchmark::DoNotOptimize(selection);
  }
  if (hits == 0) state.SkipWithError("the selection found no hits");
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_SelectGroundingShadow(benchmark::State& state) { select_in_mode(state, "shadow"); }
void BM_SelectGroundingGeneral(benchmark::State& state) { select_in_mode(state, "general"); }

qx::client::McpClient bench_client(const qx::testing::FakeService& fake) {
  qx::types::ClientConfig config;
  config.base_url = fake.base_url();
  config.user_agent = "qx-bench/1";
  config.api_key = "bench-key";
  config.default_workspace_id = kBenchWs;
  return qx::client::new_mcp_client(std::move(config), {}).value();
}

// Wall time of `call` less the fake's serving time, as manual time.
template <class Call>
void local_share(benchmark::State& state, const qx::testing::FakeService& fake, Call call) {
  // If a call takes 900 us and the fake's running total grows by 650 us meanwhile, 250,000 ns
  // remain and 0.00025 s is recorded. A benchmark using this has to be registered with
  // UseManualTime, or the recorded time is not the one reported.
  for (auto _ : state) {
    const std::int64_t served = fake.service_ns();
    const auto started = std::chrono::steady_clock::now();
    call();
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
    state.SetIterationTime(static_cast<double>(wall - (fake.service_ns() - served)) * 1e-9);
  }
}

void BM_RecallEvidenceTwentySources(benchmark::State& state) {
  qx::testing::FakeService fake;
  qx::testing::RecallEvidenceRoutes::install(fake);
  const auto client = bench_client(fake);
  qx::types::Runtime runtime(4);
  // The current runtime is a pointer to a local object, so it is cleared again before the function
  // returns and the object goes.
  qx::types::Runtime::set_current(&runtime);
  std::vector<json> decisions;
  std::vector<json> docs;
  // Ten decisions and ten documents make the twenty sources, each with a new id, so no two are the
  // same.
  for (int i = 0; i < 10; ++i) {
    decisions.push_back({{"source", "event"}, {"id", qx::types::Uuid::new_v4().to_string()}});
    docs.push_back({{"id", qx::types::Uuid::new_v4().to_string()}, {"title", "Doc"}});
  }
  const auto workspace = qx::types::Uuid::parse(kBenchWs).value();
  const auto project = qx::types::Uuid::parse(kBenchProj).value();
  bool available = true;
  local_share(state, fake, [&] {
    // Each call starts from an empty object, so a status left by an earlier iteration can't pass
    // for this one's.
    json recall = json::object();
    qx::tools::fetch_recall_evidence_supplements(kBenchQuery, decisions, docs, client, recall, workspace,
                                                 project);
    // One refusal makes the flag false for good. A missing status reads as null, which is not
    // equal to the text, and so counts as refused.
    available = available && recall["supplemental_status"] == "available";
  });
  if (!available) state.SkipWithError("the evidence was refused");
  qx::types::Runtime::set_current(nullptr);
}

void BM_SessionRecallToolTwentyResults(benchmark::State& state) {
  qx::testing::FakeService fake;
  json results = json::array();
  for (int i = 0; i < 20; ++i) {
    results.push_back({{"id", qx::types::Uuid::new_v4().to_string()},
                       {"title", "Decision about the record layer, part " + std::to_string(i)},
                       {"content", std::string(400, 'x')},
                       {"score", 0.5 + i / 100.0},
                       {"created_at", "2026-01-02T03:04:05Z"}});
  }
  fake.route("POST", "/api/v1/session/recall", qx::testing::replies::json(json{{"results", results}}.dump()));
  fake.route("GET", "/api/v1/memory/decisions", qx::testing::replies::json(R"({"results":[]})"));
  fake.route("GET", "/api/v1/docs", qx::testing::replies::json(R"({"items":[]})"));
  const auto client = bench_client(fake);
  qx::types::Runtime runtime(4);
  qx::types::Runtime::set_current(&runtime);
  // Declared ahead of the tool, which is given its address, so that it is destroyed after the
  // tool.
  qx::tools::LocalResultCache cache(8);
  const auto tool = qx::tools::make_session_recall_tool({client, nullptr, nullptr, &cache});
  std::uint64_t n = 0;
  bool ok = true;
  local_share(state, fake, [&] {
    // The counter makes every query in a run new ("record layer 0", "record layer 1"), so no call
    // can be answered from a result kept for an earlier one.
    auto outcome = tool->call(json{{"query", "record layer " + std::to_string(n++)}, {"include_related", false}});
    ok = ok && outcome.ok();
  });
  if (!ok) state.SkipWithError("the recall failed");
  qx::types::Runtime::set_current(nullptr);
}

BENCHMARK(BM_RecallReplyDeepCopy)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RecallReplyParse)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SelectGroundingShadow)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SelectGroundingGeneral)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RecallEvidenceTwentySources)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SessionRecallToolTwentyResults)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
