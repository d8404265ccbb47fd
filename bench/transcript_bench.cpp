// Agent transcripts far longer than one hook run reads: 200 MB with no line
// feed at all, and 200 MB of ordinary JSON lines.
// - the line reader in this process, the file in the page cache (time per
//   read; target for the newline-free file: at most 1 s);
// - the real `hook session-end` as a child, against the local fake, saving
//   the transcript: wall time and the child's peak resident memory (targets
//   for the newline-free file: 1 s and 100 MB). The lines case uploads what
//   the last 64 MiB hold, so its figures are the cost of that upload.
// Peak memory is the child's own, read from wait4 in a small launcher.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-server/hook_handlers/transcript_digest.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using qx::testing::FakeService;
namespace replies = qx::testing::replies;

constexpr std::size_t kTranscriptBenchBytes = 200'000'000;

// The bench's files, written once and removed at exit.
struct TranscriptBenchFiles {
  TranscriptBenchFiles() {
    std::string pattern = (fs::temp_directory_path() / "qx-transcript-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    newline_free = dir / "newline-free.jsonl";
    lines = dir / "lines.jsonl";
    {
      std::ofstream out(newline_free, std::ios::binary);
      const std::string block(1 << 20, 'x');
      for (std::size_t written = 0; written < kTranscriptBenchBytes; written += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(
                                    std::min(block.size(), kTranscriptBenchBytes - written)));
      }
    }
    {
      // A turn of four entries, about 1 KB each, as an agent writes them.
      const std::string text(900, 'w');
      std::string turn;
      turn +=
          Json{{"type", "user"}, {"content", text}, {"timestamp", "2024-05-01T10:00:00Z"}}.dump();
      turn += "\n";
      turn += Json{{"type", "tool_use"},
                   {"name", "Edit"},
                   {"input", {{"file_path", "/w/src/a.cc"}, {"old_string", text}}},
                   {"timestamp", "2024-05-01T10:00:01Z"}}
                  .dump();
      turn += "\n";
      turn += Json{{"type", "tool_result"}, {"name", "Edit"}, {"content", text}}.dump();
      turn += "\n";
      turn += Json{{"type", "assistant"}, {"content", text}, {"timestamp", "2024-05-01T10:00:02Z"}}
                  .dump();
      turn += "\n";
      std::ofstream out(lines, std::ios::binary);
      for (std::size_t written = 0; written < kTranscriptBenchBytes; written += turn.size()) {
        out << turn;
      }
    }
  }
  ~TranscriptBenchFiles() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  fs::path dir;
  fs::path newline_free;
  fs::path lines;
};

const TranscriptBenchFiles& transcript_files() {
  static const TranscriptBenchFiles files;
  return files;
}

void read_transcript_case(benchmark::State& state, const fs::path& file) {
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    const bool read =
        qx::server::hooks::read_transcript_lines(file, [&](std::string_view) { ++lines; });
    if (!read) {
      state.SkipWithError("the transcript could not be read");
      return;
    }
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["file_mb"] = static_cast<double>(kTranscriptBenchBytes) / 1e6;
}

void BM_ReadTranscriptNewlineFree(benchmark::State& state) {
  read_transcript_case(state, transcript_files().newline_free);
}
BENCHMARK(BM_ReadTranscriptNewlineFree)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadTranscriptLines(benchmark::State& state) {
  read_transcript_case(state, transcript_files().lines);
}
BENCHMARK(BM_ReadTranscriptLines)->Unit(benchmark::kMillisecond)->Iterations(5);

struct HookRun {
  double seconds = 0;
  double max_rss_mb = 0;
  int exit_code = -1;
};

// `hook session-end` through the peak-memory launcher, the payload on
// standard input, both output streams to /dev/null.
HookRun run_session_end(const fs::path& payload, const std::vector<std::string>& env) {
  const fs::path result = payload.string() + ".rss";
  std::vector<std::string> args = {QX_PEAK_RSS_CHILD, result.string(), QX_EXECUTABLE, "hook",
                                   "session-end"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, payload.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  HookRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return run;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(result);
  long peak_kb = 0;
  if (!(in >> run.exit_code >> peak_kb)) run.exit_code = -1;
  run.max_rss_mb = static_cast<double>(peak_kb) / 1024.0;
  return run;
}

void session_end_case(benchmark::State& state, const fs::path& transcript) {
  static FakeService fake;
  fake.route("POST", "/api/v1/transcripts", replies::json("{}", 201));
  fake.route("POST", "/api/v1/memory/events", replies::json("{}", 201));
  const fs::path home = transcript_files().dir / "home";
  fs::create_directories(home);
  const fs::path payload = transcript_files().dir / "payload.json";
  const Json body = {{"session_id", "bench"},
                     {"reason", "clear"},
                     {"transcript_path", transcript.string()},
                     {"cwd", home.string()}};
  std::ofstream(payload, std::ios::binary) << body.dump();
  const std::vector<std::string> env = {
      "HOME=" + home.string(), "PATH=/usr/bin:/bin", "QUORVELANTRIX_API_KEY=bench-key",
      "QUORVELANTRIX_API_URL=" + fake.base_url(), "QUORVELANTRIX_TRANSCRIPTS_ENABLED=true"};
  double peak = 0;
  std::size_t uploaded = 0;
  for (auto _ : state) {
    fake.clear_requests();
    const HookRun run = run_session_end(payload, env);
    if (run.exit_code != 0) {
      state.SkipWithError("the hook failed");
      return;
    }
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.max_rss_mb);
    uploaded = 0;
    for (const auto& request : fake.requests()) {
      if (request.path == "/api/v1/transcripts") uploaded += request.body.size();
    }
  }
  fake.clear_requests();
  state.counters["max_rss_mb"] = peak;
  state.counters["upload_mb"] = static_cast<double>(uploaded) / 1e6;
}

void BM_SessionEndHookNewlineFree(benchmark::State& state) {
  session_end_case(state, transcript_files().newline_free);
  state.counters["rss_target_mb"] = 100;
}
BENCHMARK(BM_SessionEndHookNewlineFree)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void BM_SessionEndHookLines(benchmark::State& state) {
  session_end_case(state, transcript_files().lines);
}
BENCHMARK(BM_SessionEndHookLines)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
