/*
 * Drives local indexing in two ways, by calling the task directly and by starting it in the
 * background, and checks the log line, the tool answer and the registry entry that result.
 * ScriptedIngest usually stands in for the real ingest, recording requests under its mutex and
 * holding a run open when a test needs an overlap. Tests that look at the final effects of a
 * background start call settle first, which also shuts the runtime down and so comes after the
 * last start. The last test swaps in LocalRefreshIngest and a fake service to cover the whole
 * path.
 */
#include "mcp-tools/domains/project/background_index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake-service/ingest_service.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-tools/project/index_fixture.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "support/captured_log.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Records each run and answers `reply` or `error`; a run may be held at
// its start until the test lets it go.
class ScriptedIngest final : public RefreshIngest {
 public:
  // The request is recorded and announced before the wait, so wait_for_runs sees a run that is
  // still held. Waiting gives up the mutex, which lets requests() and release() get in meanwhile.
  Result<types::JsonValue, types::ClientError> run_ingest_local(
      const LocalIngestRequest& request, const client::McpClient&) const override {
    std::unique_lock lock(mu_);
    requests_.push_back(request);
    cv_.notify_all();
    cv_.wait(lock, [&] { return !hold_; });
    // A set error wins over the reply. Tests write both fields without the mutex, so they must
    // change them only while no run is going on.
    if (error) return qx::err(*error);
    return types::JsonValue(reply);
  }
  // Returns a copy, so a caller can index into it after the lock is gone, even while further runs
  // are being recorded.
  std::vector<LocalIngestRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Must come before the start it is meant to catch; a run already past its wait is not stopped.
  void hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  // Counts runs that have begun, not finished ones, and gives false after ten seconds instead of
  // hanging. It shares cv_ with the held runs, hence notify_all: a single wake-up could go to a
  // waiter whose condition is still false.
  bool wait_for_runs(std::size_t n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= n; });
  }

  json reply = {{"files_indexed", 3}};
  std::optional<types::ClientError> error;

 private:
  // Mutable because the overridden run method is const and yet has to lock, wait and record.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<LocalIngestRequest> requests_;
  bool hold_ = false;
};

class ProjectBackgroundIndex : public ProjectIndexTest {
 protected:
  // Takes the fixture's services and replaces only the ingest, sharing the pointer so that tests
  // can still inspect what it recorded.
  ProjectIndexServices scripted_services() {
    ProjectIndexServices s = services();
    s.ingest = ingest;
    return s;
  }
  // Builds a scope as a folder mapping would resolve it; tests copy it and alter single fields for
  // other situations.
  LocalFolderProjectScope scope_of(const std::string& folder) const {
    LocalFolderProjectScope s;
    s.folder_path = folder;
    s.project_id = project;
    s.source = std::string(SOURCE_FOLDER_MAPPING);
    s.workspace_id = ws;
    return s;
  }
  ToolOutcome start(const LocalFolderProjectScope& scope, std::optional<bool> force = {},
                    std::string_view action = "ingest_local") {
    return start_background_local_index(client, scope, action, force, std::nullopt,
                                        scripted_services());
  }
  // Drops log lines from other parts of the code, so that a test can demand an exact number of
  // ingest lines.
  static std::vector<std::string> index_lines(const qx::testing::CapturedLog& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
      if (line.find("ingest_local") != std::string::npos) out.push_back(line);
    }
    return out;
  }
  // Runs started so far have ended (a run gives its folder back last).
  void settle(const std::string& folder = {}) {
    // The limit keeps a stuck run from hanging the test; the checks that follow then fail instead.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // An empty folder skips the polling. Otherwise the loop comes before the shutdown so that the
    // run can give its folder back while the runtime is still up.
    while (!folder.empty() && runs->running(client::indexed_projects_key(folder)) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    runtime.shutdown(types::Deadline::after(std::chrono::seconds(10)));
  }

  std::shared_ptr<ScriptedIngest> ingest = std::make_shared<ScriptedIngest>();
  const types::Uuid project = index_uuid(1);
  const types::Uuid ws = index_uuid(900);
};

TEST_F(ProjectBackgroundIndex, OutcomesAndWhatTheyLeaveInTheRegistry) {
  const std::string started_at = "2026-01-01T00:00:00+00:00";
  // The claim set's own refusal of a second ingest of the project.
  const types::ClientError coalesced = [&] {
    // The first claim is kept in a variable so that it is in force when the second one is made and
    // refused.
    auto held = client::claim_project_ingest(project);
    EXPECT_TRUE(held.ok());
    return types::ClientError(client::claim_project_ingest(project).error());
  }();
  const types::ClientError upload_error = http_error(500, "upload broke");
  struct Case {
    std::string name;
    // The workspace the task is told about, as opposed to bound_workspace, which is what the
    // folder's binding says when the task runs. A difference between the two makes the task skip
    // the ingest.
    std::optional<types::Uuid> task_workspace;
    types::Uuid bound_workspace;
    types::Uuid bound_project;
    json reply;
    std::optional<types::ClientError> error;
    // Expected log line, level first, with the letter F standing where the folder goes.
    std::string line;
    // Whether the ingest was called at all. It is true for failures too, since these come back
    // from the ingest itself; only the three binding and workspace refusals stop earlier.
    bool ingested;
    // Kept means the started mark is untouched and no indexed_at was added, Forgotten that the
    // whole entry is gone, Completed that the mark has given way to indexed_at.
    enum { Kept, Forgotten, Completed } entry;
  };
  const std::string f = "F";  // replaced per case by the folder
  // The count comes from files_indexed, or from files_changed when the former is absent:
  // pending-jobs has only files_changed 3 and logs 3. A files_indexed of the wrong type does not
  // fall through, so "7" as a string beside files_changed 4 logs 0. A successful reply alone does
  // not complete the entry: with 2 pending jobs or an unfinished scan the started mark stays.
  const std::vector<Case> cases = {
      {"no-workspace", std::nullopt, ws, project, json(), std::nullopt,
       "error ingest_local skipped for F because no workspace ownership was resolved", false,
       Case::Forgotten},
      {"other-workspace", ws, index_uuid(901), project, json(), std::nullopt,
       "error ingest_local skipped for F because its checkout binding changed before execution",
       false, Case::Forgotten},
      {"other-project", ws, ws, index_uuid(2), json(), std::nullopt,
       "error ingest_local skipped for F because its checkout binding changed before execution",
       false, Case::Forgotten},
      {"full",
       ws,
       ws,
       project,
       {{"scan_complete", true}, {"committed", true}, {"files_indexed", 7}},
       std::nullopt,
       "info ingest_local completed: 7 files indexed from F",
       true,
       Case::Completed},
      {"pending-jobs",
       ws,
       ws,
       project,
       {{"scan_complete", true}, {"committed", true}, {"pending_jobs", 2}, {"files_changed", 3}},
       std::nullopt,
       "info ingest_local completed: 3 files indexed from F",
       true,
       Case::Kept},
      {"partial-scan",
       ws,
       ws,
       project,
       {{"scan_complete", false}, {"committed", true}, {"files_indexed", 5}},
       std::nullopt,
       "info ingest_local completed: 5 files indexed from F",
       true,
       Case::Kept},
      {"count-not-integer",
       ws,
       ws,
       project,
       {{"files_indexed", "7"}, {"files_changed", 4}},
       std::nullopt,
       "info ingest_local completed: 0 files indexed from F",
       true,
       Case::Kept},
      {"not-an-object", ws, ws, project, json::array({1}), std::nullopt,
       "info ingest_local completed: 0 files indexed from F", true, Case::Kept},
      {"failed", ws, ws, project, json(), upload_error,
       "error ingest_local failed for F: " + types::to_string(upload_error), true, Case::Forgotten},
      // Stopped with the process: the started-indexing mark stays.
      {"cancelled", ws, ws, project, json(), types::ClientError(types::ClientError::Cancelled{}),
       "error ingest_local failed for F: Request cancelled", true, Case::Kept},
      {"coalesced", ws, ws, project, json(), coalesced,
       "info ingest_local skipped for F because an ingest of project " + project.to_string() +
           " is already running",
       true, Case::Kept},
  };
  for (const Case& c : cases) {
    const std::string folder_path = folder(c.name);
    bind(folder_path, c.bound_workspace, c.bound_project);
    // Each case begins with the same started mark, so an entry that was kept can be told from one
    // that was removed or rewritten.
    write_registry({{folder_path,
                     {{"project_id", project.to_string()}, {"indexing_started_at", started_at}}}});
    ingest->reply = c.reply;
    ingest->error = c.error;
    // The scripted ingest keeps its requests across cases, so only the difference belongs to this
    // one.
    const std::size_t runs_before = ingest->requests().size();
    LocalIngestRequest request;
    request.path = folder_path;
    request.project_id = project;
    request.workspace_id = c.task_workspace;

    // Made anew per case to capture that case's lines alone. The pattern has level and message but
    // no time, which allows an exact comparison.
    qx::testing::CapturedLog log("%l %v");
    // Called directly rather than through a start, so its effects can be checked as soon as it
    // returns.
    background_local_index_task(client, folder_path, project, c.task_workspace, request,
                                scripted_services());
    std::string expected = c.line;
    // Replaces the first capital F only, which in each expected line is the placeholder; later
    // text such as an error message is left alone.
    expected.replace(expected.find(f), f.size(), folder_path);
    const auto lines = index_lines(log);
    ASSERT_THAT(lines, SizeIs(1)) << c.name;
    EXPECT_EQ(lines[0], expected) << c.name;
    EXPECT_EQ(ingest->requests().size() - runs_before, c.ingested ? 1u : 0u) << c.name;

    const json entry = registry_entry(folder_path);
    switch (c.entry) {
      case Case::Forgotten:
        EXPECT_TRUE(entry.is_null()) << c.name << ": " << entry.dump();
        break;
      case Case::Kept:
        EXPECT_EQ(entry["indexing_started_at"], started_at) << c.name;
        EXPECT_FALSE(entry.contains("indexed_at")) << c.name;
        break;
      case Case::Completed:
        EXPECT_FALSE(entry.contains("indexing_started_at")) << c.name;
        EXPECT_EQ(entry["project_id"], project.to_string()) << c.name;
        EXPECT_TRUE(entry.contains("indexed_at")) << c.name;
        break;
    }
  }
}

TEST_F(ProjectBackgroundIndex, StartMarksAndSpawnsOneRunPerFolder) {
  const std::string app = folder("app");
  bind(app, ws, project);
  // Holding the ingest keeps the first run open, so the later starts are sure to overlap with it.
  ingest->hold();
  const auto first = start(scope_of(app), true);
  ASSERT_TRUE(first.ok()) << index_error_text(first);
  ASSERT_TRUE(ingest->wait_for_runs(1));
  // Read while the run is still held, which shows that the mark is written without waiting for the
  // ingest to end.
  const json entry = registry_entry(app);
  EXPECT_EQ(entry["project_id"], project.to_string());
  EXPECT_EQ(parse_rfc3339_instant(entry["indexing_started_at"].get<std::string>()), now);

  const LocalIngestRequest sent = ingest->requests()[0];
  LocalIngestRequest expected;
  expected.path = app;
  expected.workspace_id = ws;
  expected.project_id = project;
  expected.force = true;
  // The run is stopped by a forget made after the answer, whenever it starts.
  ASSERT_TRUE(sent.began_at_forget_epoch);
  // The exact epoch can't be known in advance, so it is checked against the current one and then
  // copied into the expected request, letting all other fields be compared at once.
  EXPECT_LE(*sent.began_at_forget_epoch, client::IndexedProjects::user().forget_epoch());
  expected.began_at_forget_epoch = sent.began_at_forget_epoch;
  EXPECT_EQ(sent, expected);

  // A second start while the first runs: the same answer, no second run.
  const auto second = start(scope_of(app), true);
  ASSERT_TRUE(second.ok());
  // The answer does not reveal that a run was already going; only the request count at the end
  // shows that nothing new was spawned.
  EXPECT_EQ(index_text_of(*second), index_text_of(*first));
  EXPECT_EQ(second->structured_content, first->structured_content);
  // The same folder spelt with a trailing slash is the same folder.
  ASSERT_TRUE(start(scope_of(app + "/")).ok());
  // Must precede settle, which would otherwise poll a held run until its time limit.
  ingest->release();
  settle(app);
  EXPECT_THAT(ingest->requests(), SizeIs(1));
}

TEST_F(ProjectBackgroundIndex, AProjectHeldByAnotherIngestStartsNothing) {
  const std::string app = folder("app");
  bind(app, ws, project);
  // Held to the end of the test, so the project stays taken throughout the start and the checks.
  auto claim = client::claim_project_ingest(project);
  ASSERT_TRUE(claim.ok());
  const auto outcome = start(scope_of(app));
  ASSERT_TRUE(outcome.ok());
  // The caller is still told "started", although the checks below find no ingest request, no
  // registry entry and no running folder.
  EXPECT_EQ(outcome->structured_content->get()["status"], "started");
  settle();
  EXPECT_THAT(ingest->requests(), IsEmpty());
  EXPECT_TRUE(registry_entry(app).is_null());
  EXPECT_FALSE(runs->running(client::indexed_projects_key(app)));
}

TEST_F(ProjectBackgroundIndex, StartedTextAndObject) {
  const std::string app = folder("app");
  bind(app, ws, project);
  const std::string hint = " Use 'project' with action 'index_status' to monitor progress.";

  auto outcome = start(scope_of(app));
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(index_text_of(*outcome),
            "Updating index in background for directory: " + app + "." + hint);
  json object = outcome->structured_content->get();
  // Comparing the whole object also rejects extra keys, so original_project_id must be absent
  // here.
  EXPECT_EQ(object,
            json({{"status", "started"},
                  {"message", index_text_of(*outcome)},
                  {"project_id", project.to_string()},
                  {"resolved_project_id", project.to_string()},
                  {"project_resolution_source", "folder_mapping"},
                  {"path", app},
                  {"invoked_action", "ingest_local"},
                  {"auto_created", false},
                  {"workspace_id", ws.to_string()},
                  {"note", "Use 'project' with action 'index_status' to monitor progress."}}));

  struct Case {
    const char* label;
    LocalFolderProjectScope scope;
    std::optional<bool> force;
    std::string text;
    // Null means that original_project_id must not appear in the answer.
    json original;
  };
  LocalFolderProjectScope created = scope_of(app);
  created.auto_created = true;
  created.source = std::string(SOURCE_AUTO_CREATED);
  created.project_name = "app";
  created.workspace_name = "Team";
  // Asking for the very project that was resolved gives no original_project_id; the unnamed scope
  // asks for id 5 while the project is id 1, so there the requested id is reported.
  created.requested_project_id = project;
  LocalFolderProjectScope unnamed = created;
  // Without names the text falls back to the plain words 'project' and 'workspace', and the
  // missing workspace id is expected as null.
  unnamed.project_name.reset();
  unnamed.workspace_name.reset();
  unnamed.workspace_id.reset();
  unnamed.requested_project_id = index_uuid(5);
  const Case cases[] = {
      {"created, forced", created, true,
       "Created project 'app' in workspace 'Team' and updating index in background (force mode - "
       "version checks bypassed) for directory: " +
           app + "." + hint,
       json()},
      {"created without names", unnamed, false,
       "Created project 'project' in workspace 'workspace' and updating index in background for "
       "directory: " +
           app + "." + hint,
       index_uuid(5).to_string()},
  };
  for (const Case& c : cases) {
    // A fresh set of runs keeps an earlier run of the same folder, possibly still going, from
    // affecting this start.
    runs = std::make_shared<BackgroundIndexRuns>();
    const auto result = start_background_local_index(client, c.scope, "index", c.force,
                                                     std::nullopt, scripted_services());
    ASSERT_TRUE(result.ok()) << c.label;
    EXPECT_EQ(index_text_of(*result), c.text) << c.label;
    object = result->structured_content->get();
    EXPECT_EQ(object["auto_created"], true) << c.label;
    EXPECT_EQ(object["invoked_action"], "index") << c.label;
    EXPECT_EQ(object["workspace_id"], types::json_or_null(c.scope.workspace_id)) << c.label;
    EXPECT_EQ(object.contains("original_project_id"), !c.original.is_null()) << c.label;
    if (!c.original.is_null()) {
      EXPECT_EQ(object["original_project_id"], c.original) << c.label;
    }
  }
}

TEST_F(ProjectBackgroundIndex, AFolderMissingHereGoesToTheHostedRefresh) {
  // The path does not exist on this machine, so the start asks the store for a refresh instead of
  // reading files locally.
  const auto outcome = start(scope_of("/remote/ws/app"), std::nullopt, "index");
  ASSERT_TRUE(outcome.ok());
  const json object = outcome->structured_content->get();
  EXPECT_EQ(object["ingest_performed"], false);
  EXPECT_EQ(object["invoked_action"], "index");
  EXPECT_EQ(object["path"], "/remote/ws/app");
  EXPECT_THAT(store->refresh_requests(), SizeIs(1));
  // Settling first gives the empty request list meaning, as a local run started by mistake could
  // otherwise be recorded after the check.
  settle();
  EXPECT_THAT(ingest->requests(), IsEmpty());
  EXPECT_TRUE(registry_entry("/remote/ws/app").is_null());
}

TEST_F(ProjectBackgroundIndex, TheRealLocalIngestUploadsAndRecordsTheRun) {
  auto service = qx::testing::IngestService::install(fake);
  service->set_project_workspace(ws.to_string());
  const std::string app = folder("app");
  qx::testing::write_file(fs::path(app) / "main.rs", "fn main() {}\n");
  qx::testing::write_file(fs::path(app) / "lib.rs", "pub fn lib() {}\n");
  bind(app, ws, project);

  ProjectIndexServices real = services();
  real.ingest = std::make_shared<LocalRefreshIngest>();
  // Set up before the start because the completion line is logged by the background run.
  qx::testing::CapturedLog log("%l %v");
  const auto outcome =
      start_background_local_index(client, scope_of(app), "ingest_local", {}, {}, real);
  ASSERT_TRUE(outcome.ok()) << index_error_text(outcome);
  settle(app);
  // The two files written above give the count of 2, and the next check shows that they travelled
  // in a single accepted body.
  EXPECT_THAT(index_lines(log),
              ElementsAre("info ingest_local completed: 2 files indexed from " + app));
  ASSERT_THAT(service->accepted_bodies(), SizeIs(1));
  const json entry = registry_entry(app);
  EXPECT_EQ(entry["project_id"], project.to_string());
  EXPECT_FALSE(entry.contains("indexing_started_at")) << entry.dump();
  EXPECT_TRUE(entry.contains("indexed_at")) << entry.dump();
}

}  // namespace
}  // namespace qx::tools::testing
