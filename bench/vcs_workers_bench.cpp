// The context tool's version-control workers. The fan-out against the
// in-process fake with every route answering after 200 ms and five named
// repositories: one listing, then fifteen repository requests and the
// notifications all in flight at once, so a run costs about two delays
// (400 ms), where one request after another would cost seventeen. The git
// probe on a real repository, beside the bare `git log -n5` it runs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "fake-service/fake_service.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/records/context_nested.hpp"
#include "mcp-tools/domains/session/session_vcs_workers.hpp"
#include "mcp-types/process/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qx;
namespace replies = qx::testing::replies;

constexpr const char* kVcsBenchWs = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b41";

void BM_FetchVcsContext(benchmark::State& state) {
  testing::FakeService fake;
  const std::string base = std::string("/api/v1/integrations/workspaces/") + kVcsBenchWs + "/vcs";
  nlohmann::json listing = nlohmann::json::array();
  for (int i = 0; i < 5; ++i) listing.push_back({{"full_name", "acme/repo-" + std::to_string(i)}});
  const auto delay = std::chrono::milliseconds(200);
  fake.route("GET", base + "/repos", replies::slow(replies::json(listing.dump()), delay));
  fake.route("GET", base + "/repos/:name/*", replies::slow(replies::json(R"([{"id": 1}])"), delay));
  fake.route("GET", base + "/notifications", replies::slow(replies::json("[]"), delay));
  types::ClientConfig config;
  config.base_url = fake.base_url();
  config.api_key = "bench-key";
  const auto client = client::new_mcp_client(config).value();
  types::Runtime runtime(4);
  const auto workspace = *types::Uuid::parse(kVcsBenchWs);
  for (auto _ : state) {
    auto vcs = tools::fetch_vcs_context(runtime, client, workspace);
    if (!vcs || vcs->open_pulls.size() != 5) state.SkipWithError("incomplete fan-out");
    benchmark::DoNotOptimize(vcs);
  }
  runtime.shutdown(types::Deadline::after(std::chrono::seconds(5)));
}
BENCHMARK(BM_FetchVcsContext)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A repository with ten commits, removed when the process ends.
const fs::path& bench_repo() {
  static const fs::path repo = [] {
    std::string pattern = (fs::temp_directory_path() / "qx-git-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    auto git = [&](std::initializer_list<std::string_view> args) {
      types::Command command("git");
      command.cwd(dir.string())
          .env("GIT_CONFIG_GLOBAL", "/dev/null")
          .args({"-c", "user.name=b", "-c", "user.email=b@example.invalid"})
          .args(args);
      (void)types::run_process(command);
    };
    git({"init", "-q"});
    for (int i = 0; i < 10; ++i) git({"commit", "-q", "--allow-empty", "-m", "change"});
    std::atexit([] { fs::remove_all(bench_repo()); });
    return dir;
  }();
  return repo;
}

void BM_GitRecentChanges(benchmark::State& state) {
  const std::string folder = (bench_repo() / "src" / "deep").string();
  for (auto _ : state) {
    auto text = tools::git_recent_changes(folder);
    if (!text) state.SkipWithError("no text");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_GitRecentChanges)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareGitLog(benchmark::State& state) {
  types::Command command("git");
  command.cwd(bench_repo().string()).args({"log", "--oneline", "--format=%h %s (%ar)", "-n5"});
  for (auto _ : state) {
    auto ran = types::run_process(command);
    benchmark::DoNotOptimize(ran);
  }
}
BENCHMARK(BM_BareGitLog)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
