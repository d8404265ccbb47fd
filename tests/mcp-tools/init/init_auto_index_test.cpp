/*
 * Drives automatic index runs of bound checkouts, both detached through spawn_auto_index and in
 * the calling thread through run_auto_index, with a fake service and a fake ingest. The tests
 * judge a run by its log lines, the requests the ingest received and the folder's registry entry.
 * The gates for binding, session workspace and root refuse before anything is sent; a run that
 * passes them checks the project, ingests, and then records, keeps or removes the entry. For a
 * detached run, wait for its completion line before reading the registry.
 */
#include "mcp-tools/domains/init/init_auto_index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-tools/keeper/keeper_fixture.hpp"

namespace qx::tools::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Tests prepare replies on the fixture's ingest and service and read the effects there. Every
// services object built below points at those same shared members.
class AutoIndexTest : public KeeperTest {
 protected:
  // Detached index runs finish before the fixture they read goes away.
  ~AutoIndexTest() override { runtime.shutdown(types::Deadline::after(std::chrono::seconds(10))); }

  // The commit lookup answers "c0ffee" for any folder, so that value in an entry shows that a
  // finished run was recorded. The clock callback captures the fixture itself and the runtime is a
  // plain pointer, so neither may go away while a run is active.
  AutoIndexServices auto_index_services() {
    AutoIndexServices s;
    s.runtime = &runtime;
    s.bindings = bindings;
    s.ingest = ingest;
    s.index_state = std::make_shared<RegistryInitIndexState>(
        [h = home] { return std::optional<fs::path>(h); }, [this] { return clocks.utc(); },
        [](const std::string&) { return std::optional<std::string>("c0ffee"); });
    // With broad ingest not allowed, the home folder is refused as a root even when it is bound,
    // as the gate test expects.
    s.broad_ingest_allowed = [] { return false; };
    return s;
  }

  // A bound checkout with a repository marker, so the root guard stays quiet.
  std::string repo(const std::string& name, const types::Uuid& project) {
    const std::string folder = bound_checkout(name, project);
    fs::create_directories(fs::path(folder) / ".git");
    return folder;
  }

  // Other parts may log too; keeping just the lines with "auto-index" lets tests compare the whole
  // list exactly, including its length.
  static std::vector<std::string> auto_index_lines(const LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
      if (line.find("auto-index") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  // Compares whole lines, level word included, so a line that differs by one character costs the
  // full ten seconds and then gives false. The capture has to exist before the run is spawned, or
  // an early line could be missed.
  bool wait_for_line(const LogCapture& log, const std::string& wanted) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& line : log.lines()) {
        if (line == wanted) return true;
      }
      std::this_thread::yield();
    }
    return false;
  }
};

TEST_F(AutoIndexTest, GateRefusalsLogOneWarningAndSendNothing) {
  const std::string other_project = repo("other", uuid(2));
  const std::string bound = repo("bound", uuid(1));
  struct Case {
    std::string folder;
    std::optional<types::Uuid> session_workspace;
    std::string warning;
  };
  // The first folder is bound to project 2 while the call asks for project 1. The second has the
  // right project, but its session workspace 901 is not the one it was bound with. Passing
  // nullopt, as the first case does, leaves no session workspace to disagree.
  const std::vector<Case> cases = {
      {other_project, std::nullopt,
       "warning skipping auto-index for " + other_project +
           ": checkout binding does not authorize project " + uuid(1).to_string()},
      {bound, uuid(901),
       "warning skipping auto-index for " + bound +
           ": checkout binding and session workspace disagree"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // A refusal is decided before the call returns, so the log is read at once without waiting.
    EXPECT_FALSE(spawn_auto_index(auto_index_services(), make_client(), c.folder,
                                  c.session_workspace, uuid(1)));
    EXPECT_THAT(auto_index_lines(log), ElementsAre(c.warning)) << c.folder;
  }

  // The home folder itself is too broad a root, binding or not.
  bindings->bind(home.string(), uuid(1), workspace);
  LogCapture log;
  EXPECT_FALSE(spawn_auto_index(auto_index_services(), make_client(), home.string(), workspace,
                                uuid(1)));
  const auto lines = auto_index_lines(log);
  ASSERT_THAT(lines, SizeIs(1));
  // Only the start is compared, because the rest is the root guard's own wording.
  EXPECT_TRUE(lines[0].starts_with("warning skipping auto-index: ")) << lines[0];
  // Neither list was cleared along the way, so these two checks cover all three refusals.
  EXPECT_THAT(fake.requests(), IsEmpty());
  EXPECT_THAT(ingest->requests(), IsEmpty());
}

TEST_F(AutoIndexTest, StartedTaskIngestsAndRecordsTheFinishedRun) {
  // No repository marker: a warning, and the run still starts.
  const std::string folder = bound_checkout("plain", uuid(1));
  // `indexing_started_at` is a start mark that recording the finish must remove; `custom` stands
  // for a key the index code does not own, which must survive the rewrite of the entry.
  write_registry({{folder, {{"project_id", uuid(1).to_string()},
                            {"indexing_started_at", "2026-01-01T00:00:00Z"},
                            {"custom", 5}}}});
  // A run is recorded when the scan is complete and the result committed. `pending_jobs` is absent
  // here, which counts as no work left.
  ingest->reply = {{"files_indexed", 12}, {"scan_complete", true}, {"committed", true}};
  LogCapture log;
  // No session workspace: the binding's workspace is the one checked.
  ASSERT_TRUE(
      spawn_auto_index(auto_index_services(), make_client(), folder, std::nullopt, uuid(1)));
  // The registry is read further down without another wait, so the run has to write its entry
  // before it logs this line.
  ASSERT_TRUE(wait_for_line(log, "info auto-index completed: 12 files indexed from " + folder));
  const auto lines = auto_index_lines(log);
  ASSERT_THAT(lines, SizeIs(2));
  EXPECT_TRUE(lines[0].starts_with("warning auto-index root warning for " + folder + ": '"))
      << lines[0];

  // The expected request comes from the same helper module as the code under test, so the literal
  // checks after it pin the values that this comparison alone could not: 20000 files at most, in
  // the background, with origin and force unset.
  EXPECT_THAT(ingest->requests(),
              ElementsAre(auto_index_ingest_request(folder, uuid(1), workspace)));
  const LocalIngestRequest sent = ingest->requests()[0];
  EXPECT_EQ(sent.max_files, 20000u);
  EXPECT_EQ(sent.background, true);
  EXPECT_EQ(sent.ingest_origin, std::nullopt);
  EXPECT_EQ(sent.force, std::nullopt);

  const nlohmann::json entry = read_registry()["projects"][folder];
  EXPECT_EQ(entry["project_id"], uuid(1).to_string());
  EXPECT_EQ(entry["indexed_commit"], "c0ffee");
  EXPECT_EQ(entry["custom"], 5);
  EXPECT_FALSE(entry.contains("indexing_started_at"));
  // Compared as instants, not as text, with the clock cut to microseconds so that finer digits
  // cannot make them differ. The fixture's clock must stand still during the run for this to hold.
  EXPECT_EQ(parse_rfc3339_instant(entry["indexed_at"].get<std::string>()),
            std::chrono::time_point_cast<std::chrono::microseconds>(clocks.utc()));
}

// The folder is forgotten while the run's ingest is under way, as the
// project tool's forget_local does it: the run's end records nothing for it.
TEST_F(AutoIndexTest, AFolderForgottenDuringTheRunIsNotRecordedAgain) {
  const std::string folder = repo("forgotten", uuid(1));
  write_registry({{folder, {{"project_id", uuid(1).to_string()}}}});
  ingest->reply = {{"files_indexed", 2}, {"scan_complete", true}, {"committed", true}};
  // The callback runs inside the ingest, after the gates and before the result is recorded, which
  // is the window this test needs. The folder is captured by value because the callback runs on
  // the detached task.
  ingest->during = [folder](const LocalIngestRequest&) {
    client::forget_folder_for_user(fs::path(folder));
  };
  LogCapture log;
  ASSERT_TRUE(
      spawn_auto_index(auto_index_services(), make_client(), folder, std::nullopt, uuid(1)));
  // The run still reports its files as usual; only the recording is dropped. Writing a fresh entry
  // here would bring back a folder the user had removed.
  ASSERT_TRUE(wait_for_line(log, "info auto-index completed: 2 files indexed from " + folder));
  EXPECT_FALSE(read_registry()["projects"].contains(folder)) << read_registry().dump();
}

TEST_F(AutoIndexTest, TaskOutcomes) {
  const std::string folder = repo("repo", uuid(1));
  const types::Uuid orphan = uuid(3);  // the service knows it without a workspace
  // The seed has no `indexed_commit`, so finding that key after a run proves that the run wrote
  // it.
  const nlohmann::json seeded = {{"project_id", uuid(1).to_string()},
                                 {"indexed_at", "2026-01-01T00:00:00+00:00"}};
  fake.route("GET", "/api/v1/projects/" + uuid(4).to_string(),
             qx::testing::replies::error(404, "no such project"));
  // `lines` is the complete expected log, in order. `recorded` is looked at only when `entry_kept`
  // is true.
  struct Case {
    std::string name;
    types::Uuid project;
    nlohmann::json reply;
    std::optional<types::ClientError> error;
    std::vector<std::string> lines;
    bool ingested;
    bool entry_kept;
    bool recorded;  // indexed_commit written
  };
  const std::string done0 = "info auto-index completed: 0 files indexed from " + folder;
  // The claim set refuses a second ingest with a validation error.
  const types::ClientError claim_refusal = [] {
    // `held` has to stay alive while the second claim is tried, or that claim would succeed and
    // have no error to give. Ending the claim with the lambda keeps it out of the cases below, and
    // using the real refusal keeps its wording in step with the claim code.
    const auto held = client::claim_project_ingest(uuid(1));
    return client::claim_project_ingest(uuid(1)).error();
  }();
  // A real ingest failure removes the entry, while a coalesced run keeps it, since another ingest
  // is still working on the project. Pending jobs, an unfinished scan or a reply that is not an
  // object leave the entry in place but unrecorded. A reply without `files_indexed` is logged as 0
  // files.
  const std::vector<Case> cases = {
      {"ownership missing", orphan, {}, std::nullopt,
       {"warning auto-index skipped for " + folder + " because project " + orphan.to_string() +
        " ownership is missing or belongs to a different workspace"},
       false, true, false},
      {"pending jobs", uuid(1),
       {{"files_indexed", 3}, {"scan_complete", true}, {"committed", true}, {"pending_jobs", 2}},
       std::nullopt, {"info auto-index completed: 3 files indexed from " + folder}, true, true,
       false},
      {"scan incomplete", uuid(1), {{"committed", true}}, std::nullopt, {done0}, true, true,
       false},
      {"not an object", uuid(1), nlohmann::json::array(), std::nullopt, {done0}, true, true,
       false},
      {"failed", uuid(1), {}, types::ClientError(types::ClientError::Network{"reset"}),
       {"error auto-index failed for " + folder + ": " +
        types::to_string(types::ClientError(types::ClientError::Network{"reset"}))},
       true, false, false},
      {"coalesced, as a tool error", uuid(1), {},
       types::ClientError(types::ClientError::Tool{
           "ingest already in progress for project " + uuid(1).to_string() +
           "; concurrent refresh was coalesced"}),
       {"info auto-index for " + folder + " coalesced into a running ingest"}, true, true, false},
      {"coalesced, as the claim set's refusal", uuid(1), {}, claim_refusal,
       {"info auto-index for " + folder + " coalesced into a running ingest"}, true, true, false},
      {"complete", uuid(1),
       {{"scan_complete", true}, {"committed", true}, {"pending_jobs", 0}}, std::nullopt,
       {done0}, true, true, true},
  };
  for (const Case& c : cases) {
    // Seeded again for each case, because the failing one removes the entry and a completed one
    // adds the commit.
    write_registry({{folder, seeded}});
    ingest->clear();
    ingest->reply = c.reply;
    ingest->error = c.error;
    LogCapture log;
    // This call runs to its end in the test's own thread, so log, requests and registry are final
    // when it returns.
    run_auto_index(auto_index_services(), make_client(), folder, c.project, workspace);
    EXPECT_EQ(auto_index_lines(log), c.lines) << c.name;
    EXPECT_EQ(ingest->requests().size(), c.ingested ? 1u : 0u) << c.name;
    const nlohmann::json projects = read_registry()["projects"];
    EXPECT_EQ(projects.contains(folder), c.entry_kept) << c.name;
    // The guard is needed: looking up a missing key with [] on a const JSON object is undefined in
    // nlohmann.
    if (c.entry_kept) {
      EXPECT_EQ(projects[folder].contains("indexed_commit"), c.recorded) << c.name;
    }
  }

  // A project the service does not know: no ingest, nothing touched.
  write_registry({{folder, seeded}});
  ingest->clear();
  LogCapture log;
  run_auto_index(auto_index_services(), make_client(), folder, uuid(4), workspace);
  const auto lines = auto_index_lines(log);
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_TRUE(lines[0].starts_with("warning auto-index skipped for " + folder +
                                   " because project validation failed: "))
      << lines[0];
  EXPECT_THAT(ingest->requests(), IsEmpty());
  // The whole entry is compared here. A failed validation must not drop it, unlike a failed
  // ingest.
  EXPECT_EQ(read_registry()["projects"][folder], seeded);
}

}  // namespace
}  // namespace qx::tools::testing
