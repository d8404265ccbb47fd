// What judging a file's bytes for keys and key stores costs, on the bytes
// an upload reads anyway: this repository's own sources (text that names
// keys' headers now and then), made-up binary bytes (a media file), a text
// dense with the words a key's BEGIN line holds, and the worst inputs of
// each key shape the tests hold: its mark repeated with no key behind it,
// which a scan that reads on from every mark pays for in the square of the
// size, and a BEGIN line before key text that never closes; beside
// the content hash every file the walk reads goes through, on the same
// bytes. And the media road's streamed read of a file, judged window by
// window, beside a plain pread of it in the same windows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "project_sources.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/key_material.hpp"

namespace {

namespace fs = std::filesystem;

std::string source_text(std::size_t size) { return qx::bench::project_sources(size); }

std::string binary_bytes(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t seed = 11;
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// `size` bytes of one text again and again.
std::string repeated_to(std::size_t size, std::string_view text) {
  std::string out;
  while (out.size() < size) out += text;
  out.resize(size);
  return out;
}

// A line naming a key's header every 200 bytes, none of them a key.
std::string mention_dense(std::size_t size) {
  return repeated_to(size,
                     "// a key file begins with -----BEGIN RSA PRIVATE KEY----- and then its body, "
                     "as any PEM block of a private key does; this line only names it, for a test "
                     "of the parser.\n");
}

// The message of the hook bench's Stop payload (stop_with_message): one
// paragraph of prose and code again and again, as `hook stop` judges it.
std::string repeated_paragraph(std::size_t size) {
  return repeated_to(
      size,
      "The parser now keeps the first line of a transcript's window; `window_start` moves back "
      "to the line's start.\n    const auto at = text.rfind('\\n', start);\n");
}

// Lines of 76 characters drawn at random from ascii85's alphabet: each is
// a plausible line of a value, and its '%', '=', '&' and '\\' read as
// escapes every few dozen characters, each inside the one value all the
// lines make.
std::string ascii85_lines(std::size_t size) {
  std::string out;
  std::uint32_t seed = 7;
  while (out.size() < size) {
    for (int k = 0; k < 76; ++k) {
      seed = seed * 1664525u + 1013904223u;
      out += static_cast<char>('!' + (seed >> 24) % 85);
    }
    out += '\n';
  }
  out.resize(size);
  return out;
}

template <std::string (*Make)(std::size_t)>
void BM_SecretContent(benchmark::State& state) {
  const std::string bytes = Make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qx::types::secret_content_of(bytes));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SecretContent<source_text>)->Name("BM_SecretContent/sources")->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_SecretContent<binary_bytes>)->Name("BM_SecretContent/binary")->Arg(1 << 20);
BENCHMARK(BM_SecretContent<mention_dense>)->Name("BM_SecretContent/mentions")->Arg(1 << 20);
BENCHMARK(BM_SecretContent<ascii85_lines>)
    ->Name("BM_SecretContent/ascii85-lines")
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);
// Twice the bytes cost twice the time: each worst input the tests hold (a
// key shape's marks with no key behind them) at 1 and 4 MiB, named by its
// file's stem.
const bool kWorstInputsRegistered = [] {
  const std::vector<qx::testing::KeyForm> floods = qx::testing::key_mark_floods(0);
  for (std::size_t i = 0; i < floods.size(); ++i) {
    const std::string name = "BM_SecretContent/worst/" + fs::path(floods[i].file).stem().string();
    benchmark::RegisterBenchmark(name.c_str(),
                                 [i](benchmark::State& state) {
                                   const std::string bytes =
                                       qx::testing::key_mark_floods(
                                           static_cast<std::size_t>(state.range(0)))[i]
                                           .bytes;
                                   for (auto _ : state) {
                                     benchmark::DoNotOptimize(qx::types::secret_content_of(bytes));
                                   }
                                   state.SetBytesProcessed(
                                       state.iterations() * static_cast<std::int64_t>(bytes.size()));
                                 })
        ->Arg(1 << 20)
        ->Arg(4 << 20);
  }
  return true;
}();

// The files of a tree named by QX_SECRET_BENCH_TREE, a benchmark for each
// folder of its top level (a corpus of a source tree's files by kind: its
// C, its headers, its device trees' hex lists, its docs), each file judged
// as an upload judges it. What the decoders cost on a real tree, beside
// what the made-up texts above give.
const bool kTreeRegistered = [] {
  const char* tree = std::getenv("QX_SECRET_BENCH_TREE");
  if (tree == nullptr || *tree == '\0') return false;
  std::error_code ec;
  std::vector<fs::path> kinds;
  for (const auto& entry : fs::directory_iterator(tree, ec)) {
    if (entry.is_directory()) kinds.push_back(entry.path());
  }
  std::sort(kinds.begin(), kinds.end());
  for (const fs::path& kind : kinds) {
    const std::string name = "BM_SecretContent/tree/" + kind.filename().string();
    benchmark::RegisterBenchmark(name.c_str(), [kind](benchmark::State& state) {
      std::vector<std::string> files;
      std::int64_t bytes = 0;
      std::error_code walk;
      for (const auto& entry : fs::recursive_directory_iterator(kind, walk)) {
        if (!entry.is_regular_file()) continue;
        auto read = qx::types::read_guarded(entry.path(), {.limit = qx::types::kNoSizeCap});
        if (!read.ok()) continue;
        bytes += static_cast<std::int64_t>(read.value().size());
        files.push_back(std::move(read).value());
      }
      for (auto _ : state) {
        for (const std::string& file : files) {
          benchmark::DoNotOptimize(qx::types::secret_content_of(file));
        }
      }
      state.SetBytesProcessed(state.iterations() * bytes);
      state.counters["files"] = static_cast<double>(files.size());
    })->Unit(benchmark::kMillisecond);
  }
  return true;
}();

// A text on its way to the service, as the hooks send them: a few KB of a
// message, and a large tool result.
template <std::string (*Make)(std::size_t)>
void BM_WithoutPrivateKeys(benchmark::State& state) {
  const std::string text = Make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qx::types::without_private_keys(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WithoutPrivateKeys<source_text>)
    ->Name("BM_WithoutPrivateKeys/sources")
    ->Arg(4096)
    ->Arg(1 << 20);
BENCHMARK(BM_WithoutPrivateKeys<repeated_paragraph>)
    ->Name("BM_WithoutPrivateKeys/paragraph")
    ->Arg(1 << 20);

void BM_ContentSha256(benchmark::State& state) {
  const std::string bytes = source_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qx::types::sha256_hex(bytes));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ContentSha256)->Arg(4096)->Arg(1 << 20);

// A 64 MiB file of made-up bytes, read as the media upload reads it.
class StreamedFile : public benchmark::Fixture {
 public:
  void SetUp(benchmark::State&) override {
    path_ = fs::temp_directory_path() / ("qx-secret-content-bench-" + std::to_string(::getpid()));
    std::ofstream(path_, std::ios::binary) << binary_bytes(kBytes);
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  }
  void TearDown(benchmark::State&) override {
    ::close(fd_);
    fs::remove(path_);
  }

 protected:
  static constexpr std::size_t kBytes = 64u << 20;
  fs::path path_;
  int fd_ = -1;
};

BENCHMARK_F(StreamedFile, BM_UploadStreamJudged)(benchmark::State& state) {
  std::string buffer(512 * 1024, '\0');
  for (auto _ : state) {
    qx::types::UploadStream stream(fd_, kBytes);
    for (;;) {
      auto n = stream.read(buffer.data(), buffer.size());
      if (!n || *n == 0) break;
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

BENCHMARK_F(StreamedFile, BM_PlainPread)(benchmark::State& state) {
  std::string buffer(512 * 1024, '\0');
  for (auto _ : state) {
    for (std::size_t at = 0; at < kBytes; at += buffer.size()) {
      benchmark::DoNotOptimize(::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(at)));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

}  // namespace

BENCHMARK_MAIN();
