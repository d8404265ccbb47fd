// Both scope resolvers on a warm response cache against an instant fake:
// a session scope without a folder beside a bare `snapshot_state`, and a
// folder six levels below a bound checkout beside the two local lookups
// the resolvers make there (`auto_init_checkout` and the indexed-projects
// entry), each measured alone in the same run. Past the first call no
// resolution may reach the service; a benchmark that sees a request stops
// with an error.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/project_store.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace {

namespace fs = std::filesystem;
using qx::types::Uuid;

struct ScopeBenchWorld {
  fs::path home;
  fs::path repo;
  fs::path deep;
  Uuid workspace = Uuid::new_v4();
  Uuid project = Uuid::new_v4();
  std::optional<qx::types::SettingsOverride> settings;
  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::ProjectStore> store = qx::testing::ProjectStore::install(fake);
  std::optional<qx::client::McpClient> client;
  std::shared_ptr<qx::session::SessionManager> sessions;

  ScopeBenchWorld() {
    std::string pattern = (fs::temp_directory_path() / "qx-scope-bench-XXXXXX").string();
    home = fs::path(::mkdtemp(pattern.data()));
    repo = home / "repo";
    fs::create_directories(repo);
    if (std::system(("git init -q '" + repo.string() + "' >/dev/null 2>&1").c_str()) != 0 ||
        std::system(("git -C '" + repo.string() +
                     "' remote add origin https://example.com/team/app.git >/dev/null 2>&1")
                        .c_str()) != 0) {
      std::abort();
    }
    deep = repo / "a" / "b" / "c" / "d" / "e" / "f";
    fs::create_directories(deep);
    settings.emplace(
        qx::types::read_settings([this](std::string_view name) -> std::optional<std::string> {
          if (name == "HOME") return home.string();
          return std::nullopt;
        }));
    store->add_workspace("Team", workspace.to_string());
    store->add_project("App", workspace.to_string(), std::nullopt, project.to_string());
    if (!qx::session::auto_init_folder(repo.string(), workspace, "Team", project, "App")) {
      std::abort();
    }
    qx::client::record_project_indexed(repo, project, qx::types::Timestamp::now());

    qx::types::ClientConfig config;
    config.base_url = fake.base_url();
    config.user_agent = "qx-bench/1";
    config.api_key = "bench-key";
    client = qx::client::new_mcp_client(config).value();
    sessions = std::make_shared<qx::session::SessionManager>(*client, config);
  }
  ~ScopeBenchWorld() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  qx::tools::ScopeServices services() const { return {*client, sessions}; }
};

ScopeBenchWorld& world() {
  static ScopeBenchWorld instance;
  return instance;
}

double median(const std::vector<double>& v) {
  std::vector<double> s(v);
  std::sort(s.begin(), s.end());
  return s[s.size() / 2];
}

void bind_session(bool with_folder) {
  ScopeBenchWorld& w = world();
  w.sessions->replace_scope(with_folder ? std::optional(w.deep.string()) : std::nullopt,
                            w.workspace, w.project);
}

// The first call fills the cache; every timed call must then stay local.
template <class Resolve>
void run_resolver(benchmark::State& state, bool with_folder, Resolve resolve) {
  ScopeBenchWorld& w = world();
  bind_session(with_folder);
  if (!resolve(w.services())) {
    state.SkipWithError("resolution failed");
    return;
  }
  const std::size_t before = w.fake.request_count();
  for (auto _ : state) {
    auto ok = resolve(w.services());
    benchmark::DoNotOptimize(ok);
  }
  if (w.fake.request_count() != before) state.SkipWithError("a warm resolution sent a request");
}

// As the stdio server runs a tool call: under the process's own
// credential, whose user scope keys the response cache.
bool resolve_read(const qx::tools::ScopeServices& s) {
  return qx::client::with_request_credential(qx::client::RequestAuth::local_process(), [&] {
    auto scope = qx::tools::resolve_tool_scope(s, std::nullopt, std::nullopt);
    return scope.ok() && scope.value().project_id.has_value();
  });
}
bool resolve_write(const qx::tools::ScopeServices& s) {
  return qx::client::with_request_credential(qx::client::RequestAuth::local_process(), [&] {
    auto scope = qx::tools::resolve_validated_scope(s, std::nullopt, std::nullopt);
    return scope.ok() && scope.value().project_id.has_value();
  });
}

void BM_SnapshotState(benchmark::State& state) {
  bind_session(false);
  for (auto _ : state) {
    auto snapshot = world().sessions->snapshot_state();
    benchmark::DoNotOptimize(snapshot);
  }
}

void BM_ToolScopeSessionNoFolder(benchmark::State& state) {
  run_resolver(state, false, resolve_read);
}
void BM_ValidatedScopeSessionNoFolder(benchmark::State& state) {
  run_resolver(state, false, resolve_write);
}

void BM_AutoInitCheckoutSixLevelsDown(benchmark::State& state) {
  const std::string folder = world().deep.string();
  for (auto _ : state) {
    auto binding = qx::session::auto_init_checkout(folder);
    if (!binding) {
      state.SkipWithError("no binding found");
      break;
    }
    benchmark::DoNotOptimize(binding);
  }
}

void BM_IndexedProjectLookupSixLevelsDown(benchmark::State& state) {
  const fs::path folder = world().deep;
  for (auto _ : state) {
    auto entry = qx::client::read_indexed_project_entry(folder);
    if (!entry) {
      state.SkipWithError("no indexed entry found");
      break;
    }
    benchmark::DoNotOptimize(entry);
  }
}

void BM_ToolScopeSixLevelsDown(benchmark::State& state) { run_resolver(state, true, resolve_read); }
void BM_ValidatedScopeSixLevelsDown(benchmark::State& state) {
  run_resolver(state, true, resolve_write);
}

#define SCOPE_BENCH(fn)               \
  BENCHMARK(fn)                       \
      ->Unit(benchmark::kMicrosecond) \
      ->Repetitions(5)                \
      ->ReportAggregatesOnly(true)    \
      ->ComputeStatistics("median", median)

SCOPE_BENCH(BM_SnapshotState);
SCOPE_BENCH(BM_ToolScopeSessionNoFolder);
SCOPE_BENCH(BM_ValidatedScopeSessionNoFolder);
SCOPE_BENCH(BM_AutoInitCheckoutSixLevelsDown);
SCOPE_BENCH(BM_IndexedProjectLookupSixLevelsDown);
SCOPE_BENCH(BM_ToolScopeSixLevelsDown);
SCOPE_BENCH(BM_ValidatedScopeSixLevelsDown);

}  // namespace

BENCHMARK_MAIN();
