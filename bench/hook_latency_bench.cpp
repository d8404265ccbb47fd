// Wall time of whole hook processes, as an agent pays it: each iteration
// starts /bin/true, `--version` and the hook case one after the other, so
// the three see the same machine state. The reported time is the case's;
// the counters give the two references and the ratios to them (compare
// medians: run with --benchmark_repetitions=9
// --benchmark_report_aggregates_only=true).
//
// The fake service answers at once from this process; the hook's home is a
// fresh folder per case.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  fs::path input = "/dev/null";
  fs::path cwd;
};

// Microseconds from spawn to reaped exit.
double run_us(const Run& run) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, run.input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (!run.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, run.cwd.c_str());
  std::vector<std::string> args = run.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = run.env;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) std::abort();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  const auto end = Clock::now();
  posix_spawn_file_actions_destroy(&fa);
  return std::chrono::duration<double, std::micro>(end - start).count();
}

struct Home {
  Home() {
    std::string pattern = (fs::temp_directory_path() / "qx-hook-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

struct Case {
  std::vector<std::string> args;
  std::string payload;
  bool with_key = false;
  std::vector<std::string> extra_env;
};

void run_case(benchmark::State& state, const Case& c) {
  qx::testing::FakeService fake;
  fake.route("*", "/*", qx::testing::replies::json("{}"));
  Home home;
  write_file(home.path / "payload.json", c.payload);

  std::vector<std::string> env = {"HOME=" + home.path.string(),
                                  "PATH=/usr/bin:/bin",
                                  "QUORVELANTRIX_API_URL=" + fake.base_url()};
  if (c.with_key) env.push_back("QUORVELANTRIX_API_KEY=bench-key");
  env.insert(env.end(), c.extra_env.begin(), c.extra_env.end());

  Run truth{{"/bin/true"}, env, "/dev/null", {}};
  Run version{{QX_EXECUTABLE, "--version"}, env, "/dev/null", {}};
  Run hook{{QX_EXECUTABLE}, env, home.path / "payload.json", home.path};
  hook.argv.insert(hook.argv.end(), c.args.begin(), c.args.end());

  double true_total = 0;
  double version_total = 0;
  double hook_total = 0;
  for (auto _ : state) {
    const double t = run_us(truth);
    const double v = run_us(version);
    const double h = run_us(hook);
    true_total += t;
    version_total += v;
    hook_total += h;
    state.SetIterationTime(h / 1e6);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["true_us"] = true_total / n;
  state.counters["version_us"] = version_total / n;
  state.counters["x_true"] = hook_total / true_total;
  state.counters["x_version"] = hook_total / version_total;
}

Case make_case(std::vector<std::string> args, std::string payload = "", bool with_key = false,
               std::vector<std::string> extra_env = {}) {
  return Case{std::move(args), std::move(payload), with_key, std::move(extra_env)};
}

// A stop payload of about 60 MB: many small records beside the few keys
// the hook reads, as a long tool result would bring.
std::string large_stop_payload() {
  std::string out = R"({"session_id":"s","hook_event_name":"Stop","details":[)";
  for (std::size_t i = 0; out.size() < (std::size_t{60} << 20); ++i) {
    if (i > 0) out.push_back(',');
    out += R"({"path":"src/module_)" + std::to_string(i % 977) + R"(/file.cpp","line":)" +
           std::to_string(i % 4099) + R"(,"text":"  const auto value = compute(\"x\", )" +
           std::to_string(i) + R"();","tags":["a","b"],"score":0.75})";
  }
  out += "]}\n";
  return out;
}

void register_cases() {
  const std::string claude_prompt =
      R"({"session_id":"s","cwd":"/tmp","hook_event_name":"UserPromptSubmit","prompt":"hi"})";
  const std::vector<std::pair<std::string, Case>> cases = {
      {"version", make_case({"--version"})},
      {"empty_answer/config-change", make_case({"hook", "config-change"})},
      {"unknown_name", make_case({"hook", "no-such-hook"})},
      {"switch_off/stop",
       make_case({"hook", "stop"}, "{}", true, {"QUORVELANTRIX_STOP_ENABLED=false"})},
      {"keyless/stop", make_case({"hook", "stop"}, R"({"session_id":"s"})")},
      {"git_outside_repo/post-commit", make_case({"hook", "git-post-commit"})},
      {"request/stop", make_case({"hook", "stop"}, R"({"session_id":"s"})", true)},
      {"request/user-prompt-submit",
       make_case({"hook", "user-prompt-submit"}, claude_prompt, true)},
      {"large_payload/stop", make_case({"hook", "stop"}, large_stop_payload())},
  };
  for (const auto& [name, c] : cases) {
    benchmark::RegisterBenchmark(("hook/" + name).c_str(),
                                 [c](benchmark::State& s) { run_case(s, c); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
}

const bool registered = (register_cases(), true);

}  // namespace

BENCHMARK_MAIN();
