// Peak memory of the server while it answers from very large service
// replies: `memory_search`, `session_recall`, `search` and `context`, each
// against a local fake whose reply is 24 MB or 62 MB, either of many small
// items (400k, 1M) or of few large ones (4k, 10k of about 6 KB), asked
// twice with different queries (a second call that found the first one's
// leftovers is what ran out of memory). The server runs as a
// child behind the peak-rss-child launcher; `peak_mb` is its peak resident
// size, `bound_mb` 4 x the reply's bytes + 40 MB, `holds` 1 when the peak
// stayed within it and both calls answered without an error.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/search_service.hpp"
#include "measured_server.hpp"
#include "stdio_server_child.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using qx::testing::FakeService;
namespace replies = qx::testing::replies;
namespace endpoint = qx::testing::search_endpoint;

constexpr const char* kBenchWorkspace = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b41";
constexpr const char* kBenchProject = "8e4d2c61-7a90-4b3f-8c12-5f6e7d8a9b02";

enum class Shape { memory_hits, recall_items, search_hits, context_items };

// One item of the list, padded with `pad` bytes of text.
void append_item(std::string& out, Shape shape, std::size_t i, std::size_t n, std::size_t pad) {
  char number[32];
  std::snprintf(number, sizeof number, "%07zu", i);
  // Scores spread over the list, so the best ones are not all in front.
  char score[32];
  std::snprintf(score, sizeof score, "%.6f", static_cast<double>((i * 7919) % n) / n);
  const std::string filler(pad, 'x');
  switch (shape) {
    case Shape::memory_hits:
      out.append(R"({"id":"m)").append(number).append(R"(","score":)").append(score);
      out.append(R"(,"title":")").append(filler).append(R"("})");
      break;
    case Shape::recall_items:
      out.append(R"({"id":"r)").append(number).append(R"(","score":)").append(score);
      out.append(R"(,"title":")").append(filler).append(R"("})");
      break;
    case Shape::search_hits:
      out.append(R"({"id":"s)").append(number).append(R"(","score":)").append(score);
      out.append(R"(,"file_path":"src/)").append(number).append("/").append(filler);
      out.append(R"("})");
      break;
    case Shape::context_items:
      out.append(R"({"typ":"D","score":)").append(score);
      out.append(R"(,"value":")").append(number).append(filler).append(R"("})");
      break;
  }
}

// The list's member name and what stands around the list.
std::string reply_body(Shape shape, std::size_t items, std::size_t bytes) {
  std::string probe;
  append_item(probe, shape, items - 1, items, 0);
  const std::size_t per_item = bytes / items;
  const std::size_t pad = per_item > probe.size() + 1 ? per_item - probe.size() - 1 : 0;
  std::string out;
  out.reserve(bytes + 4096);
  out.append(shape == Shape::context_items ? R"({"context":"bench context","items":[)"
                                           : R"({"results":[)");
  for (std::size_t i = 0; i < items; ++i) {
    if (i != 0) out.push_back(',');
    append_item(out, shape, i, items, pad);
  }
  out.append("],\"total\":").append(std::to_string(items)).append("}");
  return out;
}

const std::string& cached_body(Shape shape, std::size_t items, std::size_t bytes) {
  static std::map<std::tuple<int, std::size_t, std::size_t>, std::string> bodies;
  auto& body = bodies[{static_cast<int>(shape), items, bytes}];
  if (body.empty()) body = reply_body(shape, items, bytes);
  return body;
}

using qx::bench::MeasuredServer;

struct Case {
  Shape shape;
  const char* tool;
};

Json arguments_for(Shape shape, int n) {
  const std::string query = "parser memory " + std::to_string(n);
  switch (shape) {
    case Shape::memory_hits:
      return {{"query", query}, {"workspace_id", kBenchWorkspace}};
    case Shape::recall_items:
      return {{"query", query},
              {"workspace_id", kBenchWorkspace},
              {"include_decisions", false},
              {"include_related", false}};
    case Shape::search_hits:
      return {{"query", query},
              {"mode", "hybrid"},
              {"workspace_id", kBenchWorkspace},
              {"project_id", kBenchProject}};
    case Shape::context_items:
      return {{"user_message", "how is the " + query + " wired"},
              {"workspace_id", kBenchWorkspace},
              {"project_id", kBenchProject}};
  }
  return {};
}

// What the answer must say: the full count of recalled items, ten memory
// matches (not the fallback of a search that timed out), a first search
// hit.
std::string expected_text(Shape shape, std::size_t items) {
  switch (shape) {
    case Shape::memory_hits:
      return "Found 10 memory/doc matches";
    case Shape::recall_items:
      return "Recalled " + std::to_string(items) + " items";
    case Shape::search_hits:
      return "1. src/";
    case Shape::context_items:
      return "";
  }
  return "";
}

void run_case(benchmark::State& state, Case c) {
  const auto items = static_cast<std::size_t>(state.range(0));
  const auto bytes = static_cast<std::size_t>(state.range(1)) << 20;
  const std::string& body = cached_body(c.shape, items, bytes);

  std::string pattern = (fs::temp_directory_path() / "qx-reply-memory-XXXXXX").string();
  const fs::path home = ::mkdtemp(pattern.data());
  double peak = -1;
  bool answered = true;
  for (auto _ : state) {
    FakeService fake;
    std::shared_ptr<qx::testing::SearchService> search;
    fake.route("*", "/*", replies::error(404, "not found"));
    switch (c.shape) {
      case Shape::memory_hits:
        fake.route("POST", "/api/v1/memory/search", replies::json(body));
        fake.route("GET", "/api/v1/docs", replies::json(R"({"items":[],"total":0})"));
        break;
      case Shape::recall_items:
        fake.route("POST", "/api/v1/session/recall", replies::json(body));
        break;
      case Shape::search_hits:
        search = qx::testing::SearchService::install(fake);
        search->set_response(endpoint::HYBRID, body);
        break;
      case Shape::context_items:
        fake.route("POST", "/api/v1/context/smart", replies::json(body));
        fake.route("POST", "/api/v1/context/hook", replies::json(R"({"context":"calm"})"));
        break;
    }
    const std::vector<std::string> env = qx::bench::quiet_server_env(home, fake.base_url(), true);
    MeasuredServer server(env, home / "peak.txt");
    for (int n = 0; n < 2; ++n) {
      const Json reply = server.call(
          "tools/call", Json{{"name", c.tool}, {"arguments", arguments_for(c.shape, n)}});
      const std::string want = expected_text(c.shape, items);
      std::string text;
      if (reply.contains("result") && reply["result"]["content"].is_array() &&
          !reply["result"]["content"].empty()) {
        text = reply["result"]["content"][0].value("text", "");
      }
      if (!reply.contains("result") || reply["result"].value("isError", false) ||
          text.find(want) == std::string::npos) {
        answered = false;
        state.SkipWithError(reply.is_null() ? "the server did not answer"
                                            : reply.dump().substr(0, 400).c_str());
        break;
      }
    }
    peak = server.finish();
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  const double reply_mb = static_cast<double>(body.size()) / (1 << 20);
  const double bound = 4 * reply_mb + 40;
  state.counters["reply_mb"] = reply_mb;
  state.counters["peak_mb"] = peak;
  state.counters["bound_mb"] = bound;
  state.counters["holds"] = answered && peak > 0 && peak <= bound ? 1 : 0;
}

void BM_MemorySearch(benchmark::State& state) {
  run_case(state, {Shape::memory_hits, "memory_search"});
}
void BM_SessionRecall(benchmark::State& state) {
  run_case(state, {Shape::recall_items, "session_recall"});
}
void BM_Search(benchmark::State& state) { run_case(state, {Shape::search_hits, "search"}); }
void BM_Context(benchmark::State& state) { run_case(state, {Shape::context_items, "context"}); }

// Items, then the reply's size in MiB.
#define QX_REPLY_SIZES      \
  ->Args({400000, 24})      \
      ->Args({1000000, 62}) \
      ->Args({4000, 24})    \
      ->Args({10000, 62})   \
      ->Iterations(1)       \
      ->Unit(benchmark::kSecond)
BENCHMARK(BM_MemorySearch) QX_REPLY_SIZES;
BENCHMARK(BM_SessionRecall) QX_REPLY_SIZES;
BENCHMARK(BM_Search) QX_REPLY_SIZES;
BENCHMARK(BM_Context) QX_REPLY_SIZES;
#undef QX_REPLY_SIZES

}  // namespace

BENCHMARK_MAIN();
