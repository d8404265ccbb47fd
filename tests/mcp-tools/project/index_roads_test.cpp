// The local roads of `index` and `ingest_local` through the real
// local-folder resolution, on checkouts below the test's HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-tools/domains/project/index_action.hpp"
#include "mcp-tools/domains/project/index_status.hpp"
#include "mcp-tools/domains/project/ingest_local_action.hpp"
#include "mcp-tools/project/index_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Each run waits until the test lets it end.
class GatedIngest final : public RefreshIngest {
 public:
  // Records the request before it blocks, so a test can read what a run asked for while that run
  // is still held. The override is const, which is why the mutex, the condition variable and the
  // list are mutable.
  Result<types::JsonValue, types::ClientError> run_ingest_local(
      const LocalIngestRequest& request, const client::McpClient&) const override {
    std::unique_lock lock(mu_);
    requests_.push_back(request);
    // The wait gives up `mu_` while it sleeps, so `requests()` and `open()` can lock it in the
    // meantime. The predicate also lets a run through at once when the gate was opened before it
    // arrived.
    cv_.wait(lock, [&] { return open_; });
    return types::JsonValue(json{{"files_indexed", 1}});
  }
  // Opening is one-way: nothing sets `open_` back, so later runs pass without waiting.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns a copy taken under the lock, because a run on another thread may append at the same
  // time.
  std::vector<LocalIngestRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<LocalIngestRequest> requests_;
  bool open_ = false;
};

class ProjectIndexLocalRoads : public ProjectIndexTest {
 protected:
  ProjectIndexLocalRoads() {
    store->add_workspace("Team", ws.to_string());
    store->add_project("app", ws.to_string(), std::nullopt, project.to_string());
  }
  // A run still held by the gate would wait forever, so the gate opens before the members and the
  // base fixture go away. This also covers a test that an ASSERT ends early.
  ~ProjectIndexLocalRoads() override { ingest->open(); }

  // The fixture's usual services with the ingest swapped for the gated one. The pointer is shared,
  // so the tests watch the same object the runs use.
  ProjectIndexServices gated() {
    ProjectIndexServices s = services();
    s.ingest = ingest;
    return s;
  }
  // Sends the call to the entry point for `action`; a name other than `index` or `index_status`
  // goes to `ingest_local`. The config flag has to be set before `view()` is taken for the call.
  ToolOutcome run(std::string_view action, ProjectScopeValues scope, bool accept_missing = false) {
    auto c = call_of(std::string(action), std::move(scope));
    c->config.accept_missing_checkout_paths = accept_missing;
    if (action == "index") return run_project_index(c->view(), gated());
    if (action == "index_status") return run_project_index_status(c->view(), gated());
    return run_project_ingest_local(c->view(), gated());
  }
  // The run started for the folder has asked for its ingest.
  bool run_started(std::size_t n) const {
    // Polls every 2 ms for at most 10 seconds, so a run that never starts fails the test instead
    // of hanging it. The count is read once more after the loop, which still accepts a request
    // that came in at the deadline.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ingest->requests().size() < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ingest->requests().size() >= n;
  }

  std::shared_ptr<GatedIngest> ingest = std::make_shared<GatedIngest>();
  const types::Uuid project = index_uuid(1);
  const types::Uuid ws = index_uuid(900);
};

// The gate stays shut for the whole test, so the run is certain to be unfinished when
// `index_status` is asked.
TEST_F(ProjectIndexLocalRoads, IngestLocalStartsAndIndexStatusSeesTheLocalRefresh) {
  const std::string app = folder("app");
  bind(app, ws, project);
  const auto outcome = run("ingest_local", ScopeOf().workspace(ws).folder(app));
  ASSERT_TRUE(outcome.ok()) << index_error_text(outcome);
  EXPECT_EQ(index_text_of(*outcome),
            "Updating index in background for directory: " + app +
                ". Use 'project' with action 'index_status' to monitor progress.");
  const json object = outcome->structured_content->get();
  EXPECT_EQ(object["status"], "started");
  EXPECT_EQ(object["project_resolution_source"], "folder_mapping");
  EXPECT_EQ(object["invoked_action"], "ingest_local");
  EXPECT_EQ(object["workspace_id"], ws.to_string());
  // The request arrives from another thread. Without this ASSERT the next lines could index an
  // empty list.
  ASSERT_TRUE(run_started(1));
  EXPECT_EQ(ingest->requests()[0].path, app);
  EXPECT_EQ(ingest->requests()[0].project_id, project);

  // While it runs, the status names the local refresh.
  store->set_index_status(project.to_string(), status_answer({{"indexed", false}}));
  const auto status = run("index_status", ScopeOf().workspace(ws).folder(app));
  ASSERT_TRUE(status.ok()) << index_error_text(status);
  const json report = status->structured_content->get();
  // The stored reply says only `indexed: false` and has no sign of a run, so the progress reported
  // here comes from the local run.
  EXPECT_EQ(report["index_in_progress"], true);
  EXPECT_TRUE(report.contains("local_indexing_started_at"));
  EXPECT_THAT(index_text_of(*status), ::testing::HasSubstr(" Local refresh has started;"));
}

TEST_F(ProjectIndexLocalRoads, IndexOnADirectoryTakesTheLocalRoad) {
  const std::string app = folder("app");
  bind(app, ws, project);
  const auto outcome = run("index", ScopeOf().workspace(ws).folder(app));
  ASSERT_TRUE(outcome.ok()) << index_error_text(outcome);
  EXPECT_EQ(outcome->structured_content->get()["invoked_action"], "index");
  ASSERT_TRUE(run_started(1));
  // Once the local ingest has been asked for, neither an index job nor a refresh request may have
  // reached the store as well.
  EXPECT_THAT(store->index_jobs(), IsEmpty());
  EXPECT_THAT(store->refresh_requests(), IsEmpty());
}

TEST_F(ProjectIndexLocalRoads, RefusalsStartNothingAndSendNothing) {
  const std::string app = folder("app");
  bind(app, ws, project);
  const std::string file = app + "/notes.txt";
  qx::testing::write_file(file, "x");
  // This path is never created, which is what the missing-folder case relies on.
  const std::string missing = home().string() + "/gone";
  struct Case {
    const char* label;
    std::string action;
    ProjectScopeValues scope;
    bool accept_missing;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ingest_local without a folder", "ingest_local", ScopeOf().workspace(ws), false,
       "path is required for ingest_local. Call init(...) first or pass path explicitly."},
      {"index on a file", "index", ScopeOf().workspace(ws).effective_project(project).folder(file),
       true,
       "Path must be a directory for ingest_local: " + file + ". Use the parent folder path."},
      {"index on a missing folder", "index",
       ScopeOf().workspace(ws).effective_project(project).folder(missing), false,
       "Path not found: " + missing + ". Provide an existing directory path and try again."},
  };
  for (const Case& c : cases) {
    // The file case runs with `accept_missing` set and is still refused: the setting does not
    // excuse a path that exists but is no directory. The missing-folder case leaves it unset.
    EXPECT_EQ(index_error_text(run(c.action, c.scope, c.accept_missing)), c.message) << c.label;
  }
  // Sources that disagree refuse before anything is written or started.
  const auto refused = run(
      "ingest_local",
      ScopeOf().workspace(ws).explicit_project(index_uuid(2)).active_project(project).folder(app));
  // The explicit project is 2, while the active project and the folder's binding both say 1.
  EXPECT_THAT(index_error_text(refused),
              ::testing::StartsWith("Refusing to ingest_local local folder '" + app +
                                    "': project scope sources disagree"));
  EXPECT_THAT(fake.requests(), IsEmpty());
  // A run started by mistake would ask for its ingest from another thread, so it gets a moment to
  // show up before the list is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_THAT(ingest->requests(), IsEmpty());
  // The refusals must not leave a registry entry for the folder either.
  EXPECT_TRUE(registry_entry(app).is_null());
}

TEST_F(ProjectIndexLocalRoads, AStartThroughALinkJoinsTheRunOfTheFolderItNames) {
  const std::string app = folder("app");
  bind(app, ws, project);
  const std::string link = (home() / "app-link").string();
  std::filesystem::create_directory_symlink(app, link);

  ASSERT_TRUE(run("ingest_local", ScopeOf().workspace(ws).folder(app)).ok());
  ASSERT_TRUE(run_started(1));
  // The first run is still held by the gate, so this start meets a running ingest of the same
  // directory under another spelling.
  const auto through_link = run("ingest_local", ScopeOf().workspace(ws).folder(link));
  ASSERT_TRUE(through_link.ok()) << index_error_text(through_link);
  // The answer repeats the path as the caller spelled it, even though the run belongs to the
  // link's target.
  EXPECT_EQ(through_link->structured_content->get()["path"], link);

  // Every run holds its folder's key until it ends, so with both spellings
  // free no run is left to ask for an ingest.
  ingest->open();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Both keys are watched because a start that failed to join would run under the link's own
  // spelling. Waiting for it lets its extra request be counted below.
  while ((runs->running(client::indexed_projects_key(app)) || runs->running(link)) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_THAT(ingest->requests(), SizeIs(1));
}

}  // namespace
}  // namespace qx::tools::testing
