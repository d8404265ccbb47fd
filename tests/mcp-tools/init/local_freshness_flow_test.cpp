/*
 * Runs assess_local_freshness over folders and a registry in a temporary home and checks the
 * report: the index block, the project map line and whether a background index run began. The
 * service bundle routes each callback to fixture members, so a test sets the cached or warm
 * replies and the registry first, makes the call, then reads the counters and the recorded
 * ingests. Status fetches, map warm-ups and index runs may finish after the call returns, so tests
 * that expect one poll for it with a deadline. The age of the registry entry is read first;
 * without an entry, the index status decides the block.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mcp-tools/domains/init/local_freshness.hpp"
#include "mcp-tools/keeper/keeper_fixture.hpp"
#include "support/gate.hpp"

namespace qx::tools::testing {
namespace {

using ::testing::HasSubstr;

// Init's local-freshness step over a temporary home, the local fake service
// (which knows the bound projects) and readers of a simple status shape:
// {"indexed": bool, "indexed_file_count": n, "last_indexed_at": text}.
class FreshnessTest : public KeeperTest {
 protected:
  // Detached index runs finish before the fixture they read goes away.
  ~FreshnessTest() override { runtime.shutdown(types::Deadline::after(std::chrono::seconds(10))); }

  // Builds a new bundle on each call. The callbacks capture this and read the members when they
  // run, so a test may change cached_status, warm_status or the gate between calls.
  FreshnessServices freshness() {
    FreshnessServices s;
    // Any path counts as newer here, whatever the reference; the mtime comparison itself is left
    // to the probe's own tests.
    s.modified_after = [](const std::string&, const std::string&,
                          std::optional<system_clock::time_point>) { return true; };
    // The step and the auto-index run share one index state, so both see the same registry
    // entries.
    s.index_state = index_state;
    s.utc_now = [this] { return clocks.utc(); };
    s.auto_index.runtime = &runtime;
    s.auto_index.bindings = bindings;
    s.auto_index.ingest = ingest;
    s.auto_index.index_state = index_state;
    s.auto_index.broad_ingest_allowed = [] { return false; };
    s.background.runtime = &runtime;
    // The gate comes before the counter, so status_fetches stays unchanged while a fetch is held
    // and grows once the wait is over.
    s.background.calls.index_status = [this](const client::McpClient&, const types::Uuid&,
                                             const std::optional<std::string>&) {
      if (hold_status) hold_status->wait_for();
      ++status_fetches;
      return warm_status;
    };
    // An empty optional means the warm-up had no error.
    s.background.calls.warm_agent_map = [this](const client::McpClient&, const types::Uuid&) {
      ++map_warmups;
      return std::optional<types::ClientError>();
    };
    // When this returns nothing, the step turns to the index_status call above, which is how a
    // test chooses between a cached and a warmed reading.
    s.cached_index_status = [this](const types::Uuid&, const std::optional<std::string>&) {
      return cached_status;
    };
    s.cached_agent_map = [this](const types::Uuid&) { return cached_map; };
    s.readers.reports_indexed = [](const nlohmann::json& st, bool) {
      return st.value("indexed", false);
    };
    // A missing count stays distinct from a count of 0, although the ready block prints "0 files
    // indexed" for it, as the "warmed, no timestamp" row shows.
    s.readers.file_count = [](const nlohmann::json& st) -> std::optional<std::uint64_t> {
      if (!st.contains("indexed_file_count")) return std::nullopt;
      return st["indexed_file_count"].get<std::uint64_t>();
    };
    s.readers.last_indexed_at =
        [](const nlohmann::json& st) -> std::optional<system_clock::time_point> {
      if (!st.contains("last_indexed_at")) return std::nullopt;
      return parse_rfc3339_instant(st["last_indexed_at"].get<std::string>());
    };
    // Ages are whole hours on the fixture's clock, the same clock hours_ago() counts back from, so
    // a time made with hours_ago(2) reads as exactly 2.
    s.readers.hours_since = [this](system_clock::time_point t) {
      return std::optional<std::int64_t>(whole_hours_between(t, clocks.utc()));
    };
    // Spells out the three arguments instead of real wording, so a test can check what was passed:
    // 7 files, a known count and 2 hours give "overlay 7 known 2".
    s.readers.overlay_notice = [](std::uint64_t count, bool known, std::int64_t age) {
      return "overlay " + std::to_string(count) + " " + (known ? "known" : "unknown") + " " +
             std::to_string(age);
    };
    return s;
  }

  // The .git folder is empty: the path looks like a repository, but git cannot work in it, so the
  // local delta stays out of these reports.
  std::string repo(const std::string& name) {
    const std::string folder = bound_checkout(name, uuid(1));
    fs::create_directories(fs::path(folder) / ".git");
    return folder;
  }
  // The project is uuid(1), the same one repo() binds its folder to; with another id the binding
  // and the inputs would disagree.
  FreshnessInputs inputs(const std::string& folder, bool previously_initialized) {
    return {folder, workspace, uuid(1), std::nullopt, previously_initialized};
  }
  std::string hours_ago(int h) const {
    return registry_time_text(clocks.utc() - std::chrono::hours(h));
  }

  // Home and clock come from the fixture, so entries written by write_registry are found and are
  // aged by the same clock that dated them.
  std::shared_ptr<RegistryInitIndexState> index_state = std::make_shared<RegistryInitIndexState>(
      [this] { return std::optional<fs::path>(home); }, [this] { return clocks.utc(); },
      [](const std::string&) { return std::optional<std::string>(); });
  IndexStatusResult warm_status = types::JsonValue(nlohmann::json{{"indexed", false}});
  std::optional<types::JsonValue> cached_status;
  std::optional<AgentMapView> cached_map;
  // Null means a fetch is not held. The pointer does not own the gate, so the test that sets it
  // must keep the gate alive until the held fetch has passed it.
  qx::testing::Gate* hold_status = nullptr;
  // Atomic because the callbacks may run on background threads while the test thread polls.
  std::atomic<int> status_fetches{0};
  std::atomic<int> map_warmups{0};
};

// No registry entry and no earlier init: the two conditions that together give the Missing reason.
TEST_F(FreshnessTest, FirstInitWithoutALocalEntryStartsAMissingIndexRun) {
  const std::string folder = repo("repo");
  const FreshnessReport report = assess_local_freshness(inputs(folder, false), freshness(),
                                                        make_client());
  EXPECT_EQ(report.auto_index_started, AutoIndexReason::Missing);
  EXPECT_EQ(report.index_block, auto_index_started_block(AutoIndexReason::Missing));
  EXPECT_TRUE(report.index_block->starts_with(
      "\n\nIndex update started in background to enable semantic search."));
  EXPECT_EQ(report.local_delta_block, std::nullopt);  // not a working repository
  // No cached map: no line, and a warm-up went out.
  EXPECT_EQ(report.project_map_line, std::nullopt);
  const auto until = steady_clock::now() + seconds(10);
  // Both the map warm-up and the index run are detached, so the loop waits for the two of them.
  // The ten-second limit turns a run that never comes into a failed check below instead of a hang.
  while ((map_warmups.load() == 0 || ingest->requests().empty()) && steady_clock::now() < until) {
    std::this_thread::yield();
  }
  EXPECT_EQ(map_warmups.load(), 1);
  EXPECT_EQ(ingest->folders(), std::vector<std::string>{folder});
}

// At 5 hours a first init would refresh for age; the previously_initialized flag is what keeps
// this one quiet.
TEST_F(FreshnessTest, SecondInitWithAFreshLocalEntryStartsNothing) {
  const std::string folder = repo("repo");
  // The entry names the same project as the inputs, so it can stand as the local record for this
  // folder.
  write_registry({{folder, {{"project_id", uuid(1).to_string()}, {"indexed_at", hours_ago(5)}}}});
  cached_map = AgentMapView{"building", false, std::nullopt, std::nullopt};
  const FreshnessReport report = assess_local_freshness(inputs(folder, true), freshness(),
                                                        make_client());
  EXPECT_EQ(report.auto_index_started, std::nullopt);
  EXPECT_EQ(report.index_block, std::string(kIndexReadyLocalBlock));
  EXPECT_EQ(report.project_map_line, "Project map refresh is currently building.");
  // A map that is already building needs no second warm-up, and the fresh local entry makes an
  // index status request unnecessary.
  EXPECT_EQ(map_warmups.load(), 0);
  EXPECT_EQ(status_fetches.load(), 0);

  // The same entry 50 hours old is stale even with auto_index off.
  write_registry({{folder, {{"project_id", uuid(1).to_string()}, {"indexed_at", hours_ago(50)}}}});
  // Turning auto_index off does not hold back a run for a stale index. The limit lies above 47
  // hours, where the decision table still expects no run, so 50 is past it.
  FreshnessInputs off = inputs(folder, true);
  off.auto_index = false;
  EXPECT_EQ(assess_local_freshness(off, freshness(), make_client()).auto_index_started,
            AutoIndexReason::Stale);
}

// With no local entry the block comes from the index status. Each row gives a cached or a warmed
// status and expects a block, a scope confirmation and whether the registry gained an entry.
TEST_F(FreshnessTest, IndexStatusReadings) {
  const std::string bound = repo("bound");
  const std::string unbound = checkout("unbound");
  // The unbound folder gets a .git too, so the binding is the difference that leads it to the
  // untrusted block.
  fs::create_directories(fs::path(unbound) / ".git");
  // A NotFound reply is read as "not indexed yet" and gives a bound folder the building block,
  // while the network error in the last row says nothing about the index and gives the unconfirmed
  // block.
  const types::ClientError not_found(
      types::ClientError::Http{404, "none", types::ApiErrorCode::NotFound, std::nullopt});
  const std::string recent = hours_ago(2);
  struct Case {
    std::string name;
    std::string folder;
    std::optional<nlohmann::json> cached;
    IndexStatusResult warmed;
    std::string block;
    // Has three states: unset when no ready index was reported, true when the ready index fits
    // this checkout, false when it is ready but was matched to no such checkout.
    std::optional<bool> confirmed;
    bool backfilled;
  };
  // A status without mcp_checkout_scope counts as confirmed, as the second and fourth rows show;
  // requested true with matched false turns it to false. An unconfirmed index is not backfilled
  // even though it has a timestamp, since that time does not vouch for this folder.
  const std::vector<Case> cases = {
      {"cached, confirmed, recent", bound,
       nlohmann::json{{"indexed", true}, {"indexed_file_count", 40}, {"last_indexed_at", recent},
                      {"mcp_checkout_scope", {{"requested", true}, {"matched", true}}}},
       types::JsonValue(),
       "\n\nProject index is ready (40 files indexed). Semantic search is available.\n_(Local "
       "cache was empty for this folder — backfilled from backend timestamp so future inits keep "
       "accurate freshness.)_",
       true, true},
      {"warmed, no timestamp", bound, std::nullopt,
       types::JsonValue(nlohmann::json{{"indexed", true}}),
       "\n\nProject index is ready (0 files indexed). Semantic search is available.\n_(Backend "
       "did not provide an ingest timestamp, so local freshness cache was not backfilled.)_",
       true, false},
      {"not confirmed", bound,
       nlohmann::json{{"indexed", true}, {"indexed_file_count", 7}, {"last_indexed_at", recent},
                      {"mcp_checkout_scope", {{"requested", true}, {"matched", false}}}},
       types::JsonValue(), "overlay 7 known 2", false, false},
      {"old, bound: refresh runs", bound,
       nlohmann::json{{"indexed", true}, {"indexed_file_count", 3},
                      {"last_indexed_at", hours_ago(60)}},
       types::JsonValue(),
       "\n\nProject index is ready (3 files indexed). A background refresh is running because "
       "the last confirmed ingest was 60h ago; search works now and freshens automatically as "
       "the refresh commits.",
       true, true},
      {"404, bound: building", bound, std::nullopt, qx::err(not_found),
       std::string(kIndexBuildingBlock), std::nullopt, false},
      {"not indexed, unbound", unbound, nlohmann::json{{"indexed", false}}, types::JsonValue(),
       std::string(kIndexUntrustedCheckoutBlock), std::nullopt, false},
      {"warm-up failed", bound, std::nullopt,
       qx::err(types::ClientError(types::ClientError::Network{"reset"})),
       std::string(kIndexUnconfirmedBlock), std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Several rows share the bound folder, and the first one backfills an entry for it. Without
    // this reset the next row would be answered from that entry and never reach its status.
    write_registry(nlohmann::json::object());
    // Cleared for each row so that one without a cached status falls through to the warmed reply.
    cached_status.reset();
    if (c.cached) cached_status = types::JsonValue(*c.cached);
    warm_status = c.warmed;
    const FreshnessReport report =
        assess_local_freshness(inputs(c.folder, true), freshness(), make_client());
    EXPECT_EQ(report.index_block, c.block) << c.name;
    EXPECT_EQ(report.checkout_scope_confirmed, c.confirmed) << c.name;
    // Readiness is separate from confirmation: the "not confirmed" row has confirmed set to false
    // and still expects a ready index.
    EXPECT_EQ(report.canonical_index_ready, c.confirmed.has_value() ? std::optional(true)
                                                                    : std::nullopt)
        << c.name;
    EXPECT_EQ(read_registry()["projects"].contains(c.folder), c.backfilled) << c.name;
  }
}

// The step waits only a limited time for the index status and must return while the fetch is still
// held at the gate.
TEST_F(FreshnessTest, SlowIndexStatusGivesTheWarmingBlock) {
  const std::string folder = repo("repo");
  qx::testing::Gate release;
  hold_status = &release;
  // The held reply would say the index is ready, so the unset canonical_index_ready below shows
  // that the answer was not waited for.
  warm_status = types::JsonValue(nlohmann::json{{"indexed", true}});
  const FreshnessReport report = assess_local_freshness(inputs(folder, true), freshness(),
                                                        make_client());
  EXPECT_EQ(report.index_block, std::string(kIndexWarmingBlock));
  EXPECT_EQ(report.canonical_index_ready, std::nullopt);
  release.open();
  // The gate is a local of this test, so the fetch has to get past it before the test returns. The
  // counter grows after the wait, which makes a count of 1 the sign that it has.
  const auto until = steady_clock::now() + seconds(10);
  while (status_fetches.load() == 0 && steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(status_fetches.load(), 1);
}

TEST_F(FreshnessTest, WithoutAFolderOrProject) {
  // With neither a folder nor a project there is nothing to assess, so the blocks stay unset
  // rather than empty and no map warm-up goes out.
  FreshnessInputs none{std::nullopt, workspace, std::nullopt, std::nullopt, false};
  const FreshnessReport report = assess_local_freshness(none, freshness(), make_client());
  EXPECT_EQ(report.index_block, std::nullopt);
  EXPECT_EQ(report.project_map_line, std::nullopt);
  EXPECT_EQ(report.local_delta_block, std::nullopt);
  EXPECT_EQ(map_warmups.load(), 0);

  // A folder but no project: the index cannot be confirmed.
  const std::string folder = checkout("loose");
  FreshnessInputs no_project{folder, workspace, std::nullopt, std::nullopt, false};
  EXPECT_EQ(assess_local_freshness(no_project, freshness(), make_client()).index_block,
            std::string(kIndexUnconfirmedBlock));
  // Holds for both calls above: a folder without a project does not lead to an index run, even on
  // a first init.
  EXPECT_THAT(ingest->requests(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace qx::tools::testing
