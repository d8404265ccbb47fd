// The project tool's index roads and `projects_index` through the built
// executable over stdio, against the fake service's project store: the job
// request, refusals that send nothing, and a local ingest that binds a new
// project and answers before its background run, a forget that lands
// while that run is still uploading (whatever state the registry is in),
// and a running watcher that hears of the forget and of the re-index at
// once. HOME is a folder of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "executable.hpp"
#include "fake-service/ingest_service.hpp"
#include "fake-service/project_store.hpp"
#include "mcp-session/git_fixture.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "server_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"
#include "watch/watch_child.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr const char* kIndexWs = "31111111-1111-4111-8111-111111111111";

constexpr const char* kIndexProject = "ABCDEF00-0000-4000-8000-00000000000A";

// One server process of the test's HOME and the project tool's calls to it,
// one at a time.
class ProjectServer {
 public:
  ProjectServer(const EnvChanges& env, const std::string& cwd) : server_({}, env, cwd) {}

  json call(const json& arguments) { return call_tool("project", arguments); }
  json call_tool(const std::string& tool, const json& arguments) {
    const json line = {{"jsonrpc", "2.0"},
                       {"id", ++id_},
                       {"method", "tools/call"},
                       {"params", {{"name", tool}, {"arguments", arguments}}}};
    EXPECT_TRUE(server_.send(line.dump() + "\n"));
    const auto reply = server_.read_line(60s);
    if (!reply) {
      ADD_FAILURE() << "no reply to " << arguments.dump() << "\n" << server_.err();
      return json::object();
    }
    return json::parse(*reply).value("result", json::object());
  }

  // How many background index runs have said in the log how they ended.
  std::size_t runs_ended() const {
    const std::string log = server_.err();
    std::size_t n = 0;
    for (const char* end :
         {"ingest_local completed", "ingest_local failed", "ingest_local skipped"}) {
      for (auto at = log.find(end); at != std::string::npos; at = log.find(end, at + 1)) ++n;
    }
    return n;
  }
  bool wait_for_runs_ended(std::size_t n) const {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (runs_ended() < n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
    }
    return runs_ended() >= n;
  }

  std::string err() const { return server_.err(); }
  int finish() { return server_.finish(); }

 private:
  ServerProcess server_;
  int id_ = 0;
};

class ProjectIndexStdioTest : public ::testing::Test {
 protected:
  ProjectIndexStdioTest()
      : store(qx::testing::ProjectStore::install(fake)),
        ingest(qx::testing::IngestService::install(fake)) {
    store->add_workspace("Team", kIndexWs);
    ingest->set_project_workspace(kIndexWs);
  }

  EnvChanges env() const {
    EnvChanges e = service_env(home.path().string(), fake.base_url());
    e["QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT"] = std::nullopt;
    e["QUORVELANTRIX_TOOLSET"] = "full";
    e["QUORVELANTRIX_CONSOLIDATED"] = "0";
    e["SPDLOG_LEVEL"] = "info";
    return e;
  }
  std::vector<json> calls(const std::vector<ToolCall>& list) { return call_tools(list, env()); }

  // The registry's entry for the folder and the project its mapping names,
  // each null when there is none.
  json registry_entry(const std::filesystem::path& folder) const {
    const auto file = home.path() / ".quorvelantrix" / "indexed-projects.json";
    if (!std::filesystem::exists(file)) return nullptr;
    return json::parse(qx::testing::read_file(file))["projects"].value(folder.string(), json());
  }
  json mapped_project(const std::filesystem::path& folder) const {
    const auto file = home.path() / ".quorvelantrix" / "mappings.json";
    if (!std::filesystem::exists(file)) return nullptr;
    for (const auto& m :
         json::parse(qx::testing::read_file(file)).value("mappings", json::array())) {
      if (m.value("path", "") == folder.string()) return m.value("project_id", json());
    }
    return nullptr;
  }
  // The registry and the mappings agree on the folder: both bind it to
  // one project, with a finished index, or neither binds it.
  void expect_agreed(const std::filesystem::path& folder, bool bound) const {
    const json entry = registry_entry(folder);
    const json mapped = mapped_project(folder);
    if (!bound) {
      EXPECT_TRUE(entry.is_null()) << entry.dump();
      EXPECT_TRUE(mapped.is_null()) << mapped.dump();
      return;
    }
    ASSERT_TRUE(entry.is_object())
        << "the registry lost the folder; its mapping names " << mapped.dump();
    ASSERT_TRUE(mapped.is_string()) << "no mapping for the folder";
    EXPECT_EQ(entry.value("project_id", ""), types::ascii_lowercase(mapped.get<std::string>()));
    EXPECT_TRUE(entry.contains("indexed_at")) << entry.dump();
    EXPECT_FALSE(entry.contains("indexing_started_at")) << entry.dump();
  }
  json ingest_local(ProjectServer& server, const std::filesystem::path& folder) {
    return server.call(
        {{"action", "ingest_local"}, {"workspace_id", kIndexWs}, {"path", folder.string()}});
  }
  json forget_local(ProjectServer& server, const std::filesystem::path& folder) {
    return server.call({{"action", "forget_local"}, {"folder_path", folder.string()}});
  }
  std::filesystem::path registry_file() const {
    return home.path() / ".quorvelantrix" / "indexed-projects.json";
  }
  std::size_t requests_to_suffix(std::string_view suffix) const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path.ends_with(suffix) ? 1 : 0;
    return n;
  }

  qx::testing::TempFolder home{"qx-project-index-stdio"};
  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::ProjectStore> store;
  std::shared_ptr<qx::testing::IngestService> ingest;
};

TEST_F(ProjectIndexStdioTest, IndexJobsAndRefusals) {
  const std::string missing = (home.path() / "gone").string();
  const auto results = calls({
      {"projects_index", json::object()},
      {"projects_index", {{"project_id", "nope"}}},
      {"project", {{"action", "index"}, {"project_id", "nope"}}},
      {"project", {{"action", "index"}, {"project_id", kIndexProject}, {"path", missing}}},
      {"projects_index", {{"project_id", kIndexProject}}},
      {"project", {{"action", "index"}, {"project_id", kIndexProject}}},
  });
  ASSERT_EQ(results.size(), 6u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(results[i].value("isError", false), true) << i;
  EXPECT_THAT(first_text(results[0]), HasSubstr("missing field `project_id`"));
  EXPECT_THAT(first_text(results[1]),
              HasSubstr("Invalid project_id format. Provide a valid UUID."));
  EXPECT_THAT(first_text(results[2]),
              HasSubstr("Invalid project_id format. Provide a valid UUID."));
  EXPECT_THAT(first_text(results[3]), HasSubstr("Path not found: " + missing + "."));

  EXPECT_EQ(results[4].value("isError", true), false) << results[4].dump();
  EXPECT_EQ(first_text(results[4]),
            std::string("Index job queued for project ") + kIndexProject + ".");
  EXPECT_EQ(first_text(results[5]),
            "Index job queued for project abcdef00-0000-4000-8000-00000000000a.");
  const auto jobs = store->index_jobs();
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& job : jobs) {
    EXPECT_EQ(job.path, "/api/v1/projects/abcdef00-0000-4000-8000-00000000000a/index");
  }
}

TEST_F(ProjectIndexStdioTest, IngestLocalCreatesTheProjectAndAnswersAtOnce) {
  const std::filesystem::path app = home.path() / "app";
  qx::testing::write_file(app / "main.rs", "fn main() {}\n");
  const auto results = calls({
      {"project", {{"action", "ingest_local"}, {"workspace_id", kIndexWs}, {"path", app.string()}}},
  });
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].value("isError", true), false) << results[0].dump();
  EXPECT_EQ(first_text(results[0]),
            "Created project 'app' in workspace 'Team' and updating index in background for "
            "directory: " +
                app.string() + ". Use 'project' with action 'index_status' to monitor progress.");
  ASSERT_EQ(store->created().size(), 1u);
  EXPECT_EQ(store->created()[0]["name"], "app");
  EXPECT_EQ(store->created()[0]["workspace_id"], kIndexWs);
  std::string created_id;
  for (const auto& p : store->projects()) {
    if (p.name == "app") created_id = p.id;
  }
  // The folder is bound to the new project and its registry entry names it.
  EXPECT_TRUE(std::filesystem::exists(app / ".quorvelantrix" / "config.json"));
  const json registry =
      json::parse(qx::testing::read_file(home.path() / ".quorvelantrix" / "indexed-projects.json"));
  EXPECT_EQ(registry["projects"][app.string()]["project_id"], created_id);
}

// The background run of `index` holds its project until the service answers
// the upload; the folder is forgotten in between. What the run does after
// that must not bring the project back: the read actions that find a
// project from the folder find none, and send nothing that names it.
TEST_F(ProjectIndexStdioTest, AForgetDuringTheBackgroundRunStaysForgotten) {
  const std::filesystem::path app = home.path() / "app";
  qx::testing::write_file(app / "main.rs", "fn main() {}\n");
  ProjectServer server(env(), app.string());
  const auto call = [&](const json& arguments) { return server.call(arguments); };

  ingest->hold(qx::testing::IngestRoute::Upload);
  const json started =
      call({{"action", "index"}, {"workspace_id", kIndexWs}, {"folder_path", app.string()}});
  ASSERT_EQ(started.value("isError", true), false) << started.dump();
  ASSERT_EQ(store->created().size(), 1u);
  const std::string project = store->projects().back().id;
  ASSERT_TRUE(ingest->wait_for_held(qx::testing::IngestRoute::Upload, 1, 60s)) << server.err();

  const json forgotten = call({{"action", "forget_local"}, {"folder_path", app.string()}});
  EXPECT_THAT(first_text(forgotten), HasSubstr("cleared the active session's project scope"));
  ingest->release(qx::testing::IngestRoute::Upload);
  // The run says how it ended in the log, once it has.
  ASSERT_TRUE(server.wait_for_runs_ended(1)) << "the background run did not end";
  const std::size_t before = fake.requests().size();

  for (const char* action : {"overview", "statistics", "files", "index_status", "index_history"}) {
    const json reply = call({{"action", action}});
    EXPECT_EQ(reply.value("isError", false), true) << action << ": " << reply.dump();
    EXPECT_THAT(reply.dump(), Not(HasSubstr(project))) << action;
  }
  // The server's own activation evidence may still name the workspace the
  // forget kept; nothing else goes out with it, and nothing names the
  // project or the checkout.
  const auto sent = fake.requests();
  for (std::size_t i = before; i < sent.size(); ++i) {
    const auto& r = sent[i];
    SCOPED_TRACE(r.method + " " + r.target);
    EXPECT_THAT(r.target + r.body, Not(HasSubstr(project)));
    EXPECT_THAT(r.target + r.body, Not(HasSubstr("checkout_locator")));
    for (const auto& [name, value] : r.headers) EXPECT_THAT(value, Not(HasSubstr(project))) << name;
    if (r.path != "/api/v1/activation/events") {
      EXPECT_FALSE(r.header("X-Workspace-Id").has_value());
    }
  }
  // Nor does the local registry name the project for the folder again.
  const auto registry = home.path() / ".quorvelantrix" / "indexed-projects.json";
  if (std::filesystem::exists(registry)) {
    EXPECT_THAT(qx::testing::read_file(registry), Not(HasSubstr(project)));
  }
  EXPECT_EQ(server.finish(), 0);
}

// The managed sync bridge refreshes the folders the local registry holds;
// once a folder is forgotten, init's reply about its local changes names
// the index call alone, never a refresh of the bridge that will not come.
TEST_F(ProjectIndexStdioTest, AfterAForgetInitPointsOnlyAtTheIndexCall) {
  const std::filesystem::path app = home.path() / "app";
  qx::testing::write_file(app / "main.rs", "fn main() {}\n");
  qx::testing::write_file(app / "old.rs", "fn old() {}\n");
  qx::testing::run_git(app, home.path(), {"init", "-q"});
  qx::testing::run_git(app, home.path(), {"add", "."});
  qx::testing::run_git(app, home.path(), {"commit", "-q", "-m", "first"});
  fake.route("POST", "/api/v1/session/init",
             qx::testing::replies::json(json{{"workspace_id", kIndexWs}}.dump()));
  ProjectServer server(env(), app.string());
  ASSERT_EQ(ingest_local(server, app).value("isError", true), false);
  ASSERT_TRUE(server.wait_for_runs_ended(1)) << server.err();
  // A tracked file deleted since is a change the index does not hold.
  std::filesystem::remove(app / "old.rs");
  ASSERT_THAT(first_text(forget_local(server, app)),
              StartsWith("Forgot local indexing state for "));
  const std::string forgotten =
      first_text(server.call_tool("init", {{"folder_path", app.string()}, {"auto_index", false}}));
  EXPECT_THAT(forgotten, HasSubstr("Local delta detected: 1 deleted file"));
  EXPECT_THAT(forgotten, Not(HasSubstr("sync bridge's next background refresh")));
  EXPECT_THAT(forgotten, HasSubstr("Refresh the current exact checkout with "
                                   "`project(action=\"index\")`; keep hosted MCP configured."));
  EXPECT_EQ(server.finish(), 0);
}

// `ingest_local`, `forget_local` while that run is still uploading, then
// `ingest_local` again: the second is no part of the forgotten run, so its
// index is kept, and the registry and the mappings agree on the folder.
TEST_F(ProjectIndexStdioTest, AnIngestAfterAForgetDuringTheRunIsKept) {
  const std::filesystem::path app = home.path() / "app";
  qx::testing::write_file(app / "main.rs", "fn main() {}\n");
  ProjectServer server(env(), app.string());

  ingest->hold(qx::testing::IngestRoute::Upload);
  const json started = ingest_local(server, app);
  ASSERT_EQ(started.value("isError", true), false) << started.dump();
  ASSERT_TRUE(ingest->wait_for_held(qx::testing::IngestRoute::Upload, 1, 60s)) << server.err();
  const json forgotten = server.call({{"action", "forget_local"}, {"folder_path", app.string()}});
  ASSERT_THAT(first_text(forgotten), StartsWith("Forgot local indexing state for "));
  const json again = ingest_local(server, app);
  ASSERT_EQ(again.value("isError", true), false) << again.dump();
  EXPECT_THAT(first_text(again), HasSubstr("pdating index in background for directory: "));
  ingest->release(qx::testing::IngestRoute::Upload);

  ASSERT_TRUE(server.wait_for_runs_ended(2)) << server.err();
  expect_agreed(app, true);
  EXPECT_EQ(server.finish(), 0);
}

// Two servers of one HOME: a forget in one covers the run the other has in
// flight, which then records nothing; an ingest begun after it records as
// usual.
TEST_F(ProjectIndexStdioTest, AForgetInOneProcessCoversTheRunOfAnother) {
  const std::filesystem::path app = home.path() / "app";
  qx::testing::write_file(app / "main.rs", "fn main() {}\n");
  ProjectServer first(env(), app.string());
  ProjectServer second(env(), app.string());

  ingest->hold(qx::testing::IngestRoute::Upload);
  ASSERT_EQ(ingest_local(first, app).value("isError", true), false);
  ASSERT_TRUE(ingest->wait_for_held(qx::testing::IngestRoute::Upload, 1, 60s)) << first.err();
  const json forgotten = second.call({{"action", "forget_local"}, {"folder_path", app.string()}});
  ASSERT_THAT(first_text(forgotten), StartsWith("Forgot local indexing state for "));
  ingest->release(qx::testing::IngestRoute::Upload);
  ASSERT_TRUE(first.wait_for_runs_ended(1)) << first.err();
  expect_agreed(app, false);

  // Begun after the forget, in the other process.
  ASSERT_EQ(ingest_local(second, app).value("isError", true), false);
  ASSERT_TRUE(second.wait_for_runs_ended(1)) << second.err();
  expect_agreed(app, true);
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(second.finish(), 0);
}

// Each upload is answered a quarter of a second after it arrived, and the
// folder is forgotten 1.2 s after `ingest_local`, while its run is still
// sending batches: once the forget has answered nothing of the folder goes
// up, not a batch, a job poll, an index status nor a graph request, and the
// registry does not name the project again.
TEST_F(ProjectIndexStdioTest, AForgetStopsTheRunInFlightBeforeItsNextBatch) {
  const std::filesystem::path app = home.path() / "app";
  constexpr std::size_t kFiles = 300;  // 15 batches of 20
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i);
    qx::testing::write_file(app / ("f" + n + ".rs"), "fn f" + n + "() {}\n");
  }
  ingest->set_upload_delay(250ms);
  ProjectServer server(env(), app.string());
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(ingest_local(server, app).value("isError", true), false);
  ASSERT_EQ(store->created().size(), 1u);
  const std::string project = store->projects().back().id;
  ASSERT_TRUE(qx::testing::eventually([&] { return !ingest->uploads().empty(); }, 60s))
      << server.err();
  std::this_thread::sleep_until(asked + 1200ms);

  const json forgotten = forget_local(server, app);
  ASSERT_THAT(first_text(forgotten), StartsWith("Forgot local indexing state for "));
  EXPECT_THAT(first_text(forgotten), HasSubstr("local index registry cleared"));
  const std::size_t batches = ingest->uploads().size();
  const std::size_t sent = fake.requests().size();
  ASSERT_TRUE(server.wait_for_runs_ended(1)) << server.err();

  EXPECT_LT(batches, kFiles / 20) << "the run was over before the forget";
  EXPECT_EQ(ingest->uploads().size(), batches);
  const auto requests = fake.requests();
  std::vector<std::string> late;
  for (std::size_t i = sent; i < requests.size(); ++i) {
    if (requests[i].path.find(project) != std::string::npos) {
      late.push_back(requests[i].method + " " + requests[i].path);
    }
  }
  EXPECT_THAT(late, ::testing::IsEmpty());
  EXPECT_TRUE(ingest->graph_bodies().empty());
  EXPECT_THAT(qx::testing::read_file(registry_file()), Not(HasSubstr(project)));
  EXPECT_EQ(server.finish(), 0);
}

// The index of a checkout nobody changes, each run followed at once by
// what makes the folder's association again while the run scans (an init
// of the folder, a context turn in it): every run gets past its scan and
// ends, none refused as a checkout that changed, and the binding file is
// as the first run left it.
TEST_F(ProjectIndexStdioTest, AnInitOrAContextTurnDuringAnIndexChangesNoCheckout) {
  // The service names the project, as it does for a bound folder.
  fake.route("POST", "/api/v1/session/init",
             qx::testing::replies::json(
                 json{{"workspace_id", kIndexWs}, {"project_name", "app"}}.dump()));
  const std::filesystem::path app = home.path() / "app";
  for (int i = 0; i < 50; ++i) {
    const std::string n = std::to_string(i);
    qx::testing::write_file(app / ("f" + n + ".rs"), "fn f" + n + "() {}\n");
  }
  ProjectServer server(env(), app.string());
  ASSERT_EQ(ingest_local(server, app).value("isError", true), false);
  ASSERT_TRUE(server.wait_for_runs_ended(1)) << server.err();
  const auto binding = app / ".quorvelantrix" / "config.json";
  const std::string bound = qx::testing::read_file(binding);

  constexpr std::size_t kRuns = 12;
  for (std::size_t run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    const json started =
        server.call({{"action", "index"}, {"workspace_id", kIndexWs}, {"folder_path", app.string()}});
    ASSERT_EQ(started.value("isError", true), false) << started.dump();
    if (run % 2 == 0) {
      (void)server.call_tool("init", {{"folder_path", app.string()}});
    } else {
      (void)server.call_tool("context",
                             {{"user_message", "what changed"}, {"folder_path", app.string()}});
    }
    ASSERT_TRUE(server.wait_for_runs_ended(run + 2)) << server.err();
  }
  const std::string log = server.err();
  EXPECT_THAT(log, Not(HasSubstr("checkout identity changed"))) << log;
  EXPECT_THAT(log, Not(HasSubstr("ingest_local failed"))) << log;
  EXPECT_EQ(qx::testing::read_file(binding), bound);
  EXPECT_EQ(server.finish(), 0);
}

// Each batch of the run is answered a tenth of a second after it arrived,
// and the folder is forgotten at moments spread over a batch's round trip,
// run after run, by the process that runs the index and by another one:
// once the forget has answered no batch of the folder reaches the service,
// not even one whose bytes had all gone out when the forget came (cut off
// then, the service would still take it; the forget waits for its answer
// instead), nor one another process began just before the forget was
// recorded; and every forget answers within seconds.
TEST_F(ProjectIndexStdioTest, NoBatchReachesTheServiceAfterAForgetHasAnswered) {
  ingest->set_upload_delay(100ms);
  ProjectServer server(env(), home.path().string());
  ProjectServer other(env(), home.path().string());
  const std::string bulk(40000, 'x');  // 20 files make a batch of 800 kB
  std::vector<std::string> late;
  constexpr int kRuns = 20;
  std::size_t runs = 0;
  for (ProjectServer* forgetting : {&server, &other}) {
    const std::string who = forgetting == &server ? "this process" : "another process";
    for (int run = 0; run < kRuns; ++run) {
      const std::filesystem::path app = home.path() / ("app" + std::to_string(runs));
      for (int i = 0; i < 100; ++i) {
        const std::string n = std::to_string(i);
        qx::testing::write_file(app / ("f" + n + ".rs"), "fn f" + n + "() {}\n// " + bulk + "\n");
      }
      const std::size_t before = ingest->uploads().size();
      ASSERT_EQ(ingest_local(server, app).value("isError", true), false);
      ASSERT_TRUE(qx::testing::eventually([&] { return ingest->uploads().size() > before; }, 60s))
          << server.err();
      std::this_thread::sleep_for(std::chrono::milliseconds((run * 37) % 120));
      const auto asked = std::chrono::steady_clock::now();
      const json forgotten = forget_local(*forgetting, app);
      const std::size_t answered = ingest->uploads().size();
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s) << who << " run " << run;
      ASSERT_THAT(first_text(forgotten), StartsWith("Forgot local indexing state for "));
      ASSERT_TRUE(server.wait_for_runs_ended(++runs)) << server.err();
      // What was on its way when the run ended has arrived by now.
      std::this_thread::sleep_for(300ms);
      if (ingest->uploads().size() != answered) {
        late.push_back(who + " run " + std::to_string(run) + ": " +
                       std::to_string(ingest->uploads().size() - answered) + " batch(es)");
      }
    }
  }
  EXPECT_THAT(late, ::testing::IsEmpty());
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(other.finish(), 0);
}

// The run goes on in one process while another forgets the folder over a
// registry that is missing, damaged, no registry at all, or put back from a
// copy made before the forgets it has seen: the forget is recorded in a
// readable registry all the same, and what the run records afterwards
// does not write the folder back.
TEST_F(ProjectIndexStdioTest, AForgetIsRecordedWhateverStateTheRegistryIsIn) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    bool forgotten_before = false;    // a forget the copy has lost
  };
  const Case cases[] = {
      {"missing", std::nullopt},
      {"not JSON", "{\"projects\": {"},
      {"not UTF-8", "{\"projects\": {\"\xff\": {}}}"},
      {"no object", "[]"},
      {"a copy from before the forgets", R"({"projects": {}, "version": 1})", true},
  };
  // The folder's mark in the registry as a reader finds it; none when the
  // file is no readable registry or holds none.
  const auto forgotten_at =
      [&](const std::filesystem::path& folder) -> std::optional<std::uint64_t> {
    const json root = json::parse(qx::testing::read_file(registry_file()), nullptr, false);
    if (!root.is_object()) return std::nullopt;
    const json at = root.value("/forgotten/folders"_json_pointer / folder.string(), json());
    if (!at.is_number_unsigned()) return std::nullopt;
    return at.get<std::uint64_t>();
  };
  ProjectServer first(env(), home.path().string());
  ProjectServer second(env(), home.path().string());
  std::size_t runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path app = home.path() / ("app-" + std::to_string(runs));
    qx::testing::write_file(app / "main.rs", "fn main() {}\n");
    if (c.forgotten_before) {
      // A registry that has recorded a forget before the run begins.
      qx::testing::write_file(registry_file(), R"({"projects": {}, "version": 1})");
      ASSERT_THAT(first_text(forget_local(second, app)), StartsWith("Forgot local indexing"));
      ASSERT_TRUE(forgotten_at(app));
    }
    ingest->hold(qx::testing::IngestRoute::Upload);
    ASSERT_EQ(ingest_local(first, app).value("isError", true), false);
    ASSERT_TRUE(ingest->wait_for_held(qx::testing::IngestRoute::Upload, 1, 60s)) << first.err();
    if (c.text) {
      qx::testing::write_file(registry_file(), *c.text);
    } else {
      std::filesystem::remove(registry_file());
    }

    const json forgotten = forget_local(second, app);
    EXPECT_THAT(first_text(forgotten), HasSubstr("local index registry cleared"));
    EXPECT_TRUE(forgotten_at(app)) << qx::testing::read_file(registry_file());
    ingest->release(qx::testing::IngestRoute::Upload);
    ASSERT_TRUE(first.wait_for_runs_ended(++runs)) << first.err();

    const json after = json::parse(qx::testing::read_file(registry_file()), nullptr, false);
    EXPECT_TRUE(after.is_object()) << "no registry: " << qx::testing::read_file(registry_file());
    if (after.is_object()) {
      EXPECT_FALSE(after.value("projects", json::object()).contains(app.string()))
          << "written back: " << after.dump();
    }
  }
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(second.finish(), 0);
}

// A watcher runs while the folder is forgotten and indexed again: it hears
// of each change at once (its heartbeat, which doctor reports, counts what
// it keeps). An edit 0.2 s after the re-index answered goes up, by the
// watcher or by the re-index itself, and one once that run is over goes up
// through the watcher, each long before the watcher's periodic reload of
// the mappings two minutes after it began.
TEST_F(ProjectIndexStdioTest, AReindexReachesTheRunningWatcherAtOnce) {
  const std::filesystem::path app = home.path() / "app";
  qx::testing::write_file(app / "main.rs", "fn main() {}\n");
  ProjectServer server(env(), app.string());
  ASSERT_EQ(ingest_local(server, app).value("isError", true), false);
  ASSERT_TRUE(server.wait_for_runs_ended(1)) << server.err();

  WatchChild watcher(home.path() / "watch.err", env());
  ASSERT_GT(watcher.pid(), 0);
  ASSERT_TRUE(qx::testing::eventually(
      [&] { return watcher.err().find("monitoring 1 mapped project(s)") != std::string::npos; },
      60s))
      << watcher.err();
  const auto watched = [&]() -> std::optional<std::uint64_t> {
    const auto file = home.path() / ".quorvelantrix" / "watch.heartbeat.json";
    const json beat = json::parse(qx::testing::read_file(file), nullptr, false);
    if (!beat.is_object() || !beat.contains("target_count")) return std::nullopt;
    return beat["target_count"].get<std::uint64_t>();
  };
  // The upload after the `after`th request that carries the text, and
  // whether the watcher sent it.
  const auto uploaded = [&](std::size_t after, std::string_view text) -> std::optional<bool> {
    const auto requests = fake.requests();
    for (std::size_t i = after; i < requests.size(); ++i) {
      const auto& r = requests[i];
      if (r.path.ends_with("/files/ingest") && r.body.find(text) != std::string::npos) {
        return r.header("x-quorvelantrix-ingest-origin") == "watch";
      }
    }
    return std::nullopt;
  };

  ASSERT_THAT(first_text(forget_local(server, app)), StartsWith("Forgot local indexing state"));
  EXPECT_TRUE(qx::testing::eventually([&] { return watched() == 0u; }, 30s)) << watcher.err();
  ASSERT_EQ(ingest_local(server, app).value("isError", true), false);
  const std::size_t reindexed = fake.requests().size();
  std::this_thread::sleep_for(200ms);
  qx::testing::write_file(app / "main.rs", "fn main() { early(); }\n");
  ASSERT_TRUE(server.wait_for_runs_ended(2)) << server.err();
  EXPECT_TRUE(qx::testing::eventually([&] { return watched() == 1u; }, 30s)) << watcher.err();
  EXPECT_TRUE(
      qx::testing::eventually([&] { return uploaded(reindexed, "early()").has_value(); }, 60s))
      << watcher.err();

  const std::size_t settled = fake.requests().size();
  qx::testing::write_file(app / "main.rs", "fn main() { later(); }\n");
  EXPECT_TRUE(qx::testing::eventually([&] { return uploaded(settled, "later()") == true; }, 60s))
      << watcher.err();
  EXPECT_EQ(server.finish(), 0);
}

}  // namespace
}  // namespace qx::server::testing
