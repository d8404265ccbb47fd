// What each radix row of the key scan's decoders, and the hex records row,
// costs over a MiB: on this repository's own sources, English prose and
// JSON log lines, which hold none of their encodings, beside memchr over
// the same bytes and the walk that indexes the layer for all rows; and on
// each row's worst inputs, its anchor repeated with nothing behind it and
// stretches that come near to a value and are refused at their end. A row's
// cost must stay near memchr's on the first and linear on the rest.
#include <benchmark/benchmark.h>

#include "project_sources.hpp"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/decoders/base32.hpp"
#include "mcp-types/key_check/decoders/base64url.hpp"
#include "mcp-types/key_check/decoders/base85.hpp"
#include "mcp-types/key_check/decoders/encoded_words.hpp"
#include "mcp-types/key_check/decoders/utf16_text.hpp"
#include "mcp-types/key_check/decoders/uuencode.hpp"
#include "mcp-types/key_check/decoders/record_formats.hpp"

namespace {

namespace fs = std::filesystem;
using qx::types::decoders::Decoder;
using qx::types::decoders::LayerIndex;
using qx::types::decoders::Segment;
using qx::types::decoders::Sink;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A sink with room for all, which keeps only the count.
class Counted : public Sink {
 public:
  std::size_t room() const override { return std::size_t{64} << 20; }
  bool take(Segment&& segment) override {
    ++segments;
    bytes += segment.bytes.size();
    return true;
  }
  void not_judged(std::size_t) override {}
  std::size_t segments = 0;
  std::size_t bytes = 0;
};

std::string repeated(std::string_view unit, std::size_t size = kMiB) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  out.resize(size);
  return out;
}

std::string sources() {
  static const std::string text = qx::bench::project_sources(kMiB);
  return text;
}

struct Input {
  const char* name;
  std::function<std::string()> make;
};

// `count` bytes that look like nothing in particular, as base85 writes
// them: a value that decodes to no key.
std::string base85_of_bytes(std::size_t count, std::uint32_t seed) {
  constexpr std::string_view alphabet =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+-;<=>?@^_`{|}~";
  std::string out;
  for (std::size_t at = 0; at < count; at += 4) {
    std::uint32_t group = 0;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1664525u + 1013904223u;
      group = (group << 8) | (seed >> 24);
    }
    char chars[5];
    for (int k = 4; k >= 0; --k, group /= 85) chars[k] = alphabet[group % 85];
    out.append(chars, 5);
  }
  return out;
}

// uuencode's data lines of such bytes, without their "begin" line.
std::string uuencode_lines(std::size_t size) {
  std::string out;
  std::uint32_t seed = 11;
  while (out.size() < size) {
    out += 'M';
    for (int k = 0; k < 60; ++k) {
      seed = seed * 1664525u + 1013904223u;
      out += static_cast<char>(0x21 + (seed >> 24) % 64);
    }
    out += '\n';
  }
  out.resize(size);
  return out;
}

const std::vector<Input>& inputs() {
  static const std::vector<Input> all{
      {"sources", sources},
      {"prose",
       [] {
         return repeated(
             "The deploy notes say that the key was rotated on Tuesday, and that the old one "
             "should be removed from every host before the end of the week. Nobody did.\n");
       }},
      {"json-log",
       [] {
         return repeated(
             "{\"ts\":\"2026-12-31T23:59:59.123Z\",\"level\":\"info\",\"msg\":\"request done\","
             "\"path\":\"/api/v1/items?id=42\",\"ms\":12.5,\"trace\":\"00-4bf92f3577b34da6a3"
             "ce929d0e0e4736-00f067aa0ba902b7-01\"}\n");
       }},
      // The anchors and near-values of each row.
      {"base32-near", [] { return repeated("ABCDEFGHIJKLMNOPQRSTUVWXYZa "); }},
      {"base32-lines", [] { return repeated("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGH\n"); }},
      {"printable-runs", [] { return repeated("!#$%&()*+-;<=>?@^_`{|}~!#$%&()* "); }},
      {"ascii85-marks", [] { return repeated("<~"); }},
      {"ascii85-open", [] { return repeated("<~ABCDEFGHIJKLMNOPQRSTUVWXYZ "); }},
      {"git-marks", [] { return repeated("GIT binary patch\nliteral 12\n"); }},
      {"uuencode-marks", [] { return repeated("begin 644 k\nM"); }},
      {"encoded-word-marks", [] { return repeated("=?utf-8?b?"); }},
      {"encoded-word-open", [] { return repeated("=?utf-8?b?QUJDREVGR0hJSktMTU5PUFFS "); }},
      {"url-near", [] { return repeated("abc-def_ghi-jkl_mno-pqr_stu-vwx_yz "); }},
      // Values beside a name and code's marks, each read from every place
      // it may begin at; lines like uuencode's without their "begin".
      {"base85-assigned",
       [] {
         std::string out;
         for (std::uint32_t seed = 1; out.size() < kMiB; ++seed) {
           out += "const key" + std::to_string(seed % 10) + "='" + base85_of_bytes(48, seed) +
                  "';\n";
         }
         out.resize(kMiB);
         return out;
       }},
      {"uuencode-lines", [] { return uuencode_lines(kMiB); }},
      {"zeros", [] { return std::string(kMiB, '\0'); }},
      {"utf16-near", [] { return repeated(std::string("A\0B\0C\0D\0E\0F\0G\0H\0", 16) + "xy"); }},
      // Lines of a record's shape whose checksums fail, each read to its
      // end, behind a gutter of colons each tried as a mark.
      {"ihex-near",
       [] {
         return repeated(std::string(60, ':') + ":FF000000" + std::string(2 * 255, '0') + "00\n");
       }},
      {"srec-near", [] { return repeated("S3" + std::string(2 * 256, '1') + "\n"); }},
  };
  return all;
}

void BM_Memchr(benchmark::State& state, const Input& input) {
  const std::string text = input.make();
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(text.data(), '\x01', text.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The one walk the rows share, which finds where each row's candidates
// stand.
void BM_LayerIndex(benchmark::State& state, const Input& input) {
  const std::string text = input.make();
  for (auto _ : state) {
    const LayerIndex index(text);
    benchmark::DoNotOptimize(index.runs(qx::types::decoders::RunAlphabet::Printable).size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// A row over the layer's index, built once: what the row adds to it.
void BM_Row(benchmark::State& state, const Decoder& row, const Input& input) {
  const std::string text = input.make();
  const LayerIndex index(text);
  Counted counted;
  for (auto _ : state) {
    counted = Counted{};
    row.find(text, index, counted);
    benchmark::DoNotOptimize(counted.segments);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["segments"] = static_cast<double>(counted.segments);
}

const bool registered = [] {
  for (const Input& input : inputs()) {
    benchmark::RegisterBenchmark((std::string("BM_Memchr/") + input.name).c_str(), BM_Memchr,
                                 input);
    benchmark::RegisterBenchmark((std::string("BM_LayerIndex/") + input.name).c_str(),
                                 BM_LayerIndex, input)
        ->Unit(benchmark::kMillisecond);
    namespace rows = qx::types::decoders;
    for (const Decoder* row : {&rows::base32_decoder(), &rows::base85_decoder(),
                               &rows::uuencode_decoder(), &rows::encoded_word_decoder(),
                               &rows::base64url_decoder(), &rows::utf16_text_decoder()}) {
      benchmark::RegisterBenchmark(("BM_Radix/" + std::string(row->name) + "/" + input.name).c_str(),
                                   BM_Row, *row, input)
          ->Unit(benchmark::kMillisecond);
    }
    for (const Decoder& row : qx::types::decoders::record_format_decoders()) {
      benchmark::RegisterBenchmark((std::string("BM_Records/") + input.name).c_str(), BM_Row, row, input)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
