/*
 * Runs the refresh tasks against a fake ingest, fake clocks and a registry file under a temporary
 * home, and checks what each one requests, logs and leaves in the registry. The common path is a
 * gate, then one ingest request, then a log event, and for some tasks a completion stamp if the
 * reply shows a settled run. Scope repair, duplicate checkout and stale re-ingest take a prepared
 * job, while aging, active hot and incremental refresh read the session and the age of the index
 * first. The fake ingest's reply, error and hook persist between runs, so the order of assignments
 * within a test matters.
 */
#include "mcp-tools/domains/keeper/refresh_tasks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "keeper_fixture.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/metrics/metrics.hpp"

namespace qx::tools::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(RefreshIngestRequest, EachKindSendsItsRow) {
  struct Case {
    RefreshKind kind;
    std::optional<std::uint64_t> max_files;
    std::optional<std::string> origin;
    std::optional<bool> force;
  };
  // For force, an absent value and false are different expectations: the aging, incremental and
  // keep-warm rows leave it unset, while the others send an explicit false.
  const std::vector<Case> cases = {
      {RefreshKind::StaleReingest, std::nullopt, std::nullopt, false},
      {RefreshKind::ScopeRepair, std::nullopt, std::nullopt, false},
      {RefreshKind::DuplicateCheckout, std::nullopt, "scope_repair", false},
      {RefreshKind::Aging, 20000, std::nullopt, std::nullopt},
      {RefreshKind::Incremental, 500, std::nullopt, std::nullopt},
      {RefreshKind::ActiveHot, 20000, "active_hot_tick", false},
      {RefreshKind::KeepWarm, 20000, "keep_warm_daemon", std::nullopt},
  };
  for (const auto& c : cases) {
    // Fields not assigned here keep their defaults. Every kind runs in the background and carries
    // both ids, so only the file limit, the origin and force vary by row.
    LocalIngestRequest expected;
    expected.max_files = c.max_files;
    expected.path = "/w/app";
    expected.ingest_origin = c.origin;
    expected.workspace_id = uuid(900);
    expected.project_id = uuid(1);
    expected.force = c.force;
    expected.background = true;
    EXPECT_EQ(refresh_ingest_request(c.kind, "/w/app", uuid(900), uuid(1)), expected)
        << static_cast<int>(c.kind);
  }
}

// Records completions instead of writing them; ages per folder.
class CompletionLog final : public LocalIndexState {
 public:
  // Gives the same age whatever folder is asked about; an empty age stands for a folder with no
  // known index time.
  std::optional<std::int64_t> seconds_since_last_index(std::string_view) const override {
    return age;
  }
  std::optional<system_clock::time_point> indexing_started_at_for_folder(
      std::string_view) const override {
    return std::nullopt;
  }
  bool forget_project_index_state(std::string_view) const override { return false; }
  void record_project_index_completion(std::string_view folder,
                                       const types::Uuid& project) const override {
    recorded.emplace_back(folder, project);
  }
  std::optional<std::int64_t> age;
  // Mutable because the interface records completions through a const method.
  mutable std::vector<std::pair<std::string, types::Uuid>> recorded;
};

TEST(RecordCompletionIfSettled, OnlyACompleteCommittedScanWithoutJobsIsRecorded) {
  // A missing job count is read as no jobs, but a missing or false flag means unsettled. The flags
  // must be real booleans, so the string "true" doesn't count, and a reply that isn't an object is
  // unsettled rather than an error.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"scan_complete": true, "committed": true})", true},
      {R"({"scan_complete": true, "committed": true, "pending_jobs": 0})", true},
      {R"({"scan_complete": true, "committed": true, "pending_jobs": 2})", false},
      {R"({"scan_complete": false, "committed": true})", false},
      {R"({"scan_complete": "true", "committed": true})", false},
      {R"({"committed": true})", false},
      {R"({"scan_complete": true, "committed": false})", false},
      {R"({"scan_complete": true})", false},
      {R"([true])", false},
  };
  for (const auto& [text, settled] : cases) {
    // A fresh log for each row, so its size is 1 exactly when this row was recorded.
    CompletionLog state;
    EXPECT_EQ(record_completion_if_settled(state, "/w/app", uuid(1), nlohmann::json::parse(text)),
              settled)
        << text;
    EXPECT_EQ(state.recorded.size(), settled ? 1u : 0u) << text;
  }
}

TEST(IndexedWithinTwoDays, UpToFortyEightHoursAndFutureTimes) {
  CompletionLog state;
  // With no age at all the answer is false, so a folder that was never indexed isn't recent.
  EXPECT_FALSE(indexed_within_two_days(state, "/w"));
  // The limit is inclusive: 48 h is 172800 s and still counts, while 172801 s doesn't. An age of
  // -30 s means an index time ahead of the clock, which is taken as recent.
  for (std::int64_t age : {-30LL, 0LL, 172800LL}) {
    state.age = age;
    EXPECT_TRUE(indexed_within_two_days(state, "/w")) << age;
  }
  state.age = 172801;
  EXPECT_FALSE(indexed_within_two_days(state, "/w"));
}

// A real registry under the temporary HOME, on the fake clocks.
class RefreshTaskTest : public KeeperTest {
 protected:
  // Home and time are supplied as callbacks, the second reading the fixture's fake clock. A
  // completion stamp can therefore be compared for equality with the fixture's current time. The
  // state must not outlive the fixture, because that callback holds a pointer to it.
  std::shared_ptr<const LocalIndexState> registry_state() {
    return std::make_shared<RegistryFileIndexState>(
        [h = home] { return std::optional<fs::path>(h); }, [this] { return clocks.utc(); });
  }
  // The registry entry of `folder` indexed `ago` before now.
  void indexed(const std::string& folder, const types::Uuid& project,
               std::optional<std::chrono::milliseconds> ago,
               std::optional<std::chrono::milliseconds> started_ago = std::nullopt) {
    // An absent time leaves its key out instead of writing null, which is how the tests build
    // entries that were started but never finished, or neither.
    nlohmann::json entry = {{"project_id", project.to_string()}};
    if (ago) entry["indexed_at"] = clocks.rfc3339_ago(*ago);
    if (started_ago) entry["indexing_started_at"] = clocks.rfc3339_ago(*started_ago);
    write_registry({{folder, entry}});
  }
  bool has_entry(const std::string& folder) const {
    return read_registry()["projects"].contains(folder);
  }
  // Changes only what the fake service says about the project's owner. The checkout's binding and
  // registry entry stay as they were, so local and server views disagree. The map is shared state
  // and is written under its lock.
  void move_project(const types::Uuid& project, const types::Uuid& to) {
    std::lock_guard lock(mu);
    project_workspaces[project.to_string()] = to;
  }
  static types::ClientError failure(std::string text) {
    return types::ClientError(types::ClientError::Tool{std::move(text)});
  }
  // Produces the real refusal by claiming the same project twice, so the tasks see the genuine
  // error kind and text. The first claim has to stay alive until the second has been tried;
  // otherwise there would be no error to return.
  static types::ClientError coalesced(const types::Uuid& project) {
    auto held = client::claim_project_ingest(project);
    auto refused = client::claim_project_ingest(project);
    return refused.error();
  }
};

class ScopeRepairTask : public RefreshTaskTest {
 protected:
  ScopeRepairJob job(const std::string& folder) {
    return scope_repair_job(make_client(), folder, workspace, uuid(1), ingest, registry_state());
  }
};

TEST_F(ScopeRepairTask, AProjectMovedOnTheServiceIsNeitherIngestedNorForgotten) {
  const std::string folder = bound_checkout("app", uuid(1));
  indexed(folder, uuid(1), std::chrono::hours(1));
  move_project(uuid(1), uuid(901));
  // A failed ingest would drop the entry. With an error armed, the surviving entry is further
  // evidence that the task stopped before ingesting.
  ingest->error = failure("boom");
  LogCapture log;
  scope_repair_task(job(folder));
  EXPECT_THAT(ingest->requests(), IsEmpty());
  EXPECT_TRUE(has_entry(folder));
  ASSERT_EQ(log.keeper().size(), 1u);
  EXPECT_TRUE(log.keeper()[0].starts_with(
      "warning index maintenance skipped because server project ownership is missing or "
      "mismatched operation=scope_repair_reingest"));
}

TEST_F(ScopeRepairTask, AFailedIngestDropsTheLocalStateButACoalescedOneDoesNot) {
  const std::string folder = bound_checkout("app", uuid(1));
  indexed(folder, uuid(1), std::chrono::hours(1));
  LogCapture log;

  // Coalescing means another ingest of this project is already running, so the local entry still
  // describes work in progress and must stay.
  ingest->error = coalesced(uuid(1));
  scope_repair_task(job(folder));
  EXPECT_TRUE(has_entry(folder)) << "folded into the running ingest";

  // The same job with an ordinary error forgets the folder. The two error kinds are logged alike
  // and differ only in what happens to the registry.
  ingest->error = failure("network unreachable");
  scope_repair_task(job(folder));
  EXPECT_FALSE(has_entry(folder));

  EXPECT_THAT(log.keeper(),
              ElementsAre("debug index-keeper scope repair failed for " + folder +
                              ": Validation error: ingest already in progress for project " +
                              uuid(1).to_string() + "; concurrent refresh was coalesced",
                          "debug index-keeper scope repair failed for " + folder +
                              ": Tool error: network unreachable"));
  // Both attempts send the identical request: a failure doesn't turn the next one into a forced
  // run.
  const LocalIngestRequest expected =
      refresh_ingest_request(RefreshKind::ScopeRepair, folder, workspace, uuid(1));
  EXPECT_THAT(ingest->requests(), ElementsAre(expected, expected));
}

TEST_F(ScopeRepairTask, OnlyASettledRunStampsTheEntry) {
  const std::string folder = bound_checkout("app", uuid(1));
  // An entry with a start time 30 s ago and no index time, as an unfinished run would leave it.
  indexed(folder, uuid(1), std::nullopt, std::chrono::seconds(30));
  LogCapture log;

  // Scan and commit are done, but one job is still pending, so no index time may be written. The
  // log still says completed, because that event reports the call and not the settling.
  ingest->reply = {{"files_indexed", 4}, {"scan_complete", true}, {"committed", true},
                   {"pending_jobs", 1}};
  scope_repair_task(job(folder));
  EXPECT_FALSE(read_registry()["projects"][folder].contains("indexed_at"));

  ingest->reply = {{"files_indexed", 9}, {"scan_complete", true}, {"committed", true}};
  scope_repair_task(job(folder));
  const auto entry = read_registry()["projects"][folder];
  EXPECT_EQ(entry["project_id"], uuid(1).to_string());
  ASSERT_TRUE(entry.contains("indexed_at"));
  // The stamp is the fake clock's current time, and recording it also removes the start mark, so
  // the entry no longer looks like a run under way.
  EXPECT_EQ(parse_rfc3339_instant(entry["indexed_at"].get<std::string>()), clocks.utc());
  EXPECT_FALSE(entry.contains("indexing_started_at"));

  EXPECT_THAT(log.keeper(),
              ElementsAre("info index-keeper scope repair completed: 4 files indexed from " + folder,
                          "info index-keeper scope repair completed: 9 files indexed from " +
                              folder));
}

TEST_F(ScopeRepairTask, WithoutLocalStateManagementNothingChangesLocally) {
  const std::string folder = bound_checkout("app", uuid(1));
  indexed(folder, uuid(1), std::chrono::hours(5));
  const auto before = read_registry();
  auto unmanaged = job(folder);
  // Jobs from the factory manage local state, as the stamping and forgetting in the tests above
  // show; this switches it off for one copy.
  unmanaged.manage_local_state = false;

  // Both ways of touching the registry are tried in turn: a settled success, which would replace
  // the five-hour-old time, and then a failure, which would remove the entry. Two requests prove
  // that the ingests themselves still ran.
  ingest->reply = {{"files_indexed", 2}, {"scan_complete", true}, {"committed", true}};
  scope_repair_task(unmanaged);
  ingest->error = failure("boom");
  scope_repair_task(unmanaged);
  EXPECT_EQ(read_registry(), before);
  EXPECT_EQ(ingest->requests().size(), 2u);
}

class DuplicateCheckoutTask : public RefreshTaskTest {
 protected:
  // Project 1 is the target, which gets refreshed, and project 2 is the duplicate source, which
  // appears only in the log events.
  DuplicateCheckoutJob job(const std::string& folder) {
    return duplicate_checkout_job(make_client(), folder, workspace, uuid(1), uuid(2), ingest,
                                  registry_state());
  }
  // Starts with a space because it is appended directly to event texts; target comes before
  // source, as in those events.
  std::string ids() const {
    return " target_project_id=" + uuid(1).to_string() + " source_project_id=" +
           uuid(2).to_string();
  }
};

TEST_F(DuplicateCheckoutTask, AMovedTargetGetsNoNoticeAndNoIngest) {
  const std::string folder = bound_checkout("app", uuid(1));
  move_project(uuid(1), uuid(901));
  LogCapture log;
  duplicate_checkout_refresh_task(job(folder));
  EXPECT_THAT(ingest->requests(), IsEmpty());
  // Exactly one event means that the ownership refusal came before the notice about the unmerged
  // duplicate, which would otherwise be logged first.
  ASSERT_EQ(log.keeper().size(), 1u);
  EXPECT_NE(log.keeper()[0].find("operation=duplicate_checkout_refresh"), std::string::npos);
}

TEST_F(DuplicateCheckoutTask, RefreshesTheTargetAndRecordsOnlyASettledRun) {
  const std::string folder = bound_checkout("app", uuid(1));
  indexed(folder, uuid(1), std::nullopt, std::chrono::seconds(30));
  LogCapture log;

  // The first of three runs over one entry: pending jobs leave it unstamped, the next run settles
  // and stamps it, and the last one fails.
  ingest->reply = {{"files_indexed", 5}, {"scan_complete", true}, {"committed", true},
                   {"pending_jobs", 3}};
  duplicate_checkout_refresh_task(job(folder));
  EXPECT_FALSE(read_registry()["projects"][folder].contains("indexed_at"));

  ingest->reply = {{"files_indexed", 6}, {"scan_complete", true}, {"committed", true}};
  duplicate_checkout_refresh_task(job(folder));
  EXPECT_EQ(parse_rfc3339_instant(read_registry()["projects"][folder]["indexed_at"].get<std::string>()),
            clocks.utc());

  // Unlike scope repair, a failed duplicate refresh keeps the entry, so the stamp from the run
  // before survives.
  ingest->error = failure("boom");
  duplicate_checkout_refresh_task(job(folder));
  EXPECT_TRUE(has_entry(folder)) << "a failure drops no state";

  const std::string notice =
      "info index-keeper left duplicate project unmerged; destructive consolidation requires an "
      "explicit operation" +
      ids();
  // The notice precedes every outcome, including the failure, and the three runs give six events
  // in strict order.
  EXPECT_THAT(log.keeper(),
              ElementsAre(notice,
                          "info index-keeper duplicate checkout refresh completed" + ids() +
                              " files=5 path=" + folder,
                          notice,
                          "info index-keeper duplicate checkout refresh completed" + ids() +
                              " files=6 path=" + folder,
                          notice,
                          "debug index-keeper duplicate checkout refresh failed" + ids() +
                              " path=" + folder + " error=Tool error: boom"));
  // Each request is for project 1, so the source project is never ingested into.
  for (const auto& r : ingest->requests()) {
    EXPECT_EQ(r, refresh_ingest_request(RefreshKind::DuplicateCheckout, folder, workspace,
                                        uuid(1)));
  }
}

TEST_F(RefreshTaskTest, StaleReingestReportsBothOutcomesAtDebug) {
  const std::string folder = bound_checkout("app", uuid(1));
  // Initialised by position, so the order of the members matters. The job carries no index state,
  // and the task therefore has nothing to stamp or forget.
  StaleReingestJob job{refresh_ingest_request(RefreshKind::StaleReingest, folder, workspace,
                                              uuid(1)),
                       folder,
                       make_client(),
                       "drift",
                       workspace,
                       uuid(1),
                       ingest};
  LogCapture log;
  // A reply with only a file count is enough here, since this task doesn't depend on whether the
  // run settled.
  ingest->reply = {{"files_indexed", 7}};
  stale_reingest_task(job);
  ingest->error = coalesced(uuid(1));
  // The reason is free text that goes straight into the event, in success and failure alike.
  job.reason = "stale";
  stale_reingest_task(job);
  EXPECT_THAT(log.keeper(),
              ElementsAre("debug index-keeper drift re-index completed: 7 files indexed from " +
                              folder,
                          "debug index-keeper stale re-index failed for " + folder +
                              ": Validation error: ingest already in progress for project " +
                              uuid(1).to_string() + "; concurrent refresh was coalesced"));
}

// The session-driven tasks, with the session bound to one checkout.
class SessionTaskTest : public RefreshTaskTest {
 protected:
  // Builds the services for a session on the given folder; an empty folder models a session
  // without a checkout. The folder is captured by value, so the callback stays valid after the
  // argument is gone. The signal layers are left null, and tests that need them set them on the
  // returned copy.
  SessionRefreshServices services_for(std::optional<std::string> folder) {
    return SessionRefreshServices{
        make_client(),
        [folder, this] { return MaintenanceSessionSnapshot{folder, uuid(1), workspace}; },
        bindings,
        registry_state(),
        ingest,
        nullptr,
        nullptr,
        false,
        [this] { return clocks.utc(); }};
  }
};

// The folder is forgotten while a run's ingest is under way, as the project
// tool's forget_local does it: none of the runs that record a settled end
// writes the folder back.
TEST_F(SessionTaskTest, AFolderForgottenDuringARunIsNotRecordedAgain) {
  const std::string folder = bound_checkout("app", uuid(1));
  ingest->reply = {{"files_indexed", 3}, {"scan_complete", true}, {"committed", true}};
  // The hook removes the entry after the request is made and before the task handles its settled
  // reply. Recording must then find nothing to update and must not create an entry afresh.
  ingest->during = [folder](const LocalIngestRequest&) {
    client::forget_folder_for_user(fs::path(folder));
  };
  const std::vector<std::pair<std::string, std::function<void()>>> runs = {
      {"scope repair",
       [&] {
         scope_repair_task(
             scope_repair_job(make_client(), folder, workspace, uuid(1), ingest, registry_state()));
       }},
      {"duplicate checkout",
       [&] {
         duplicate_checkout_refresh_task(duplicate_checkout_job(
             make_client(), folder, workspace, uuid(1), uuid(2), ingest, registry_state()));
       }},
      {"active hot", [&] { active_hot_refresh_task(services_for(folder)); }},
  };
  for (const auto& [name, run] : runs) {
    // The entry has to be rebuilt for each run because the hook of the previous one removed it.
    // Five hours is 18000 s, well past the 120 s within which the active hot task would skip the
    // ingest.
    indexed(folder, uuid(1), std::chrono::hours(5));
    ingest->clear();
    run();
    // One request shows that the run really got as far as the ingest, so the missing entry isn't
    // the result of an early exit.
    EXPECT_EQ(ingest->requests().size(), 1u) << name;
    EXPECT_FALSE(has_entry(folder)) << name << ": " << read_registry().dump();
  }
}

TEST_F(SessionTaskTest, AgingRefreshReasonsAndThreshold) {
  using std::chrono::hours;
  using std::chrono::seconds;
  struct Case {
    std::string name;
    std::optional<std::chrono::milliseconds> ago;
    std::optional<std::string> event;  // none: no event, no ingest
  };
  // Below 300 s nothing happens. From there the reason is aging at 3600 s, still stale at exactly
  // 172800 s, and seed beyond two days or with no known age. For 72 h the age is 72 * 3600 =
  // 259200 s, and seed applies rather than stale.
  const std::vector<Case> cases = {
      {"never", std::nullopt, "seed: index for {} (age unknown)"},
      {"three-days", hours(72), "seed: index for {} (age 259200s)"},
      {"fresh", seconds(200), std::nullopt},
      {"hour", hours(1), "aging: index for {} (age 3600s)"},
      {"two-days", seconds(172800), "stale: index for {} (age 172800s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = bound_checkout(c.name, uuid(1));
    indexed(folder, uuid(1), c.ago);
    ingest->clear();
    LogCapture log;
    aging_refresh_task(services_for(folder));
    if (!c.event) {
      EXPECT_THAT(log.keeper(), IsEmpty());
      EXPECT_THAT(ingest->requests(), IsEmpty());
      continue;
    }
    std::string event = *c.event;
    event.replace(event.find("{}"), 2, folder);
    // The reason is the text before the first colon, so it is taken from the table and a colon in
    // the path couldn't disturb it.
    const std::string reason = event.substr(0, event.find(':'));
    // The count of 3 comes from the fake ingest's default reply, as this test doesn't set one.
    EXPECT_THAT(log.keeper(),
                ElementsAre("debug index-keeper " + event + ", triggering background refresh",
                            "info index-keeper " + reason +
                                " refresh completed: 3 files indexed from " + folder));
    EXPECT_THAT(ingest->requests(),
                ElementsAre(refresh_ingest_request(RefreshKind::Aging, folder, workspace, uuid(1))));
  }

  // A threshold that is not a positive number is 300 seconds.
  const std::string folder = bound_checkout("threshold", uuid(1));
  // Taken literally, either value would make an index aged 299 s due. Instead 299 s is left alone
  // and 300 s is refreshed, so the fallback applies and its bound is inclusive.
  for (const char* value : {"0", "-5"}) {
    set_setting("QUORVELANTRIX_KEEP_WARM_AGING_SECS", value);
    ingest->clear();
    indexed(folder, uuid(1), seconds(299));
    aging_refresh_task(services_for(folder));
    EXPECT_THAT(ingest->requests(), IsEmpty()) << value;
    indexed(folder, uuid(1), seconds(300));
    aging_refresh_task(services_for(folder));
    EXPECT_EQ(ingest->requests().size(), 1u) << value;
  }
}

TEST_F(SessionTaskTest, AgingRefreshFailureIsAnErrorAndNoSessionMeansNothing) {
  const std::string folder = bound_checkout("app", uuid(1));
  ingest->error = failure("boom");
  LogCapture log;
  // Two ways of having no session, an empty folder in the snapshot and no callback at all, both
  // end before anything is logged.
  aging_refresh_task(services_for(std::nullopt));
  SessionRefreshServices no_session = services_for(folder);
  no_session.session = nullptr;
  aging_refresh_task(no_session);
  EXPECT_THAT(log.keeper(), IsEmpty());
  // No registry entry was written for this folder, so its age is unknown and the reason is seed.
  // The trigger event comes first and the failure second, at error level, where the other tasks
  // tested here log failures at debug.
  aging_refresh_task(services_for(folder));
  ASSERT_EQ(log.keeper().size(), 2u);
  EXPECT_EQ(log.keeper()[1], "error index-keeper seed refresh failed for " + folder +
                                 ": Tool error: boom");
}

TEST_F(SessionTaskTest, ActiveHotRefreshReasons) {
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  struct Case {
    std::string name;
    std::optional<std::chrono::milliseconds> ago;
    std::optional<std::chrono::milliseconds> started_ago;
    std::optional<std::string> reason;  // none: no event, no ingest
    std::optional<std::string> age_secs;
  };
  // An index time decides first: 60 s is within the 120 s threshold, 600 s is not hot, and 72 h is
  // stale. Without one, a start 5 s ago is left to finish and one 20 s ago counts as stranded.
  // With neither time the reason is seed.
  const std::vector<Case> cases = {
      {"hot", seconds(60), std::nullopt, std::nullopt, std::nullopt},
      {"cooling", minutes(10), std::nullopt, "not_hot", "600"},
      {"old", hours(72), std::nullopt, "stale", "259200"},
      {"just-started", std::nullopt, seconds(5), std::nullopt, std::nullopt},
      {"stranded", std::nullopt, seconds(20), "stranded", std::nullopt},
      {"never", std::nullopt, std::nullopt, "seed", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = bound_checkout(c.name, uuid(1));
    indexed(folder, uuid(1), c.ago, c.started_ago);
    ingest->clear();
    ingest->reply = {{"files_indexed", 2}, {"scan_complete", true}, {"committed", true}};
    LogCapture log;
    active_hot_refresh_task(services_for(folder));
    if (!c.reason) {
      EXPECT_THAT(log.keeper(), IsEmpty());
      EXPECT_THAT(ingest->requests(), IsEmpty());
      continue;
    }
    // The age field appears only when an index time exists, so the stranded and seed events go
    // without it.
    const std::string age = c.age_secs ? " age_secs=" + *c.age_secs : "";
    EXPECT_THAT(log.keeper(),
                ElementsAre("debug index-keeper active hot refresh triggered reason=" + *c.reason +
                                age + " threshold_secs=120 path=" + folder,
                            "info index-keeper active hot refresh completed reason=" + *c.reason +
                                " files=2 path=" + folder));
    EXPECT_THAT(ingest->requests(), ElementsAre(refresh_ingest_request(
                                        RefreshKind::ActiveHot, folder, workspace, uuid(1))));
    // The settled run is recorded: the next start finds the checkout hot.
    EXPECT_EQ(parse_rfc3339_instant(read_registry()["projects"][folder]["indexed_at"].get<std::string>()),
              clocks.utc());
  }
}

TEST_F(SessionTaskTest, ActiveHotThresholdSettingAndUnsettledReplies) {
  const std::string folder = bound_checkout("app", uuid(1));
  set_setting("QUORVELANTRIX_ACTIVE_INDEX_HOT_SECS", "600");
  ingest->reply = {{"files_indexed", 1}, {"scan_complete", false}, {"committed", true}};
  // With the threshold raised to 600 s, an age of 599 s is still hot. The ingest is skipped at
  // this age and runs at 600 s, so the bound is inclusive.
  indexed(folder, uuid(1), std::chrono::seconds(599));
  active_hot_refresh_task(services_for(folder));
  EXPECT_THAT(ingest->requests(), IsEmpty());

  indexed(folder, uuid(1), std::chrono::seconds(600));
  // Taken after the entry is written and before the run, so the comparison covers the whole
  // registry and not just the index time.
  const auto before = read_registry();
  LogCapture log;
  active_hot_refresh_task(services_for(folder));
  EXPECT_EQ(ingest->requests().size(), 1u);
  EXPECT_EQ(read_registry(), before) << "an incomplete scan is not recorded";
  ASSERT_EQ(log.keeper().size(), 2u);
  EXPECT_EQ(log.keeper()[1], "info index-keeper active hot refresh completed reason=not_hot "
                             "files=1 path=" + folder);

  // The incomplete run left the age at 600 s, which is why this run is due again for the same
  // reason.
  ingest->error = failure("boom");
  active_hot_refresh_task(services_for(folder));
  EXPECT_EQ(log.keeper().back(),
            "debug index-keeper active hot refresh failed reason=not_hot error=Tool error: boom "
            "path=" + folder);
}

// Layers whose signal channels record what reaches them.
struct SignalChannel final : AccelerationSignalEmitter, IndexEventStream {
  Result<void, std::string> emit(std::string_view kind, const types::Uuid& workspace,
                                 const std::optional<types::Uuid>& project,
                                 const types::JsonValue& payload) override {
    // Recorded before the failure is returned, so a refused signal still shows up as an attempt. A
    // missing project is stored as an empty string.
    sent.push_back(nlohmann::json{{"kind", kind},
                                  {"workspace", workspace.to_string()},
                                  {"project", project ? project->to_string() : ""},
                                  {"payload", payload.get()}});
    if (fail) return qx::err(std::string("channel down"));
    return {};
  }
  std::vector<nlohmann::json> sent;
  bool fail = false;
};

// The emitter and the disabled flag are independent, which lets a test tell a layer that has no
// emitter from one where signalling is switched off. By default there is no emitter and signals
// are not disabled.
struct SignalLayer final : AccelerationLayer {
  bool is_enabled() const override { return true; }
  bool is_configured() const override { return true; }
  std::shared_ptr<AccelerationObservationSink> observation_sink() const override {
    return nullptr;
  }
  std::shared_ptr<AccelerationSignalEmitter> signal_emitter() const override { return emitter; }
  bool signals_disabled() const override { return disabled; }
  std::shared_ptr<SignalChannel> emitter;
  bool disabled = false;
};

struct StreamLayer final : ProductLayer {
  bool is_enabled() const override { return true; }
  bool is_configured() const override { return true; }
  std::shared_ptr<IndexEventStream> event_stream() const override { return stream; }
  // Always present, so whether the stream is used depends on the acceleration side alone.
  std::shared_ptr<SignalChannel> stream = std::make_shared<SignalChannel>();
};

class IncrementalTask : public SessionTaskTest {
 protected:
  // The registry is declared before the scope that refers to it, so it is constructed first and
  // destroyed last. Swapping the two members would hand the scope an empty pointer.
  IncrementalTask() : metrics_scope_(metrics_) {}
  // Reads the one series with exactly these two labels. A counter that was never incremented has
  // no snapshot and reads as 0.
  double counter(std::string_view name) const {
    const auto snap =
        metrics_->snapshot(name, {{"source", "index_keeper"}, {"signal_type", "file_changed"}});
    return snap ? snap->value : 0;
  }
  std::shared_ptr<types::MetricsRegistry> metrics_ = std::make_shared<types::MetricsRegistry>();

 private:
  types::ScopedMetricsRegistry metrics_scope_;
};

TEST_F(IncrementalTask, OnlyRecentCheckoutsAndOnlyIndexedFilesAreAnnounced) {
  const std::string folder = bound_checkout("app", uuid(1));
  LogCapture log;
  // 49 h is just outside the two-day window, so the checkout isn't recent enough for an
  // incremental refresh.
  indexed(folder, uuid(1), std::chrono::hours(49));
  incremental_refresh_task(services_for(folder));
  EXPECT_THAT(ingest->requests(), IsEmpty());
  EXPECT_EQ(fake.request_count(), 0u) << "ends before the ownership check";

  indexed(folder, uuid(1), std::chrono::hours(1));
  // The ingest runs but indexes no file, so there is nothing to announce and not even a completion
  // event.
  ingest->reply = {{"files_indexed", 0}};
  incremental_refresh_task(services_for(folder));
  EXPECT_THAT(log.keeper(), IsEmpty());

  // The disabled layers: one debug event, no counter, no emit.
  ingest->reply = {{"files_indexed", 3}};
  incremental_refresh_task(services_for(folder));
  EXPECT_THAT(log.keeper(),
              ElementsAre("debug index-keeper incremental: 3 files indexed from " + folder));
  // Two requests, one from the run with no files and one from the run with three; the 49 h attempt
  // sent none.
  EXPECT_THAT(ingest->requests(),
              ElementsAre(refresh_ingest_request(RefreshKind::Incremental, folder, workspace,
                                                 uuid(1)),
                          refresh_ingest_request(RefreshKind::Incremental, folder, workspace,
                                                 uuid(1))));
  EXPECT_EQ(counter("acceleration_signal_disabled_total"), 0);
  EXPECT_EQ(counter("acceleration_signal_vexal_fallback_total"), 0);

  ingest->error = coalesced(uuid(1));
  incremental_refresh_task(services_for(folder));
  EXPECT_EQ(log.keeper().back(),
            "debug index-keeper incremental failed: Validation error: ingest already in progress "
            "for project " +
                uuid(1).to_string() + "; concurrent refresh was coalesced");
}

TEST_F(IncrementalTask, TheChangeSignalGoesToTheFirstChannelThatTakesIt) {
  const std::string folder = bound_checkout("app", uuid(1));
  indexed(folder, uuid(1), std::chrono::hours(1));
  ingest->reply = {{"files_indexed", 3}};
  auto acceleration = std::make_shared<SignalLayer>();
  auto product = std::make_shared<StreamLayer>();
  auto s = services_for(folder);
  // The services share these layer objects, so changes made to them below take effect in later
  // runs without rebuilding the services.
  s.acceleration = acceleration;
  s.product = product;
  LogCapture log;

  // An emitter that fails: logged, no counter, the stream not used.
  acceleration->emitter = std::make_shared<SignalChannel>();
  acceleration->emitter->fail = true;
  incremental_refresh_task(s);
  ASSERT_EQ(acceleration->emitter->sent.size(), 1u);
  // The whole signal is compared, which fixes the payload's keys as part of the contract with its
  // receivers.
  EXPECT_EQ(acceleration->emitter->sent[0],
            (nlohmann::json{{"kind", "file_changed"},
                            {"workspace", workspace.to_string()},
                            {"project", uuid(1).to_string()},
                            {"payload",
                             {{"files_indexed", 3},
                              {"folder_path", folder},
                              {"source", "index_keeper.incremental"}}}}));
  EXPECT_EQ(log.keeper().back(),
            "debug index-keeper: acceleration signal emit failed (best-effort; ignoring) "
            "error=channel down");

  // No emitter and signalling switched off: counted; the stream stays unused.
  acceleration->emitter = nullptr;
  acceleration->disabled = true;
  incremental_refresh_task(s);
  EXPECT_EQ(counter("acceleration_signal_disabled_total"), 1);
  // The stream's list covers every run so far, so this also confirms that the failed emitter in
  // the first run didn't fall back to the stream.
  EXPECT_THAT(product->stream->sent, IsEmpty());

  // No emitter, not switched off: the product stream takes it.
  acceleration->disabled = false;
  // The stream fails as well, yet the fallback counter still rises to 1: it counts signals routed
  // to the stream, not signals delivered.
  product->stream->fail = true;
  incremental_refresh_task(s);
  EXPECT_EQ(counter("acceleration_signal_vexal_fallback_total"), 1);
  ASSERT_EQ(product->stream->sent.size(), 1u);
  EXPECT_EQ(product->stream->sent[0]["payload"]["files_indexed"], 3);
  EXPECT_EQ(log.keeper().back(),
            "debug index-keeper: vexal stream emit failed (best-effort; ignoring) "
            "error=channel down");
}

TEST_F(SessionTaskTest, TheSessionPrologueGatesEveryTask) {
  const std::string bound = bound_checkout("bound", uuid(1));
  const std::string unbound = checkout("unbound");
  // Project and age would let all three tasks go on, as 3600 s is past both thresholds and inside
  // the two-day window. Only the missing binding can stop them.
  indexed(unbound, uuid(1), std::chrono::hours(1));
  LogCapture log;
  // No folder, an unbound folder, a folder that doesn't exist and the home directory itself, each
  // tried with all three tasks.
  for (const auto& s : {services_for(std::nullopt), services_for(unbound),
                        services_for((home / "missing").string()), services_for(home.string())}) {
    aging_refresh_task(s);
    incremental_refresh_task(s);
    active_hot_refresh_task(s);
  }
  EXPECT_THAT(ingest->requests(), IsEmpty());
  // The local checks come first, so a refused session costs no request to the service, not even
  // the ownership check.
  EXPECT_EQ(fake.request_count(), 0u);

  // A session workspace that contradicts the checkout's binding.
  auto hinted = services_for(bound);
  // The session claims workspace 901 while the checkout is bound to the fixture's workspace. The
  // refusal is logged under the task's own operation name.
  hinted.session = [&] { return MaintenanceSessionSnapshot{bound, uuid(1), uuid(901)}; };
  aging_refresh_task(hinted);
  EXPECT_THAT(ingest->requests(), IsEmpty());
  EXPECT_NE(log.keeper().back().find("operation=aging_refresh"), std::string::npos);
}

}  // namespace
}  // namespace qx::tools::testing
