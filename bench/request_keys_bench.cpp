// What taking private keys out of a request costs the HTTP client, which
// does it to every request it sends: a hook's memory event of a few KB and a
// 1 MiB body of sources as JSON strings, judged as a text (a body of files
// read to be uploaded was judged file by file and is not judged again), each
// without a key (every request but a rare one) and with one key in it (the
// scan, the marks and the check that the JSON stayed JSON); and a URL with a
// query value of its own, as a search sends.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "mcp-client/key_marks.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "support/key_material.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// `size` bytes of this repository's sources, repeated as needed.
std::string source_text(std::size_t size) {
  std::string out;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(QX_SOURCE_DIR) / "src")) {
    if (out.size() >= size) break;
    if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    out += text.str();
  }
  while (out.size() < size) out += out;
  out.resize(size);
  return out;
}

// The stop hook's report of its last message, as the JSON text the hook
// judges (all it judges: the event carrying it goes as made).
std::string stop_report(std::size_t message_bytes, bool with_key) {
  std::string message = source_text(message_bytes);
  if (with_key) message.insert(message.size() / 2, qx::testing::openssh_private_key());
  return json{{"hook", "stop"},
              {"session_id", "3f2c9d1e-7a41-4b0e-9c55-1d2e3f4a5b6c"},
              {"last_assistant_message", message}}
      .dump();
}

// The stop hook's checkpoint: its report as JSON text inside the event, as
// a body the client judges whole (one whose texts were not judged first).
std::string hook_body(std::size_t message_bytes, bool with_key) {
  const std::string report = stop_report(message_bytes, with_key);
  return json{{"event_type", "operation"},
              {"title", "Stop checkpoint"},
              {"content", report},
              {"tags", {"hook", "stop", "checkpoint"}}}
      .dump();
}

// Files' texts inline, 16 KiB each, to 1 MiB, as a text (a transcript's
// upload is one of that size).
std::string upload_body(bool with_key) {
  json files = json::array();
  const std::string text = source_text(16 << 10);
  for (int i = 0; i < 64; ++i) {
    std::string content = text;
    if (with_key && i == 32) content.insert(content.size() / 2, qx::testing::openssh_private_key());
    files.push_back({{"path", "src/file_" + std::to_string(i) + ".cpp"}, {"content", content}});
  }
  return json{{"files", files}}.dump();
}

template <std::optional<std::string> (*Check)(std::string_view)>
void body_case(benchmark::State& state, const std::string& body, bool with_key) {
  // A figure "with a key" is one only where the key is found.
  if (Check(body).has_value() != with_key) {
    state.SkipWithError(with_key ? "the key was not found" : "a key was found where none is");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Check(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
constexpr auto kText = &qx::client::body_without_private_keys;

void BM_HookBody(benchmark::State& state) { body_case<kText>(state, hook_body(4 << 10, false), false); }
void BM_HookBodyWithKey(benchmark::State& state) {
  body_case<kText>(state, hook_body(4 << 10, true), true);
}
void BM_TextBody1MiB(benchmark::State& state) { body_case<kText>(state, upload_body(false), false); }
void BM_TextBody1MiBWithKey(benchmark::State& state) { body_case<kText>(state, upload_body(true), true); }
// The stop hook's checkpoint of a 1 MiB message: sources escaped twice, as
// the report's text in the event's.
void BM_StopBody1MiB(benchmark::State& state) {
  body_case<kText>(state, hook_body(1 << 20, false), false);
}
void BM_StopBody1MiBWithKey(benchmark::State& state) {
  body_case<kText>(state, hook_body(1 << 20, true), true);
}
void BM_StopReport1MiB(benchmark::State& state) {
  body_case<kText>(state, stop_report(1 << 20, false), false);
}
void BM_StopReport1MiBWithKey(benchmark::State& state) {
  body_case<kText>(state, stop_report(1 << 20, true), true);
}
BENCHMARK(BM_StopReport1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StopReport1MiBWithKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HookBody);
BENCHMARK(BM_HookBodyWithKey);
BENCHMARK(BM_StopBody1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StopBody1MiBWithKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextBody1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextBody1MiBWithKey)->Unit(benchmark::kMicrosecond);

void BM_SearchUrl(benchmark::State& state) {
  const std::string url =
      "http://127.0.0.1:4100/api/v1/docs?workspace_id=3f2c9d1e-7a41-4b0e-9c55-1d2e3f4a5b6c"
      "&query=" +
      qx::client::percent_encode_component("where does the parser drop a cut line at the window") +
      "&limit=20";
  for (auto _ : state) benchmark::DoNotOptimize(qx::client::url_without_private_keys(url));
}
BENCHMARK(BM_SearchUrl);

}  // namespace

BENCHMARK_MAIN();
