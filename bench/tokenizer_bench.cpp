// Exact o200k_base counting speed on mixed prose and code and on CJK prose,
// and the cost of building the encoder from the embedded vocabulary (the
// warm-up). The comparison with the reference encoder is o200k-paired.mjs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mcp-tools/o200k.hpp"
#include "mcp-tools/wire_tokens.hpp"

namespace {

namespace fs = std::filesystem;
using qx::tools::O200kEncoder;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> read_tree(const fs::path& root, const std::vector<std::string>& exts) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const auto ext = it->path().extension().string();
    const auto name = it->path().filename().string();
    if (exts.empty() || std::find(exts.begin(), exts.end(), ext) != exts.end()) {
      paths.push_back(it->path());
    }
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(read_file(p));
  return out;
}

// About 1 MiB, prose and code interleaved: licence texts and our own sources
// and system headers, or the files named by QX_BENCH_CORPUS (colon-separated).
const std::string& corpus() {
  static const std::string text = [] {
    constexpr std::size_t kTarget = 1 << 20;
    std::string out;
    if (const char* list = std::getenv("QX_BENCH_CORPUS")) {
      std::string paths = list;
      for (std::size_t b = 0; b <= paths.size();) {
        std::size_t e = paths.find(':', b);
        if (e == std::string::npos) e = paths.size();
        out += read_file(paths.substr(b, e - b));
        b = e + 1;
      }
      return out;
    }
    auto prose = read_tree("/usr/share/common-licenses", {});
    auto code = read_tree(fs::path(QX_SOURCE_DIR) / "src", {".cpp", ".hpp"});
    for (auto& h : read_tree("/usr/include/c++/12/bits", {".h"})) code.push_back(std::move(h));
    std::size_t pi = 0, ci = 0;
    while (out.size() < kTarget && !(prose.empty() && code.empty())) {
      if (!prose.empty()) out += prose[pi++ % prose.size()];
      if (!code.empty()) out += code[ci++ % code.size()];
    }
    return out;
  }();
  return text;
}

const O200kEncoder& encoder() {
  static const auto enc = [] {
    auto built = O200kEncoder::from_embedded();
    if (!built) std::abort();
    return std::move(built).value();
  }();
  return *enc;
}

void BM_O200kCountMixed(benchmark::State& state) {
  const auto& text = corpus();
  const auto& enc = encoder();
  std::size_t tokens = 0;
  for (auto _ : state) {
    tokens = enc.count(text);
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["corpus_bytes"] = static_cast<double>(text.size());
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_O200kCountMixed)->Unit(benchmark::kMillisecond);

void BM_O200kEncodeMixed(benchmark::State& state) {
  const auto& text = corpus();
  const auto& enc = encoder();
  for (auto _ : state) {
    auto ids = enc.encode(text);
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_O200kEncodeMixed)->Unit(benchmark::kMillisecond);

// 2.5 MB of Chinese, Japanese and Korean prose from bench/cjk-text.mjs (Node
// on the search path), or the file named by QX_BENCH_CJK: chunks run
// sentence-long, so this is where the merge of long chunks shows.
const std::string& cjk_text() {
  static const std::string text = [] {
    if (const char* path = std::getenv("QX_BENCH_CJK")) return read_file(path);
    std::string out;
    const std::string command = "node '" QX_SOURCE_DIR "/bench/cjk-text.mjs'";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buf[1 << 16];
      for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, pipe)) != 0;)
        out.append(buf, got);
      if (pclose(pipe) != 0) out.clear();
    }
    return out;
  }();
  return text;
}

void BM_O200kCountCjk(benchmark::State& state) {
  const auto& text = cjk_text();
  if (text.empty()) {
    state.SkipWithError("no CJK text: set QX_BENCH_CJK or put node on the search path");
    return;
  }
  const auto& enc = encoder();
  std::size_t tokens = 0;
  for (auto _ : state) {
    tokens = enc.count(text);
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_O200kCountCjk)->Unit(benchmark::kMillisecond);

// A typical tool reply: a few kilobytes of JSON-escaped text.
void BM_O200kCountSmallReply(benchmark::State& state) {
  const std::string reply = corpus().substr(0, 4096);
  const auto& enc = encoder();
  for (auto _ : state) benchmark::DoNotOptimize(enc.count(reply));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_O200kCountSmallReply)->Unit(benchmark::kMicrosecond);

// Building the encoder over the embedded rank table (warm pages).
void BM_O200kWarmUp(benchmark::State& state) {
  for (auto _ : state) {
    auto built = O200kEncoder::from_embedded();
    if (!built) state.SkipWithError("vocabulary refused");
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_O200kWarmUp)->Unit(benchmark::kMillisecond);

// The whole reply path: UTF-8 check, exact count and proxy count.
void BM_WireMeasureMixed(benchmark::State& state) {
  const auto& text = corpus();
  for (auto _ : state) benchmark::DoNotOptimize(qx::tools::measure_wire_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WireMeasureMixed)->Unit(benchmark::kMillisecond);

}  // namespace

// The first warm-up of the process is the one start-up pays for (cold pages);
// it is measured before anything else touches the vocabulary.
int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  qx::tools::warm_wire_tokenizer();
  const std::chrono::duration<double, std::milli> cold = std::chrono::steady_clock::now() - start;
  benchmark::AddCustomContext("cold_warm_up_ms", std::to_string(cold.count()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
