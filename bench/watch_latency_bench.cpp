// The `watch` daemon as a child process over a small indexed checkout,
// against the local fake's ingest simulator (instant commits):
// - the time from a saved edit to the upload that carries it, which the
//   1.5 s debounce and the 500 ms control tick bound from below; each edit
//   comes after the sweep (every 5 s) has confirmed the one before, since a
//   root's next upload waits for its earlier submission to settle;
// - the daemon's CPU share while nothing changes (counter idle_cpu_pct).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_spawn.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/ingest_service.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/settings/settings.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qx::testing::FakeService;
using qx::testing::IngestService;
namespace replies = qx::testing::replies;

// The simulator, the workspace route and the binding all take this one id, so a change here
// reaches all three together.
constexpr const char* kWlWorkspace = "5b0c7a2e-2f43-4c1d-8a51-0d6e1f2a3b41";
constexpr const char* kWlProject = "8e4d2c61-7a90-4b39-8c12-5f6e7d8a9b02";
constexpr int kWlFiles = 200;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// User plus system CPU seconds of a running process.
double cpu_seconds(pid_t pid) {
  // The second field of the stat line is the program name in parentheses, which may itself hold
  // spaces or a closing parenthesis, so fields are counted from the last one. An unreadable file
  // gives empty text and a result of 0.
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // The text after the name starts at field 3, the process state, hence the first index. Fields 14
  // and 15 are user and system time in clock ticks: 150 and 50 ticks at 100 per second make 2
  // seconds.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A bound, indexed checkout and a running watcher over it.
struct WatchedCheckout {
  // Declared before `ingest`, whose initializer uses it. The destructor body kills the watcher
  // before members are destroyed, so the fake outlives its client.
  FakeService fake;
  std::shared_ptr<IngestService> ingest = IngestService::install(fake);
  fs::path root;
  fs::path repo;
  fs::path log;
  std::vector<std::string> env;
  pid_t watcher = -1;
  // Empty means the checkout is ready. The constructor records a problem here and returns instead
  // of throwing, so the destructor still runs and clears up a half-built checkout.
  std::string failure;

  WatchedCheckout() {
    ingest->set_project_workspace(kWlWorkspace);
    fake.route("GET", std::string("/api/v1/workspaces/") + kWlWorkspace,
               replies::json(nlohmann::json{{"id", kWlWorkspace},
                                            {"name", "Bench"},
                                            {"created_at", "2026-01-02T03:04:05Z"},
                                            {"updated_at", "2026-01-03T00:00:00Z"}}
                                 .dump()));
    // mkdtemp overwrites the X characters in place, which needs a writable string. The canonical
    // form resolves symbolic links, so everything below builds on one spelling of the path.
    std::string pattern = (fs::temp_directory_path() / "qx-watch-bench-XXXXXX").string();
    root = fs::canonical(fs::path(::mkdtemp(pattern.data())));
    const fs::path home = root / "home";
    repo = home / "app";
    log = root / "watch.log";
    fs::create_directories(repo / "src");
    for (int i = 0; i < kWlFiles; ++i) {
      std::ofstream(repo / "src" / ("file" + std::to_string(i) + ".rs"))
          << "fn f" << i << "() -> usize { " << i << " }\n";
    }
    qx::types::Command git("git");
    git.args({"init", "-q", repo.string()});
    (void)qx::types::run_process(git);
    const char* path = std::getenv("PATH");
    env = {"HOME=" + home.string(), std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
           "QUORVELANTRIX_API_URL=" + fake.base_url(), "QUORVELANTRIX_API_KEY=bench-key",
           "QUORVELANTRIX_DISABLE_SELF_UPDATE=1"};
    {
      // The lookup answers for HOME alone, the same directory the children get in `env`, so the
      // binding made in this process belongs to the home they use. The enclosing block ends the
      // override before either child starts.
      qx::types::SettingsOverride settings(
          qx::types::read_settings([&](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return home.string();
            return std::nullopt;
          }));
      if (!qx::session::auto_init_folder(repo.string(), *qx::types::Uuid::parse(kWlWorkspace),
                                         "Bench", *qx::types::Uuid::parse(kWlProject),
                                         std::string("app"))) {
        failure = "could not bind the checkout";
        return;
      }
    }
    const pid_t index =
        qx::bench::spawn_child({QX_EXECUTABLE, "index", "--path", repo.string()}, env, log.string());
    int status = 0;
    // The order matters: `status` is examined after waitpid has filled it in, and a failed spawn
    // never reaches waitpid.
    if (index < 0 || ::waitpid(index, &status, 0) != index || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      failure = "index failed: " + read_text(log.string());
      return;
    }
    watcher = qx::bench::spawn_child({QX_EXECUTABLE, "watch"}, env, log.string());
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // The log line is the sign of readiness. On a timeout `watcher` keeps its pid, so the
    // destructor still stops the child.
    while (read_text(log).find("Quorvelantrix watch started") == std::string::npos) {
      if (Clock::now() > deadline) {
        failure = "the watcher did not start: " + read_text(log.string());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    settle();
  }

  ~WatchedCheckout() {
    // The guard matters because kill with pid -1 signals every process the user may signal.
    // Reaping the child before the tree is removed means it can no longer write there.
    if (watcher > 0) {
      ::kill(watcher, SIGKILL);
      int status = 0;
      ::waitpid(watcher, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Until no upload has arrived for two seconds: the start-up sweep is done.
  void settle() {
    std::size_t seen = ingest->uploads().size();
    auto quiet_since = Clock::now();
    // Each change in the count restarts the wait: a last upload 1.5 s in means a return after
    // about 3.5 s.
    while (Clock::now() - quiet_since < std::chrono::seconds(2)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::size_t now = ingest->uploads().size();
      if (now != seen) {
        seen = now;
        quiet_since = Clock::now();
      }
    }
  }

  // Seconds from the write to the upload naming the file; none after 30 s.
  std::optional<double> edit_and_wait(int n) {
    // The number wraps, so 203 edits file3.rs. The extension keeps file1 from matching an upload
    // that names file10.
    const std::string name = "src/file" + std::to_string(n % kWlFiles) + ".rs";
    // Counted before the write, so a fast upload is not missed and earlier ones naming the same
    // file are passed over.
    const std::size_t before = ingest->uploads().size();
    const auto start = Clock::now();
    // The temporary stream closes at the end of this statement, so the text is on its way to the
    // watcher before polling starts.
    std::ofstream(repo / name, std::ios::app) << "// edit " << n << "\n";
    while (Clock::now() - start < std::chrono::seconds(30)) {
      const auto uploads = ingest->uploads();
      for (std::size_t i = before; i < uploads.size(); ++i) {
        if (uploads[i].text.find(name) != std::string::npos) {
          return std::chrono::duration<double>(Clock::now() - start).count();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  }
};

void BM_WatchEditToUpload(benchmark::State& state) {
  WatchedCheckout checkout;
  if (!checkout.failure.empty()) {
    state.SkipWithError(checkout.failure.c_str());
    return;
  }
  int n = 0;
  std::vector<double> times;
  for (auto _ : state) {
    // This pause stays out of the reported figure, which is the manual time set below.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    const auto seconds = checkout.edit_and_wait(n++);
    if (!seconds) {
      state.SkipWithError("an edit never reached the service");
      return;
    }
    state.SetIterationTime(*seconds);
    times.push_back(*seconds);
  }
  std::sort(times.begin(), times.end());
  // With ten samples this is index 5, the upper of the two middle values.
  state.counters["median_ms"] = 1000.0 * times[times.size() / 2];
  // Idle: nothing changes for ten seconds.
  checkout.settle();
  const double before = cpu_seconds(checkout.watcher);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  // The share is of one core: 0.05 CPU seconds over 10 s gives 0.5. The measured wall time is used
  // because a sleep may overrun.
  state.counters["idle_cpu_pct"] = 100.0 * (cpu_seconds(checkout.watcher) - before) / wall;
}
BENCHMARK(BM_WatchEditToUpload)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
