// The maintenance commands against a made-up home where all eleven editors
// are installed, behind the local fake answering at once; `--version` in
// the same run is the floor each figure is read against. The no-change
// runs are measured after one run has written everything, so they show
// what a user's repeated refresh costs: reading and comparing, no writes.
// With QX_EDITOR_FILES_BENCH_EXECUTABLES naming several builds (colon-
// separated), the home is written once by the first and doctor and the
// no-change update-hooks of each are measured in it, in turns
// (--benchmark_enable_random_interleaving), with the child's CPU beside.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_spawn.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/project_store.hpp"
#include "fake-service/tool_domain_routes.hpp"

namespace {

namespace fs = std::filesystem;

struct EditorHome {
  fs::path root;
  fs::path home;
  fs::path project;
  std::vector<std::string> env;
  qx::testing::FakeService service;
  std::shared_ptr<qx::testing::AccountReadinessControls> account;

  EditorHome() {
    account = qx::testing::install_tool_domain_routes(service);
    auto store = qx::testing::ProjectStore::install(service);
    store->add_workspace("Team", "11111111-1111-4111-8111-111111111111");
    store->add_project("project", "11111111-1111-4111-8111-111111111111", std::nullopt,
                       "22222222-2222-4222-8222-222222222222");
    char pattern[] = "/tmp/qx-editor-files-XXXXXX";
    root = ::mkdtemp(pattern);
    home = root / "home";
    project = root / "project";
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    fs::create_directories(project / ".git");
    // Each editor found as it is on a user's machine: a program on PATH or
    // an extension of the code editor.
    for (const char* program :
         {"claude", "cursor", "windsurf", "copilot", "kilo", "codex", "aider", "antigravity",
          "opencode"}) {
      const fs::path file = bin / program;
      std::ofstream(file) << "#!/bin/sh\nexit 0\n";
      fs::permissions(file, fs::perms::owner_all);
    }
    for (const char* extension :
         {"saoudrizwan.claude-dev-3.0.0", "rooveterinaryinc.roo-cline-3.0.0"}) {
      fs::create_directories(home / ".vscode" / "extensions" / extension);
    }
    // The binding setup leaves in a linked checkout, which names the
    // workspace the rules refer to.
    fs::create_directories(project / ".quorvelantrix");
    std::ofstream(project / ".quorvelantrix" / "config.json")
        << R"({"workspace_id":"11111111-1111-4111-8111-111111111111","workspace_name":"Team",)"
        << R"("project_id":"22222222-2222-4222-8222-222222222222","project_name":"project"})"
        << "\n";
    fs::create_directories(home / ".quorvelantrix");
    std::ofstream(home / ".quorvelantrix" / "credentials.json")
        << R"({"api_key":"bench-key","api_url":")" << service.base_url() << "\"}\n";
    env = {"HOME=" + home.string(),
           "PATH=" + bin.string() + ":/usr/bin:/bin",
           "XDG_CONFIG_HOME=" + (home / ".config").string(),
           "QUORVELANTRIX_API_URL=" + service.base_url(),
           "QUORVELANTRIX_HOSTED_MCP_URL=" + service.base_url() + "/mcp",
           "QUORVELANTRIX_WATCH=0"};
    // The commands act on the folder they start in; the children inherit it.
    fs::current_path(project);
  }
  ~EditorHome() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

EditorHome& editor_home() {
  static EditorHome home;
  return home;
}

// Runs one command of `executable` in the project folder, adding the CPU
// it took to `cpu`; false when it did not exit 0 (or 1, when
// `findings_allowed`: doctor's status for a failed check).
bool run_command(const std::vector<std::string>& args, bool findings_allowed = false,
                 const std::string& executable = QX_EXECUTABLE, double* cpu = nullptr) {
  EditorHome& home = editor_home();
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string log = (home.root / "last-command.log").string();
  std::filesystem::remove(log);
  const pid_t pid = qx::bench::spawn_child(argv, home.env, log);
  if (pid < 0) return false;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (cpu != nullptr) {
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    *cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  if (WIFEXITED(status) &&
      (WEXITSTATUS(status) == 0 || (findings_allowed && WEXITSTATUS(status) == 1))) {
    return true;
  }
  // What the command said is the one clue a failed figure leaves.
  std::ifstream said(log);
  std::fprintf(stderr, "%s failed:\n%s\n", args.front().c_str(),
               std::string(std::istreambuf_iterator<char>(said), {}).c_str());
  return false;
}

void measure(benchmark::State& state, const std::vector<std::string>& args, bool warm_up,
             bool findings_allowed = false, const std::string& executable = QX_EXECUTABLE) {
  if (warm_up && !run_command(args, false, executable)) {
    state.SkipWithError("the first run failed");
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    if (!run_command(args, findings_allowed, executable, &cpu)) {
      state.SkipWithError("the command failed");
      break;
    }
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}

void BM_Version(benchmark::State& state) { measure(state, {"--version"}, false); }
void BM_DetectEditors(benchmark::State& state) { measure(state, {"detect-editors"}, false); }
void BM_GenerateConfigs(benchmark::State& state) {
  measure(state, {"generate-configs", "--transport", "remote"}, false);
}
void BM_UpdateConfigsUnchanged(benchmark::State& state) {
  measure(state, {"update-configs", "--scope", "all"}, true);
}
void BM_UpdateRulesUnchanged(benchmark::State& state) {
  measure(state, {"update-rules", "--scope", "all"}, true);
}
void BM_UpdateHooksUnchanged(benchmark::State& state) {
  measure(state, {"update-hooks"}, true);
}
void BM_DoctorJson(benchmark::State& state) {
  measure(state, {"doctor", "--json"}, false, true);
}
// Each editor's readiness is asked alongside the credential check, so the
// delay is paid about once, not once per query.
void BM_DoctorJsonReadinessDelayed(benchmark::State& state) {
  auto& account = *editor_home().account;
  account.set_readiness_status(200, std::chrono::milliseconds(100));
  measure(state, {"doctor", "--json"}, false, true);
  account.set_readiness_status(200);
}

// One build among others, measured in turns in the home the first wrote.
void BM_DoctorJsonOf(benchmark::State& state, const std::string& executable) {
  measure(state, {"doctor", "--json"}, false, true, executable);
}
void BM_UpdateHooksUnchangedOf(benchmark::State& state, const std::string& executable) {
  measure(state, {"update-hooks"}, false, false, executable);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::vector<std::string> builds =
      qx::bench::executables_to_compare("QX_EDITOR_FILES_BENCH_EXECUTABLES", QX_EXECUTABLE);
  if (builds.size() == 1) {
    for (const auto& [name, fn] : std::vector<std::pair<const char*, void (*)(benchmark::State&)>>{
             {"BM_Version", BM_Version},
             {"BM_DetectEditors", BM_DetectEditors},
             {"BM_GenerateConfigs", BM_GenerateConfigs},
             {"BM_UpdateConfigsUnchanged", BM_UpdateConfigsUnchanged},
             {"BM_UpdateRulesUnchanged", BM_UpdateRulesUnchanged},
             {"BM_UpdateHooksUnchanged", BM_UpdateHooksUnchanged},
             {"BM_DoctorJson", BM_DoctorJson},
             {"BM_DoctorJsonReadinessDelayed", BM_DoctorJsonReadinessDelayed}}) {
      benchmark::RegisterBenchmark(name, fn)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0)
          ->UseRealTime();
    }
  } else {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"update-configs", "--scope", "all"},
                                               {"update-rules", "--scope", "all"},
                                               {"update-hooks"}}) {
      if (!run_command(args, false, builds.front())) return 1;
    }
    for (std::size_t i = 0; i < builds.size(); ++i) {
      std::fprintf(stderr, "build:%zu is %s\n", i, builds[i].c_str());
      const std::string suffix = "/build:" + std::to_string(i);
      benchmark::RegisterBenchmark(("BM_DoctorJson" + suffix).c_str(), BM_DoctorJsonOf, builds[i])
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("BM_UpdateHooksUnchanged" + suffix).c_str(),
                                   BM_UpdateHooksUnchangedOf, builds[i])
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0)
          ->UseRealTime();
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
