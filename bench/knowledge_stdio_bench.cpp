// The `capsule`, `answer` and `qa` tools over stdio against the in-process fake,
// which answers every route at once from replies made beforehand. One
// server takes every case in turn, round after round, so the floors (`help`
// and a 30 KB `memory` `list_tasks`) are measured beside the cases they
// bound. A case's figure is the median of its local share: the round trip
// less the time the fake spent in its handlers.
//
// Counters: each case's median in milliseconds, and for each bounded case
// its ratio to the bound's base (1.0 = the base itself).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "stdio_server_child.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using qx::testing::FakeService;
using qx::testing::RecordedRequest;
using qx::testing::Reply;
namespace replies = qx::testing::replies;
using Server = qx::bench::StdioServer;

constexpr const char* kKnowWorkspace = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b41";
constexpr int kKnowRounds = 41;

// A capsule whose sections hold `sections` entries of about 600 bytes each.
Json know_capsule(const std::string& id, int sections) {
  Json list = Json::array();
  for (int i = 0; i < sections; ++i) {
    list.push_back({{"id", "decisions_" + std::to_string(i)},
                    {"title", "Decisions " + std::to_string(i)},
                    {"summary", "Why the parser keeps its own arena: " + std::string(520, 's')},
                    {"item_count", 12},
                    {"stale_count", 0}});
  }
  return Json{{"schema_version", "1"},
              {"capsule_id", id},
              {"name", "Parser rewrite handoff"},
              {"sections", list}};
}

Json know_share() {
  return Json{{"id", "5f1d7c2e-8a4b-4c3d-9e6f-0a1b2c3d4e5f"},
              {"capsule_id", "cap_small"},
              {"token_prefix", "zelth_ab"},
              {"share_url", "https://share.example.invalid/c/zelth_abcdef"},
              {"audience", "team"},
              {"use_count", 0},
              {"single_use", false},
              {"unlock_key_active", false},
              {"warnings", Json::array()}};
}

constexpr const char* kKnowQaItem = "7c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e";
constexpr const char* kKnowQaAnswer = "8d2e3f4a-5b6c-4d7e-9f80-a1b2c3d4e5f6";

// A KB item as the service stores it.
Json know_qa_item(int i) {
  return Json{{"id", i == 0 ? std::string(kKnowQaItem) : "7c1d2e3f-4a5b-4c6d-8e7f-" + std::string(12 - std::to_string(i).size(), '0') + std::to_string(i)},
              {"workspace_id", kKnowWorkspace},
              {"project_id", nullptr},
              {"title", "Deploy freeze " + std::to_string(i)},
              {"content", "No deploys on Friday afternoons; roll back first, then page the owner."},
              {"kind", "runbook"},
              {"tags", {"ops", "deploy"}},
              {"created_by", "9e3f4a5b-6c7d-4e8f-a091-b2c3d4e5f607"},
              {"created_at", "2026-01-01T09:30:00Z"},
              {"updated_at", "2026-01-02T09:30:00.120Z"}};
}

// A page of `count` prior questions, each with one answer of about 600 bytes.
Json know_qa_search_page(int count) {
  Json items = Json::array();
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    items.push_back({{"question",
                      {{"id", "1a2b3c4d-5e6f-4a7b-8c9d-" + std::string(12 - n.size(), '0') + n},
                       {"workspace_id", kKnowWorkspace},
                       {"session_id", "sess-" + n},
                       {"question_text", "Why does the parser keep its own arena? (" + n + ")"},
                       {"created_at", "2026-01-01T09:30:00.005Z"}}},
                     {"answers",
                      {{{"id", kKnowQaAnswer},
                        {"question_id", "1a2b3c4d-5e6f-4a7b-8c9d-" + std::string(12 - n.size(), '0') + n},
                        {"workspace_id", kKnowWorkspace},
                        {"answer_text", "Because allocation dominated parse time: " + std::string(560, 'a')},
                        {"model_name", "fake-qa"},
                        {"confidence", 0.87},
                        {"feedback_score", 1},
                        {"created_at", "2026-01-01T09:30:01Z"}}}}});
  }
  return Json{{"items", items}, {"total", count}, {"page", 1}, {"per_page", 20}};
}

Json know_qa_kb_page(int count) {
  Json items = Json::array();
  for (int i = 0; i < count; ++i) items.push_back(know_qa_item(i));
  return Json{{"items", items}, {"total", count}, {"page", 1}, {"per_page", 20}};
}

struct KnowClock {
  std::atomic<std::int64_t> handler_ns{0};
};

struct KnowBench {
  KnowBench() {
    std::string pattern = (fs::temp_directory_path() / "qx-knowledge-bench-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    // The answer and account routes first; the timed routes below win.
    qx::testing::install_tool_domain_routes(fake);
    auto timed = [clock = clock](Reply reply) {
      return [clock, reply](const RecordedRequest&) {
        const auto start = Clock::now();
        Reply out = reply;
        clock->handler_ns += (Clock::now() - start).count();
        return out;
      };
    };
    fake.route("GET", "/api/v1/tasks", timed(replies::json(qx::bench::list_tasks_floor_listing())));
    fake.route("GET", "/api/v1/capsules/cap_small", timed(replies::json(know_capsule("cap_small", 6).dump())));
    fake.route("GET", "/api/v1/capsules/cap_large",
               timed(replies::json(know_capsule("cap_large", 50).dump())));
    fake.route("POST", "/api/v1/capsules/cap_small/share", timed(replies::json(know_share().dump())));
    const std::string request_id(qx::testing::kFakeAnswerRequestId);
    answer_30kb = qx::testing::fake_completed_answer(request_id, std::string(3000, 'a'), 58, 58);
    // The ceiling: 100 items, 250 citations and a text of about 8,192 tokens.
    answer_ceiling =
        qx::testing::fake_completed_answer(request_id, std::string(32000, 'a'), 100, 250);
    answer_small = qx::testing::fake_completed_answer(request_id, "Stored answer", 3, 3);
    fake.route("POST", "/api/v1/answers", [this](const RecordedRequest& r) {
      const auto start = Clock::now();
      const Json body = Json::parse(r.body, nullptr, false);
      const std::string question = body.is_object() ? body.value("question", "") : "";
      Reply out = replies::json(question.starts_with("ceiling") ? answer_ceiling : answer_30kb);
      clock->handler_ns += (Clock::now() - start).count();
      return out;
    });
    fake.route("GET", "/api/v1/answers/receipts/:id", timed(replies::json(answer_small)));
    fake.route("GET", "/api/v1/qa_agent/search", timed(replies::json(know_qa_search_page(5).dump())));
    fake.route("GET", "/api/v1/qa_agent/kb", timed(replies::json(know_qa_kb_page(10).dump())));
    fake.route("GET", "/api/v1/qa_agent/kb/:id", timed(replies::json(know_qa_item(0).dump())));
    fake.route("POST", "/api/v1/qa_agent/feedback",
               timed(replies::json(Json{{"answer_id", kKnowQaAnswer},
                                        {"feedback_score", 1},
                                        {"updated_at", "2026-01-01T10:00:00Z"}}
                                       .dump())));
  }
  ~KnowBench() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  std::vector<std::string> env() const {
    std::vector<std::string> out = qx::bench::quiet_server_env(home, fake.base_url(), true);
    out.emplace_back("QUORVELANTRIX_CAPSULE_ENABLED=1");
    return out;
  }

  fs::path home;
  FakeService fake;
  std::shared_ptr<KnowClock> clock = std::make_shared<KnowClock>();
  std::string answer_30kb;
  std::string answer_ceiling;
  std::string answer_small;
};

Json know_tool(std::string name, Json arguments) {
  return Json{{"name", std::move(name)}, {"arguments", std::move(arguments)}};
}

struct KnowCase {
  std::string name;
  std::function<Json(int)> params;  // the tools/call parameters of round n
  bool refusal = false;             // the case answers with a tool error
};

double know_median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_KnowledgeCases(benchmark::State& state) {
  KnowBench bench;
  Server server(bench.env());
  server.call("initialize", {{"protocolVersion", "2025-06-18"},
                             {"capabilities", Json::object()},
                             {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});

  const std::string request_id(qx::testing::kFakeAnswerRequestId);
  std::vector<KnowCase> cases = {
      {"help", [](int) { return know_tool("help", {{"action", "tools"}, {"category", "project"}}); }},
      {"list_tasks",
       [](int n) {
         return know_tool("memory", {{"action", "list_tasks"},
                                     {"workspace_id", kKnowWorkspace},
                                     {"limit", 200 + n}});
       }},
      {"capsule refusal", [](int) { return know_tool("capsule", {{"action", "nope"}}); }, true},
      {"capsule explain", [](int) { return know_tool("capsule", {{"action", "explain"}}); }},
      {"capsule get (4 KB)",
       [](int) { return know_tool("capsule", {{"action", "get"}, {"capsule_id", "cap_small"}}); }},
      {"capsule share",
       [](int) {
         return know_tool("capsule",
                          {{"action", "share"}, {"capsule_id", "cap_small"}, {"audience", "team"}});
       }},
      {"capsule open (30 KB)",
       [](int) { return know_tool("capsule", {{"action", "open"}, {"capsule_id", "cap_large"}}); }},
      {"answer refusal", [](int) { return know_tool("answer", {{"questions", "x"}}); }, true},
      {"answer receipt",
       [request_id](int) {
         return know_tool("answer", {{"action", "receipt"}, {"request_id", request_id}});
       }},
      {"answer (30 KB)",
       [](int n) { return know_tool("answer", {{"question", "What shipped " + std::to_string(n)}}); }},
      {"answer ceiling",
       [](int n) { return know_tool("answer", {{"question", "ceiling " + std::to_string(n)}}); }},
      {"qa refusal", [](int) { return know_tool("qa", {{"action", "get_kb"}, {"id", "42"}}); }, true},
      {"qa explain", [](int) { return know_tool("qa", {{"action", "explain"}}); }},
      {"qa search",
       [](int n) { return know_tool("qa", {{"action", "search"}, {"query", "arena " + std::to_string(n)}}); }},
      {"qa list_kb",
       [](int) { return know_tool("qa", {{"action", "list_kb"}, {"workspace_id", kKnowWorkspace}}); }},
      {"qa get_kb", [](int) { return know_tool("qa", {{"action", "get_kb"}, {"id", kKnowQaItem}}); }},
      {"qa feedback",
       [](int) { return know_tool("qa", {{"action", "feedback"}, {"answer_id", kKnowQaAnswer}, {"score", 1}}); }},
  };

  std::map<std::string, std::vector<double>> shares;
  std::map<std::string, std::size_t> reply_bytes;
  bool failed = false;
  for (auto _ : state) {
    for (int round = 0; round <= kKnowRounds && !failed; ++round) {
      for (const KnowCase& c : cases) {
        const std::int64_t fake_before = bench.clock->handler_ns.load();
        const auto start = Clock::now();
        const Json reply = server.call("tools/call", c.params(round));
        auto elapsed = Clock::now() - start;
        elapsed -= std::chrono::nanoseconds(bench.clock->handler_ns.load() - fake_before);
        const bool is_error = !reply.contains("result") || reply["result"].value("isError", false);
        if (is_error != c.refusal) {
          state.SkipWithError((c.name + ": " + reply.dump().substr(0, 400)).c_str());
          failed = true;
          break;
        }
        // Round 0 warms caches and connections; it is not counted.
        if (round == 0) {
          reply_bytes[c.name] = reply.dump().size();
          continue;
        }
        shares[c.name].push_back(std::chrono::duration<double, std::milli>(elapsed).count());
      }
    }
  }
  if (failed) return;

  std::printf("\nservice replies: capsule %zu bytes, answer %zu bytes, ceiling answer %zu bytes\n",
              know_capsule("cap_large", 50).dump().size(), bench.answer_30kb.size(),
              bench.answer_ceiling.size());
  std::map<std::string, double> medians;
  std::printf("\n%-28s %10s %12s\n", "case", "median ms", "reply bytes");
  for (const KnowCase& c : cases) {
    medians[c.name] = know_median(shares[c.name]);
    state.counters[c.name + " ms"] = medians[c.name];
    std::printf("%-28s %10.3f %12zu\n", c.name.c_str(), medians[c.name], reply_bytes[c.name]);
  }
  struct Bound {
    const char* name;
    const char* base;
    double limit;
  };
  const Bound bounds[] = {
      {"capsule refusal", "help", 3.0},          {"capsule explain", "help", 3.0},
      {"capsule get (4 KB)", "help", 3.0},       {"capsule share", "help", 3.0},
      {"answer refusal", "help", 3.0},           {"answer receipt", "help", 3.0},
      {"capsule open (30 KB)", "list_tasks", 1.0}, {"answer (30 KB)", "list_tasks", 1.0},
      {"answer ceiling", "list_tasks", 4.0},
      {"qa refusal", "help", 3.0},             {"qa explain", "help", 3.0},
      {"qa search", "help", 3.0},              {"qa list_kb", "help", 3.0},
      {"qa get_kb", "help", 3.0},              {"qa feedback", "help", 3.0},
  };
  std::printf("\n%-28s %-12s %8s %8s\n", "bound", "base", "ratio", "limit");
  for (const Bound& b : bounds) {
    const double ratio = medians[b.name] / medians[b.base];
    state.counters[std::string(b.name) + " / " + b.base] = ratio;
    std::printf("%-28s %-12s %8.2f %8.2f %s\n", b.name, b.base, ratio, b.limit,
                ratio <= b.limit ? "ok" : "OVER");
  }
}
BENCHMARK(BM_KnowledgeCases)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
