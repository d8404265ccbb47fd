// A forced `init` over stdio on a bound checkout of 10,000 committed files,
// with every cloud call answered at once by the local fake, against the two
// git children a caller would run there itself (`git status --porcelain`
// and `git rev-list --count HEAD`), timed in turn with it: init should cost
// no more than those two plus 5 ms. Counters in milliseconds; the medians
// are over the iterations. `holds` is 1 when the bound held.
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
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_spawn.hpp"
#include "fake-service/fake_service.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "stdio_server_child.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using qx::testing::FakeService;
using qx::testing::RecordedRequest;
namespace replies = qx::testing::replies;

constexpr const char* kWorkspace = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b41";
constexpr const char* kProject = "8e4d2c61-7a90-4b3f-8c12-5f6e7d8a9b02";
constexpr const char* kSession = "c3a1f0d2-6b7e-4e59-9d84-2a1b3c4d5e6f";
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

std::string environment_entry(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return std::string(name) + "=" + (value != nullptr ? value : fallback);
}

// Runs argv with exactly `env`, output to /dev/null; the exit code.
int run_quiet(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  const pid_t pid = qx::bench::spawn_child(args, env);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string iso_hours_ago(int hours) {
  const auto now = std::chrono::system_clock::now() - std::chrono::hours(hours);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  return qx::types::Timestamp{secs.count(), 0}.to_rfc3339(qx::types::Rfc3339Offset::Z,
                                                          qx::types::Rfc3339Fraction::Fewest);
}

// Requests no route below answers, as "METHOD path".
struct Unanswered {
  std::mutex mu;
  std::set<std::string> routes;
  std::size_t count = 0;
};

// The cloud side of init, answered without delay. Anything not listed gets
// a quick 404 and is remembered, so a flow that grows a call shows here.
void serve(FakeService& fake, const std::shared_ptr<Unanswered>& unanswered) {
  fake.route("*", "/*", [unanswered](const RecordedRequest& r) {
    std::lock_guard lock(unanswered->mu);
    unanswered->routes.insert(r.method + " " + r.path);
    ++unanswered->count;
    return replies::error(404, "not found");
  });
  const Json workspace = {{"id", kWorkspace}, {"name", "Bench"},
                          {"created_at", "2024-01-01T00:00:00Z"},
                          {"updated_at", "2024-01-01T00:00:00Z"}};
  const Json project = {{"id", kProject}, {"name", "repo"}, {"workspace_id", kWorkspace}};
  fake.route("POST", "/api/v1/session/init",
             replies::json(Json{{"session_id", kSession},
                                {"workspace_id", kWorkspace},
                                {"workspace_name", "Bench"},
                                {"project_id", kProject},
                                {"project", project},
                                {"context", "Recent decisions: keep the parser streaming."}}
                               .dump()));
  fake.route("GET", "/api/v1/workspaces/:id", replies::json(workspace.dump()));
  fake.route("GET", "/api/v1/workspaces",
             replies::json(Json{{"items", Json::array({workspace})}, {"has_next", false}}.dump()));
  fake.route("GET", "/api/v1/projects/:id", replies::json(project.dump()));
  fake.route("GET", "/api/v1/projects",
             replies::json(Json{{"items", Json::array({project})}, {"has_next", false}}.dump()));
  fake.route("GET", "/api/v1/projects/:id/index/status",
             replies::json(Json{{"indexed", true},
                                {"indexed_file_count", kFolders * kFilesPerFolder},
                                {"last_updated", iso_hours_ago(1)},
                                {"mcp_checkout_scope", {{"requested", true}, {"matched", true}}}}
                               .dump()));
  fake.route("GET", "/api/v1/projects/:id/agent-map",
             replies::json(Json{{"status", "ready"}, {"stale", false},
                                {"generated_at", iso_hours_ago(1)}}
                               .dump()));
  fake.route("GET", "/api/v1/account/context",
             replies::json(Json{{"user_id", "0f1e2d3c-4b5a-4968-8776-655443322110"},
                                {"account_type", "team"},
                                {"has_team_membership", true},
                                {"team_id", "1a2b3c4d-5e6f-4a0b-9c1d-2e3f4a5b6c7d"},
                                {"team_name", "Bench team"},
                                {"effective_plan", "team"}}
                               .dump()));
  fake.route("GET", "/api/v1/credits/balance",
             replies::json(Json{{"credits", 1000}, {"plan", {{"name", "team"}}}}.dump()));
  fake.route("GET", "/api/v1/team/priority",
             replies::json(Json{{"items", Json::array({Json{{"kind", "task"},
                                                            {"title", "Ship the parser"},
                                                            {"priority", "high"},
                                                            {"status", "open"}}})}}
                               .dump()));
  fake.route("POST", "/api/v1/team/transcript-topics/search",
             replies::json(Json{{"items", Json::array()}}.dump()));
  fake.route("POST", "/api/v1/coordination/check-in", replies::json(Json::object().dump()));
  fake.route("POST", "/api/v1/session/restore",
             replies::json(Json{{"restored", false}}.dump()));
  fake.route("POST", "/api/v1/context/smart", replies::json(Json{{"context", ""}}.dump()));
  fake.route("GET", "/api/v1/harness-readiness/status", replies::json(Json::object().dump()));
  fake.route("POST", "/api/v1/activation/events", replies::json("{}"));
}

// A temp HOME with a bound checkout of 10,000 small committed files, the
// fake, and the server started on them with a test key.
struct Setup {
  fs::path root;
  fs::path home;
  fs::path repo;
  std::vector<std::string> env;
  FakeService fake;
  std::shared_ptr<Unanswered> unanswered = std::make_shared<Unanswered>();
  std::optional<qx::bench::StdioServer> server;
  std::string failure;

  Setup() {
    std::string pattern = (fs::temp_directory_path() / "qx-init-bench-XXXXXX").string();
    root = fs::canonical(fs::path(::mkdtemp(pattern.data())));
    home = root / "home";
    repo = home / "repo";
    fs::create_directories(repo);
    env = {"HOME=" + home.string(), environment_entry("PATH", "/usr/bin:/bin"),
           "QUORVELANTRIX_API_URL=" + fake.base_url(), "QUORVELANTRIX_API_KEY=bench-key",
           "QUORVELANTRIX_DISABLE_SELF_UPDATE=1"};
    serve(fake, unanswered);
    if (!make_checkout()) return;
    if (!bind()) return;
    record_local_index();
    server.emplace(env, root / "server.log");
    server->call("initialize", Json{{"protocolVersion", "2024-11-05"},
                                    {"capabilities", Json::object()},
                                    {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});
    server->send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    // The first call pays for the connection and fills the caches an
    // agent's later calls find filled.
    const Json first = server->call(
        "tools/call", Json{{"name", "init"},
                           {"arguments", {{"folder_path", repo.string()}, {"force", true}}}});
    if (!first.contains("result") || first["result"].value("isError", false)) {
      failure = "first init failed: " + first.dump();
    }
  }
  ~Setup() {
    server.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  std::vector<std::string> git_env() const {
    std::vector<std::string> e = env;
    e.push_back("GIT_CONFIG_NOSYSTEM=1");
    return e;
  }
  bool git(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
    args.insert(args.begin(), {"git", "-C", repo.string()});
    std::vector<std::string> e = git_env();
    e.insert(e.end(), extra_env.begin(), extra_env.end());
    return run_quiet(args, e) == 0;
  }

  bool make_checkout() {
    // Older than the index git writes, so no entry is racily clean and
    // `git status` stays on its stat-only path.
    const auto written = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (int d = 0; d < kFolders; ++d) {
      const fs::path folder = repo / "src" / ("module" + std::to_string(d));
      fs::create_directories(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const fs::path file = folder / ("file" + std::to_string(f) + ".txt");
        std::ofstream(file) << "module " << d << " file " << f << "\n";
        fs::last_write_time(file, written);
      }
    }
    // Committed before the local index below was made: no commit is newer.
    const auto committed = std::chrono::duration_cast<std::chrono::seconds>(
        (std::chrono::system_clock::now() - std::chrono::hours(2)).time_since_epoch());
    const std::string date = std::to_string(committed.count()) + " +0000";
    const bool ok = git({"init", "-q"}) &&
                    git({"remote", "add", "origin", "https://example.invalid/bench/repo.git"}) &&
                    git({"add", "-A"}) &&
                    git({"-c", "user.name=bench", "-c", "user.email=bench@example.invalid", "-c",
                         "commit.gpgsign=false", "commit", "-q", "-m", "files"},
                        {"GIT_AUTHOR_DATE=" + date, "GIT_COMMITTER_DATE=" + date});
    if (!ok) failure = "could not make the checkout";
    return ok;
  }

  // A local index finished an hour ago, as the indexer records it: init
  // then counts the commits since and starts no refresh.
  void record_local_index() {
    const fs::path home_folder = home;
    const qx::tools::RegistryInitIndexState registry(
        [home_folder] { return std::optional<fs::path>(home_folder); },
        [] { return std::chrono::system_clock::now() - std::chrono::hours(1); },
        [](const std::string&) { return std::optional<std::string>(); });
    registry.record_completion(repo.string(), *qx::types::Uuid::parse(kProject));
    if (!registry.has_stats(repo.string())) failure = "could not record the local index";
  }

  bool bind() {
    qx::types::SettingsOverride settings(
        qx::types::read_settings([this](std::string_view name) -> std::optional<std::string> {
          if (name == "HOME") return home.string();
          return std::nullopt;
        }));
    auto bound = qx::session::auto_init_folder(
        repo.string(), *qx::types::Uuid::parse(kWorkspace), "Bench",
        *qx::types::Uuid::parse(kProject), std::string("repo"));
    if (!bound) {
      failure = "could not bind the checkout";
      return false;
    }
    // Kept out of the status as a maintained checkout keeps it, so the
    // tree is clean and init takes no local changes for a reason to index.
    std::ofstream(repo / ".git" / "info" / "exclude", std::ios::app) << ".quorvelantrix/\n";
    return true;
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// Whether a process other than this one has a command line holding every
// one of `words`.
bool process_running_with(const std::vector<std::string>& words) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (std::all_of(words.begin(), words.end(), [&](const std::string& w) {
          return cmdline.find(w) != std::string::npos;
        })) {
      return true;
    }
  }
  return false;
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0.0 : samples[samples.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_ForcedInitAgainstGit(benchmark::State& state) {
  Setup& s = setup();
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  const Json call = {{"name", "init"},
                     {"arguments", {{"folder_path", s.repo.string()}, {"force", true}}}};
  std::vector<double> init_ms, git_ms;
  const std::size_t requests_before = s.fake.request_count();
  for (auto _ : state) {
    auto start = Clock::now();
    const Json reply = s.server->call("tools/call", call);
    init_ms.push_back(ms_since(start));
    if (!reply.contains("result") || reply["result"].value("isError", false)) {
      state.SkipWithError(("init failed: " + reply.dump()).c_str());
      return;
    }
    // The hooks installer init leaves running (detached) would slow the git
    // children timed next: they are timed once it has gone, as is the next
    // init.
    const auto settle_by = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < settle_by &&
           process_running_with({"git-hooks", "--path", s.repo.string()})) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    start = Clock::now();
    const bool ok = s.git({"status", "--porcelain"}) && s.git({"rev-list", "--count", "HEAD"});
    git_ms.push_back(ms_since(start));
    if (!ok) {
      state.SkipWithError("git failed");
      return;
    }
  }
  const double requests =
      static_cast<double>(s.fake.request_count() - requests_before) / init_ms.size();
  std::string label;
  {
    std::lock_guard lock(s.unanswered->mu);
    state.counters["unanswered"] = static_cast<double>(s.unanswered->count);
    for (const auto& route : s.unanswered->routes) label += (label.empty() ? "" : ", ") + route;
  }
  if (!label.empty()) state.SetLabel("unanswered: " + label);
  const double init = median(init_ms);
  const double git = median(git_ms);
  state.counters["init_median_ms"] = init;
  state.counters["git_median_ms"] = git;
  state.counters["bound_ms"] = git + 5.0;
  state.counters["holds"] = init <= git + 5.0 ? 1 : 0;
  state.counters["requests_per_init"] = requests;
}
BENCHMARK(BM_ForcedInitAgainstGit)->Unit(benchmark::kMillisecond)->Iterations(21);

// The same two git children with no init around them: what the children
// of an init's background (the hooks installer, the warm-ups) add to the
// figure above.
void BM_GitProbesAlone(benchmark::State& state) {
  Setup& s = setup();
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  std::vector<double> git_ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = s.git({"status", "--porcelain"}) && s.git({"rev-list", "--count", "HEAD"});
    git_ms.push_back(ms_since(start));
    if (!ok) {
      state.SkipWithError("git failed");
      return;
    }
  }
  state.counters["git_median_ms"] = median(git_ms);
}
BENCHMARK(BM_GitProbesAlone)->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace

BENCHMARK_MAIN();
