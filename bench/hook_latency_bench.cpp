// Wall time of whole hook processes, as an agent pays it: each iteration
// starts /bin/true, `--version` and the hook case one after the other, so
// the three see the same machine state. The reported time is the case's;
// the counters give the two references, the ratios to them and the hook
// process's own CPU time (cpu_us), which a loaded machine sways less
// (compare medians: run with --benchmark_repetitions=9
// --benchmark_report_aggregates_only=true).
//
// A case that makes a request is also set against a small C program that
// loads libcurl as our client does and sends the very request the hook sent
// (ref_us, x_ref): what the request costs at the least.
//
// The fake service answers at once from this process; the hook's home is a
// fresh folder per case. QX_HOOK_BENCH_EXECUTABLE times another build.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "support/key_material.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  fs::path input = "/dev/null";
  fs::path cwd;
};

// Microseconds from spawn to reaped exit; the wait status in *status, and
// the child's own CPU time (user and system) in *cpu_us, which a loaded
// machine sways less than the wall time.
double run_us(const Run& run, int* status_out = nullptr, double* cpu_us = nullptr) {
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
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  const auto end = Clock::now();
  posix_spawn_file_actions_destroy(&fa);
  if (status_out != nullptr) *status_out = status;
  if (cpu_us != nullptr) {
    const auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    *cpu_us = micros(usage.ru_utime) + micros(usage.ru_stime);
  }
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
  bool with_reference = false;
  // The hook runs in a checkout bound to a project, whose path stands for
  // "{checkout}" in the payload.
  bool in_checkout = false;
  // Text no request may carry: a key the hook must have marked.
  std::string never_sent = {};
  // The home's installation state, where there is one: the editors set up,
  // and those uninstalled, whose hooks answer as a no-op.
  std::string installation = {};
};

// The server timed: this build's, or another's (today's, to compare) named
// by QX_HOOK_BENCH_EXECUTABLE.
std::string hook_executable() {
  const char* other = std::getenv("QX_HOOK_BENCH_EXECUTABLE");
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(QX_EXECUTABLE);
}

// A checkout bound to a project as `init` leaves it: its folder identity
// and its binding, and a source file an agent edits.
fs::path bound_checkout(const fs::path& home) {
  const fs::path root = home / "repo";
  const std::string fingerprint = "git-common-dir-v1:33333333-3333-4333-8333-333333333333";
  write_file(root / ".quorvelantrix/folder-id", fingerprint);
  write_file(root / ".quorvelantrix/config.json",
             R"({"project_id":"3f2b9c1e-7a4d-4e8b-9c3f-1a2b3c4d5e6f",)"
             R"("workspace_id":"8e7d6c5b-4a39-4281-9f0e-1d2c3b4a5968","checkout_root":")" +
                 fs::canonical(root).string() +
                 R"(","checkout_identity_kind":"folder","repository_fingerprint":")" +
                 fingerprint + R"("})");
  write_file(root / "src/app.py", "def answer():\n    return 42\n");
  return fs::canonical(root);
}

std::string replaced_all(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The C program's command line for the request the hook just sent: the same
// target, body and header lines. Host and Content-Length follow from the
// URL and the body; Accept and Accept-Encoding are libcurl's own defaults
// with every decoder on, as in our client.
std::optional<Run> reference_run(const qx::testing::FakeService& fake, const fs::path& home,
                                 const std::vector<std::string>& env) {
  const auto requests = fake.requests();
  if (requests.size() != 1) return std::nullopt;
  const auto& sent = requests.front();
  if (sent.method != "POST") return std::nullopt;
  write_file(home / "reference-body", sent.body);
  Run run{
      {QX_CURL_POST_REFERENCE, fake.base_url() + sent.target, (home / "reference-body").string()},
      env,
      "/dev/null",
      home};
  for (const auto& [name, value] : sent.headers) {
    std::string lower;
    for (char ch : name)
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    if (lower == "host" || lower == "content-length" || lower == "accept" ||
        lower == "accept-encoding") {
      continue;
    }
    run.argv.push_back(name + ": " + value);
  }
  return run;
}

void run_case(benchmark::State& state, const Case& c) {
  qx::testing::FakeService fake;
  fake.route("*", "/*", qx::testing::replies::json("{}"));
  Home home;
  fs::path cwd = home.path;
  std::string payload = c.payload;
  if (c.in_checkout) {
    cwd = bound_checkout(home.path);
    payload = replaced_all(payload, "{checkout}", cwd.string());
  }
  write_file(home.path / "payload.json", payload);
  if (!c.installation.empty()) {
    write_file(home.path / ".quorvelantrix" / "installation.json", c.installation);
  }

  std::vector<std::string> env = {"HOME=" + home.path.string(),
                                  "PATH=/usr/bin:/bin",
                                  "QUORVELANTRIX_API_URL=" + fake.base_url()};
  if (c.with_key) env.push_back("QUORVELANTRIX_API_KEY=bench-key");
  env.insert(env.end(), c.extra_env.begin(), c.extra_env.end());

  Run truth{{"/bin/true"}, env, "/dev/null", {}};
  const std::string executable = hook_executable();
  Run version{{executable, "--version"}, env, "/dev/null", {}};
  Run hook{{executable}, env, home.path / "payload.json", cwd};
  hook.argv.insert(hook.argv.end(), c.args.begin(), c.args.end());

  std::optional<Run> reference;
  if (c.with_reference) {
    // One hook run first, to learn the request it makes.
    int status = 0;
    run_us(hook, &status);
    if (!succeeded(status)) {
      state.SkipWithError("the hook failed");
      return;
    }
    reference = reference_run(fake, home.path, env);
    if (!reference) {
      state.SkipWithError("the hook did not make exactly one POST");
      return;
    }
    run_us(*reference, &status);
    if (!succeeded(status) || fake.request_count() != 2) {
      state.SkipWithError("the reference request failed");
      return;
    }
  }

  double true_total = 0;
  double version_total = 0;
  double hook_total = 0;
  double hook_cpu_total = 0;
  double reference_total = 0;
  for (auto _ : state) {
    const double t = run_us(truth);
    const double v = run_us(version);
    double cpu = 0;
    const double h = run_us(hook, nullptr, &cpu);
    hook_cpu_total += cpu;
    true_total += t;
    version_total += v;
    hook_total += h;
    if (reference) reference_total += run_us(*reference);
    state.SetIterationTime(h / 1e6);
  }
  if (!c.never_sent.empty()) {
    for (const auto& sent : fake.requests()) {
      if (sent.body.find(c.never_sent) != std::string::npos) {
        state.SkipWithError("the key went out unmarked");
        return;
      }
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["true_us"] = true_total / n;
  state.counters["version_us"] = version_total / n;
  state.counters["x_true"] = hook_total / true_total;
  state.counters["x_version"] = hook_total / version_total;
  state.counters["cpu_us"] = hook_cpu_total / n;
  if (reference) {
    state.counters["ref_us"] = reference_total / n;
    state.counters["x_ref"] = hook_total / reference_total;
  }
}

Case make_case(std::vector<std::string> args, std::string payload = "", bool with_key = false,
               std::vector<std::string> extra_env = {}) {
  return Case{std::move(args), std::move(payload), with_key, std::move(extra_env)};
}

// A payload of about 60 MB after `head`: many small records beside the few
// keys the hook reads, as a long tool result would bring.
std::string large_payload(std::string_view head) {
  std::string out(head);
  for (std::size_t i = 0; out.size() < (std::size_t{60} << 20); ++i) {
    if (i > 0) out.push_back(',');
    out += R"({"path":"src/module_)" + std::to_string(i % 977) + R"(/file.cpp","line":)" +
           std::to_string(i % 4099) + R"(,"text":"  const auto value = compute(\"x\", )" +
           std::to_string(i) + R"();","tags":["a","b"],"score":0.75})";
  }
  out += "]}\n";
  return out;
}

// A Stop payload whose last assistant message is about `size` bytes of
// prose and code, with an OpenSSH private key pasted in its middle when
// `with_key`: the message is judged for keys before it is sent.
std::string stop_with_message(std::size_t size, bool with_key) {
  const std::string paragraph =
      "The parser now keeps the first line of a transcript's window; `window_start` moves back "
      "to the line's start.\n    const auto at = text.rfind('\\n', start);\n";
  std::string message;
  while (message.size() < size / 2) message += paragraph;
  if (with_key) {
    message += "Here is the deploy key you asked about:\n" + qx::testing::openssh_private_key();
  }
  while (message.size() < size) message += paragraph;
  return R"({"session_id":"s","hook_event_name":"Stop","last_assistant_message":)" +
         nlohmann::json(message).dump() + "}";
}

// A Stop payload whose last assistant message is `size` bytes of this
// repository's sources below src/mcp-types, as an agent repeats the code it
// read: code's escapes throughout, and no key.
std::string stop_with_sources(std::size_t size) {
  std::string sources;
  std::vector<fs::path> files;
  for (const auto& entry :
       fs::recursive_directory_iterator(fs::path(QX_SOURCE_DIR) / "src" / "mcp-types")) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    sources.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (sources.size() >= size) break;
  }
  std::string message;
  while (message.size() < size) message += sources.substr(0, size - message.size());
  return R"({"session_id":"s","hook_event_name":"Stop","last_assistant_message":)" +
         nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "}";
}

// The key's second line, which a marked message no longer holds.
Case with_pasted_key(Case c) {
  const std::string key = qx::testing::openssh_private_key();
  const std::size_t second = key.find('\n') + 1;
  c.never_sent = key.substr(second, key.find('\n', second) - second);
  return c;
}

Case with_reference(Case c) {
  c.with_reference = true;
  return c;
}

Case in_checkout(Case c) {
  c.in_checkout = true;
  return c;
}

// A home set up for Claude Code and Cursor, with `uninstalled` marked as
// uninstall leaves it.
Case installed(Case c, std::string_view uninstalled) {
  c.installation =
      R"({"schema_version":1,"installation_id":"11111111-1111-4111-8111-111111111111",)"
      R"("created_at":"2026-01-01T00:00:00Z","configured_clients":["cursor"])";
  if (!uninstalled.empty()) {
    c.installation += R"(,"hooks_uninstalled":[")" + std::string(uninstalled) + R"("])";
  }
  c.installation += "}";
  return c;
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
      {"request/stop", with_reference(make_case({"hook", "stop"}, R"({"session_id":"s"})", true))},
      {"message_4k/stop", make_case({"hook", "stop"}, stop_with_message(4096, false), true)},
      // Set up, the hook reads the state once for the uninstall mark; the
      // editor uninstalled, it answers as a no-op and sends nothing.
      {"message_4k_installed/stop",
       installed(make_case({"hook", "stop"}, stop_with_message(4096, false), true), "")},
      {"message_4k_uninstalled/stop",
       installed(make_case({"hook", "stop"}, stop_with_message(4096, false), true), "claude")},
      {"message_4k_key/stop",
       with_pasted_key(make_case({"hook", "stop"}, stop_with_message(4096, true), true))},
      {"message_1m/stop", make_case({"hook", "stop"}, stop_with_message(1 << 20, false), true)},
      {"message_1m_key/stop",
       with_pasted_key(make_case({"hook", "stop"}, stop_with_message(1 << 20, true), true))},
      {"message_1m_sources/stop", make_case({"hook", "stop"}, stop_with_sources(1 << 20), true)},
      {"request/user-prompt-submit",
       make_case({"hook", "user-prompt-submit"}, claude_prompt, true)},
      {"large_payload/stop",
       make_case({"hook", "stop"},
                 large_payload(R"({"session_id":"s","hook_event_name":"Stop","details":[)"))},
      // An agent's edit of a file in a bound checkout: the file's checks
      // and its upload.
      {"edit/post-tool-use",
       in_checkout(
           make_case({"hook", "post-tool-use"},
                     R"({"session_id":"s","hook_event_name":"PostToolUse","cwd":"{checkout}",)"
                     R"("tool_name":"Edit","tool_input":{"file_path":"{checkout}/src/app.py",)"
                     R"("old_string":"41","new_string":"42"},"tool_response":{"success":true}})",
                     true))},
      {"large_payload/post-tool-use",
       make_case(
           {"hook", "post-tool-use"},
           large_payload(
               R"({"session_id":"s","hook_event_name":"PostToolUse","tool_name":"Grep","tool_input":{"pattern":"x"},"tool_response":[)"))},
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
