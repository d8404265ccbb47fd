#include <gtest/gtest.h>

#include <memory>

#include "mcp-tools/domains/search/index_repair/checkout_facts.hpp"
#include "mcp-tools/search/checkout/checkout_fixture.hpp"
#include "support/gate.hpp"

namespace qx::tools::testing {
namespace {

// Changed files decide before any age. A known age then counts against the limit of 120 passed as
// the last argument and against 172,800 s, which is 48 hours. Without an age, an indexing run that
// has been started counts as stranded from 15 on, and with neither value the index is missing.
TEST(SearchPreflightClass, FirstRuleThatApplies) {
  struct Case {
    std::int64_t changed;
    std::optional<std::int64_t> age;
    std::optional<std::int64_t> started;
    std::optional<std::string> expected;
  };
  // Values come in pairs around each limit, as both limits are inclusive: 119 gives no class and
  // 120 gives "not_hot"; 172,799 is still "not_hot" and 172,800 is "stale".
  const Case cases[] = {
      {3, 60, std::nullopt, "drift"},
      {0, 60, std::nullopt, std::nullopt},
      {0, 119, std::nullopt, std::nullopt},
      {0, 120, std::nullopt, "not_hot"},
      {0, 172'799, std::nullopt, "not_hot"},
      {0, 172'800, std::nullopt, "stale"},
      {0, std::nullopt, 14, std::nullopt},
      {0, std::nullopt, 15, "stranded"},
      {0, std::nullopt, std::nullopt, "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.age) + " " + ::testing::PrintToString(c.started));
    EXPECT_EQ(preflight_freshness_class(c.changed, c.age, c.started, 120), c.expected);
  }
}

class SearchPreflight : public KeeperTest {
 protected:
  SearchPreflight() {
    // The canonical form is used as the key for the binding, the registry and the edit queue, so a
    // link in the temporary path cannot make the same folder look like two.
    root = fs::canonical(checkout("repo")).string();
    bindings->bind(root, project, workspace);
    const auto home_fn = [h = home] { return std::optional<fs::path>(h); };
    services.changes.home = home_fn;
    services.changes.utc_now = [this] { return now; };
    // Git gives the same answer whatever is on disk, so the number of changed files is controlled
    // through change_files.
    services.changes.git_status = [](const std::string&) { return std::optional<std::string>(""); };
    services.twin.home = home_fn;
    services.twin.bindings = bindings.get();
    // Reads mapped when called, not now, so a test can change the member after construction and
    // make this source disagree with the others.
    services.auto_init = [this](const std::string&) { return AutoInitIds{workspace, mapped}; };
    services.installation_id = [] { return std::optional<types::Uuid>(uuid(77)); };
    services.utc_now = [this] { return now; };
    services.mark_indexing_started = [this](const std::string& folder, const types::Uuid&) {
      marked.push_back(folder);
    };
    services.repair.bindings = bindings;
    services.repair.reader = std::make_shared<PlainChangedFileReader>();
    services.repair.full_ingest = ingest;
    services.repair.runtime = &runtime;
    // These tests read what the repair did, not how long the search waited
    // for it: on a loaded machine the default bound passes first.
    services.repair.upload_limit = std::chrono::seconds(20);
    // The background repair can report completion from a runtime thread, hence the lock around the
    // list.
    services.repair.record_completion = [this](const std::string& folder, const types::Uuid&) {
      std::lock_guard lock(mu);
      completed.push_back(folder);
    };
    route_file_ingest(fake);
  }

  // Writes a registry entry that agrees with the binding on the project, so the index age is what
  // varies between tests. It replaces the file, so a later call sets a new age.
  void index_at(std::int64_t seconds_ago) const {
    write_registry({{root,
                     {{"project_id", project.to_string()},
                      {"indexed_at", types::Timestamp{now.seconds - seconds_ago, 0}.to_rfc3339()}}}});
  }
  // `count` files changed one minute ago, queued by the edit hooks.
  void change_files(int count) const {
    nlohmann::json files = nlohmann::json::object();
    for (int i = 0; i < count; ++i) {
      // Starting at 1000 keeps the names equally long, so f1000.txt to f1599.txt sort in the order
      // they were made.
      const fs::path path = fs::path(root) / ("f" + std::to_string(1000 + i) + ".txt");
      write_text(path, "x");
      // One minute ago is later than an index made an hour ago, so with index_at(3600) each of
      // these files counts as changed since indexing.
      files[path.string()] = types::Timestamp{now.seconds - 60, 0}.to_rfc3339();
    }
    write_file(home / ".quorvelantrix" / "dirty-files.json",
               nlohmann::json{{"workspaces", {{root, {{"files", files}}}}}}.dump());
  }
  // Follows the order of a real call: facts first, then the preflight, which receives them and may
  // update them. The copy for the caller is taken last, so a test sees the facts as the preflight
  // left them.
  PreflightOutcome run(SearchCheckoutFacts* out = nullptr) {
    CheckoutFactsInput input;
    input.session_folder = root;
    input.input_project = project;
    auto facts = read_search_checkout_facts(input, services);
    auto outcome = run_search_preflight(facts, make_client(), services);
    if (out != nullptr) *out = facts;
    return outcome;
  }
  // Waits, within a deadline, until the background repair has done `what`.
  template <class Done>
  bool settle(Done done) {
    // Polls on the steady clock and gives up with false after 20 s, so a repair that never happens
    // fails an assertion and does not hang the test.
    const auto deadline = steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  std::size_t files_sent() const {
    std::size_t total = 0;
    for (const auto& body : ingest_bodies(fake)) total += body["files"].size();
    return total;
  }

  const types::Uuid project = uuid(1);
  std::optional<types::Uuid> mapped = uuid(1);
  std::string root;
  // Read once per test. The ages written by the helpers and the clocks given to the services share
  // this value, so an age such as 3 * 86'400 comes back exact to the second.
  types::Timestamp now = types::Timestamp::now();
  CheckoutFactsServices services;
  std::vector<std::string> marked;
  std::vector<std::string> completed;
};

TEST_F(SearchPreflight, AHotIndexWithoutChangesNeedsNoPreflight) {
  index_at(60);
  SearchCheckoutFacts facts;
  const auto outcome = run(&facts);
  EXPECT_FALSE(outcome.attempted);
  EXPECT_TRUE(marked.empty());
  EXPECT_TRUE(facts.checkout_scope.has_value()) << "the locator is computed after any preflight";
  EXPECT_FALSE(facts.folder_without_locator);
}

TEST_F(SearchPreflight, AStaleIndexStartsTheBackgroundRepairWithoutDelay) {
  // Three days are 259,200 s, past the limit of 172,800 s for "stale".
  index_at(3 * 86'400);
  const auto outcome = run();
  EXPECT_TRUE(outcome.attempted);
  EXPECT_EQ(outcome.freshness_class, "stale");
  // Zero, because the full ingest is handed to the runtime and the search does not wait for it.
  EXPECT_EQ(outcome.elapsed_ms, 0);
  EXPECT_EQ(outcome.last_index_age_secs, 3 * 86'400);
  EXPECT_EQ(marked, std::vector<std::string>{root});
  ASSERT_TRUE(settle([&] { return !ingest->requests().empty(); }));
  ASSERT_EQ(ingest->requests().size(), 1u);
  EXPECT_EQ(ingest->requests()[0].ingest_origin, "search_preflight_background");
  EXPECT_EQ(preflight_reply_note(outcome), std::nullopt);
}

TEST_F(SearchPreflight, ThreeChangedFilesAreCommittedInline) {
  // An hour without changes would be class "not_hot"; the three queued files turn it into "drift",
  // which is repaired inline.
  index_at(3600);
  change_files(3);
  SearchCheckoutFacts facts;
  const auto outcome = run(&facts);
  EXPECT_EQ(outcome.freshness_class, "drift");
  EXPECT_TRUE(outcome.exact_ok);
  EXPECT_TRUE(outcome.complete);
  EXPECT_EQ(outcome.committed_files, 3);
  // Completion may be recorded here because the inline upload covered the whole delta; the next
  // test leaves a remainder and must record none.
  EXPECT_EQ(completed, std::vector<std::string>{root});
  EXPECT_FALSE(facts.has_local_changes);
  EXPECT_EQ(preflight_reply_note(outcome),
            "Detected 3 locally changed file(s); committed 3 repaired file(s) before searching, so "
            "this search includes the completed delta.");
  const auto bodies = ingest_bodies(fake);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["files"].size(), 3u);
}

TEST_F(SearchPreflight, ManyChangesLeaveARemainderForTheBackground) {
  index_at(3600);
  change_files(600);
  const auto outcome = run();
  EXPECT_EQ(outcome.changed_files, 600);
  // exact_ok speaks for the inline part, complete for the whole change set: ten committed files
  // out of 600 satisfy the first but not the second.
  EXPECT_TRUE(outcome.exact_ok);
  EXPECT_FALSE(outcome.complete);
  EXPECT_TRUE(completed.empty());
  EXPECT_EQ(preflight_reply_note(outcome),
            "Detected 600 locally changed file(s); the bounded repair is queued or still indexing, "
            "so current search results may briefly lag those edits.");
  // The remainder arrives in several uploads, so the test waits for the sum of 522 files, not for
  // the first background request. The count of 600 in the note is larger, since the list of
  // changes keeps at most 512 entries.
  ASSERT_TRUE(settle([&] { return files_sent() >= 10u + 512u; }));
  const auto bodies = ingest_bodies(fake);
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["files"].size(), 10u) << "inline: at most ten";
  std::size_t background = 0;
  for (std::size_t i = 1; i < bodies.size(); ++i) background += bodies[i]["files"].size();
  EXPECT_EQ(background, 512u) << "the remainder carries the 512 kept entries";
}

TEST_F(SearchPreflight, ASlowServiceHitsTheTimeLimitAndTheSearchGoesOn) {
  index_at(3600);
  change_files(2);
  // Shared with the handler: the fake may only start serving the upload
  // after the search has given up on it and this test has ended.
  auto release = std::make_shared<qx::testing::Gate>();
  // Takes the place of the route set up by the fixture, whose quick answer would never reach the
  // limit. The handler's own wait is bounded too, so a failed test cannot block the fake service
  // for good.
  fake.route("POST", "/api/v1/projects/:id/files/ingest",
             [release](const qx::testing::RecordedRequest&) {
               release->wait_for(std::chrono::seconds(10));
               return qx::testing::replies::json(R"({"committed":true,"files_indexed":2})");
             });
  // The fixture raised the limit to 20 s; this test needs the real one back, or the upload would
  // not time out before the gate opens.
  services.repair.upload_limit = kPreflightUploadLimit;
  const auto outcome = run();
  release->open();
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_FALSE(outcome.exact_ok);
  // A missing time reads as 0 and fails, so the outcome must report how long the search was held
  // up.
  EXPECT_GE(outcome.elapsed_ms.value_or(0), 700);
}

TEST_F(SearchPreflight, SourcesThatDisagreeOnTheProjectRunNoPreflight) {
  // A three-day-old index is known to start a repair, so attempted staying false can be due only
  // to the conflicting ids.
  index_at(3 * 86'400);
  mapped = uuid(2);
  EXPECT_FALSE(run().attempted);
  // With no mapped project, the first conflict is gone; rebinding the root to another workspace
  // then tests the second one alone.
  mapped = std::nullopt;
  bindings->bind(root, project, uuid(901));
  EXPECT_FALSE(run().attempted) << "a binding in another workspace than the call's";
}

TEST_F(SearchPreflight, ProjectIdsBySource) {
  CheckoutFactsInput input;
  input.session_folder = "  " + root + "  ";
  input.input_workspace = uuid(901);
  // Project 5 belongs to workspace 902 while the call names 901, so it is passed over. Session
  // project 6 lies in 901 and becomes the effective project. The mapped and registry ids are still
  // reported as found, although both say 1.
  input.resolved_project = uuid(5);
  input.resolved_workspace = uuid(902);
  input.session_project = uuid(6);
  input.session_workspace = uuid(901);
  index_at(60);
  const auto facts = read_search_checkout_facts(input, services);
  EXPECT_EQ(facts.folder, root);
  EXPECT_EQ(facts.explicit_project, std::nullopt);
  EXPECT_EQ(facts.effective_project, uuid(6)) << "the resolved scope names another workspace";
  EXPECT_EQ(facts.workspace_id, uuid(901));
  EXPECT_EQ(facts.mapped_project, uuid(1));
  EXPECT_EQ(facts.registry_project, project);

  input.session_folder = "relative/path";
  EXPECT_EQ(read_search_checkout_facts(input, services).folder, std::nullopt);
}

TEST_F(SearchPreflight, AProjectIndexedElsewhereMovesTheSearchToItsLocalTwin) {
  const std::string twin = fs::canonical(checkout("twin")).string();
  bindings->bind(twin, uuid(2), workspace);
  write_file(home / ".quorvelantrix" / "mappings.json",
             nlohmann::json::array({{{"path", twin},
                                     {"project_id", uuid(2).to_string()},
                                     {"workspace_id", workspace.to_string()}}})
                 .dump());
  // The twin's remote is in SSH form and the project record's in HTTPS form; they must be
  // recognised as the same repository for the redirect to happen. The session folder itself has no
  // remote here.
  services.twin.remote_url = [twin](const std::string& folder) -> std::optional<std::string> {
    if (folder == twin) return "git@git.example.com:team/app.git";
    return std::nullopt;
  };
  services.project_lookup = [](const types::Uuid& id) -> std::optional<client::Project> {
    client::Project record;
    record.id = id;
    record.path = "/other/machine/app";
    record.repository_url = "https://git.example.com/team/app";
    return record;
  };
  std::vector<std::pair<LocalTwinRedirect, std::optional<types::Uuid>>> redirects;
  services.twin_redirected = [&](const LocalTwinRedirect& r, const std::optional<types::Uuid>& ws) {
    redirects.emplace_back(r, ws);
  };

  CheckoutFactsInput input;
  input.session_folder = root;
  input.input_project = project;
  const auto facts = read_search_checkout_facts(input, services);
  EXPECT_EQ(facts.folder, twin);
  EXPECT_EQ(facts.explicit_project, uuid(2));
  // The auto_init stub still answers uuid(1), so this value shows that the mapping was taken over
  // from the twin together with its folder.
  EXPECT_EQ(facts.mapped_project, uuid(2));
  const LocalTwinRedirect expected{project, uuid(2), "/other/machine/app", twin};
  EXPECT_EQ(facts.twin_redirect, expected);
  ASSERT_EQ(redirects.size(), 1u);
  EXPECT_EQ(redirects[0].first, expected);
  EXPECT_EQ(redirects[0].second, workspace);

  // A record whose root is this checkout keeps the search where it is.
  services.project_lookup = [this](const types::Uuid& id) -> std::optional<client::Project> {
    client::Project record;
    record.id = id;
    // The twin and its matching remote are still in place; the record's path alone is what now
    // prevents the move.
    record.path = root;
    record.repository_url = "https://git.example.com/team/app";
    return record;
  };
  const auto unmoved = read_search_checkout_facts(input, services);
  EXPECT_EQ(unmoved.folder, root);
  EXPECT_EQ(unmoved.twin_redirect, std::nullopt);
  // Still one entry from the first read: the callback runs for an actual redirect, not for each
  // lookup.
  EXPECT_EQ(redirects.size(), 1u);
}

TEST_F(SearchPreflight, TheProcessReaderServesUnlessOneIsGiven) {
  const auto installed = std::make_shared<PlainChangedFileReader>();
  install_changed_file_reader(installed);
  const auto process = CheckoutFactsServices::for_process(make_client(), {}, std::nullopt);
  EXPECT_EQ(process.repair.reader, installed);
  EXPECT_FALSE(process.twin_redirected) << "no keeper, no duplicate-scope repair";

  // The installed reader is still in place at this point, so the result shows that a reader passed
  // in takes precedence over it.
  RepairServices given;
  given.reader = std::make_shared<PlainChangedFileReader>();
  EXPECT_EQ(CheckoutFactsServices::for_process(make_client(), given, std::nullopt).repair.reader,
            given.reader);
  // The installed reader is process-wide state: without this reset it would leak into later tests.
  // The check that follows confirms that nothing else fills the gap.
  install_changed_file_reader(nullptr);
  EXPECT_EQ(CheckoutFactsServices::for_process(make_client(), {}, std::nullopt).repair.reader,
            nullptr);
}

}  // namespace
}  // namespace qx::tools::testing
