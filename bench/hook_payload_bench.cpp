// Reading and parsing a large hook payload in-process, as a hook does
// before its handler runs: from a file (read to its end) and from a pipe
// the writer keeps open after the payload (read until the whole value and
// the quiet time after it; the quiet time, 100 ms by default, is part of
// what the hook pays and is in the figure).
//
// Two shapes of about 60 MB: a tool response of many small records, and
// one long string with escapes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>

#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-server/hook_handlers/post_tool_use.hpp"

namespace {

namespace fs = std::filesystem;
namespace hooks = qx::server::hooks;

constexpr std::size_t kPayloadBytes = std::size_t{60} << 20;

std::string many_records_payload() {
  std::string out =
      R"({"session_id":"s1","hook_event_name":"PostToolUse","tool_name":"Grep","tool_input":{"pattern":"x"},"tool_response":[)";
  for (std::size_t i = 0; out.size() < kPayloadBytes; ++i) {
    if (i > 0) out.push_back(',');
    out += R"({"path":"src/module_)" + std::to_string(i % 977) + R"(/file.cpp","line":)" +
           std::to_string(i % 4099) + R"(,"text":"  const auto value = compute(\"x\", )" +
           std::to_string(i) + R"();","tags":["a","b"],"score":0.75})";
  }
  out += "]}\n";
  return out;
}

std::string long_string_payload() {
  std::string out =
      R"({"session_id":"s1","hook_event_name":"PostToolUse","tool_name":"Read","tool_response":")";
  const std::string line = R"(int main() { std::puts(\"caf\u00e9 \\ done\"); }\n)";
  while (out.size() < kPayloadBytes) out += line;
  out += "\"}\n";
  return out;
}

const std::string& payload_of(int shape) {
  static const std::string records = many_records_payload();
  static const std::string text = long_string_payload();
  return shape == 0 ? records : text;
}

void check_reading(benchmark::State& state, const hooks::StdinRead& input) {
  const hooks::PayloadReading reading = hooks::parse_hook_payload(input, "PostToolUse");
  if (!reading.diagnostic.empty() || !reading.payload.is_object()) {
    state.SkipWithError(reading.diagnostic.c_str());
  }
  benchmark::DoNotOptimize(reading.payload.size());
}

void BM_PayloadFromFile(benchmark::State& state) {
  const std::string& payload = payload_of(static_cast<int>(state.range(0)));
  const fs::path file =
      fs::temp_directory_path() / ("qx-payload-bench-" + std::to_string(getpid()));
  std::ofstream(file, std::ios::binary) << payload;
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const hooks::StdinRead input = hooks::read_hook_input(fd, hooks::StdinUntil::json_value);
    ::close(fd);
    check_reading(state, input);
  }
  fs::remove(file);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

void BM_PayloadFromHeldPipe(benchmark::State& state) {
  const std::string& payload = payload_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    // The writer sends everything and keeps its end open until the reader
    // is done, as an agent may.
    std::thread writer([&] {
      std::size_t sent = 0;
      while (sent < payload.size()) {
        const ssize_t n = ::write(fds[1], payload.data() + sent, payload.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    });
    const hooks::StdinRead input = hooks::read_hook_input(fds[0], hooks::StdinUntil::json_value);
    writer.join();
    ::close(fds[1]);
    ::close(fds[0]);
    check_reading(state, input);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

// The file read and parsed, and the payload then held as the post-tool-use
// hook holds it (a tool response is what makes a payload this large) until
// it goes.
void BM_ToolCallFromFile(benchmark::State& state) {
  const std::string& payload = payload_of(static_cast<int>(state.range(0)));
  const fs::path file = fs::temp_directory_path() / ("qx-payload-call-" + std::to_string(getpid()));
  std::ofstream(file, std::ios::binary) << payload;
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const hooks::StdinRead input = hooks::read_hook_input(fd, hooks::StdinUntil::json_value);
    ::close(fd);
    hooks::PayloadReading reading = hooks::parse_hook_payload(input, "PostToolUse");
    if (!reading.diagnostic.empty()) state.SkipWithError(reading.diagnostic.c_str());
    const hooks::PostToolUseCall call =
        hooks::normalize_post_tool_use_call(std::move(reading.payload));
    benchmark::DoNotOptimize(call.tool_response->size());
  }
  fs::remove(file);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

// As the post-tool-use hook reads a call of another server's tool: the
// response checked as JSON but not built.
void BM_PostToolUseCallFromFile(benchmark::State& state) {
  const std::string& payload = payload_of(static_cast<int>(state.range(0)));
  const fs::path file = fs::temp_directory_path() / ("qx-payload-post-" + std::to_string(getpid()));
  std::ofstream(file, std::ios::binary) << payload;
  constexpr std::string_view kDeferred[] = {"tool_response", "toolResponse"};
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const hooks::StdinRead input = hooks::read_hook_input(fd, hooks::StdinUntil::json_value);
    ::close(fd);
    auto read = hooks::parse_hook_payload_deferring(input.bytes, kDeferred);
    if (!read) state.SkipWithError("payload not read");
    const hooks::PostToolUseCall call =
        hooks::normalize_post_tool_use_call(std::move(read->payload));
    benchmark::DoNotOptimize(call.tool_name.size());
  }
  fs::remove(file);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

// The two halves apart: reading the file, and parsing bytes in memory.
void BM_PayloadReadOnly(benchmark::State& state) {
  const std::string& payload = payload_of(static_cast<int>(state.range(0)));
  const fs::path file = fs::temp_directory_path() / ("qx-payload-read-" + std::to_string(getpid()));
  std::ofstream(file, std::ios::binary) << payload;
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const hooks::StdinRead input = hooks::read_hook_input(fd, hooks::StdinUntil::json_value);
    ::close(fd);
    if (input.bytes.size() != payload.size()) state.SkipWithError("short read");
  }
  fs::remove(file);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

void BM_PayloadParseOnly(benchmark::State& state) {
  const hooks::StdinRead input{payload_of(static_cast<int>(state.range(0))), {}};
  for (auto _ : state) check_reading(state, input);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.bytes.size()));
}

// The completeness check alone, over the whole payload in read-sized chunks.
void BM_ValueEndScan(benchmark::State& state) {
  const std::string& payload = payload_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    hooks::JsonValueEnd end;
    for (std::size_t at = 0; at < payload.size(); at += 65536) {
      end.feed(std::string_view(payload).substr(at, 65536));
    }
    if (!end.complete()) state.SkipWithError("payload not seen as complete");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

BENCHMARK(BM_PayloadFromFile)->ArgName("shape")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayloadFromHeldPipe)
    ->ArgName("shape")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ToolCallFromFile)->ArgName("shape")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostToolUseCallFromFile)->ArgName("shape")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayloadReadOnly)->ArgName("shape")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayloadParseOnly)->ArgName("shape")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueEndScan)->ArgName("shape")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
