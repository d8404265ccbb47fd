/*
 * Exercises index upkeep from its settings up to the running daemon. Folders named by the project
 * registry and the mappings file are merged into roots keyed by resolved path, classified by index
 * age and last start, checked against their local binding, ordered, and handed to an ingest in
 * bounded batches with a cooldown per folder. The early tests call these steps one at a time; the
 * later ones write the registry files first and then run whole passes. Time comes from clocks the
 * tests move by hand, and much of the behaviour is checked through exact log lines.
 */
#include "mcp-tools/domains/keeper/index_keeper.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keeper_fixture.hpp"
#include "support/gate.hpp"

namespace qx::tools::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

TEST(KeepWarmSettings, NumericReadersFallBackOnAnythingButAUsableValue) {
  // Each raw text goes through two readers with different ranges: the first takes 1 to 2^64-1, the
  // second 1 to 2^63-1. Anything outside its range, zero included, gives that reader's default.
  struct Case {
    std::optional<std::string> value;
    std::uint64_t u64;      // setting_u64_or with default 180
    std::int64_t positive;  // setting_positive_secs_or with default 300
  };
  // The last rows walk the limits. 18446744073709551615 fits the unsigned reader only, and one
  // more fits neither. 9223372036854775807 fits both, and one more drops the signed reader back to
  // 300. Outer whitespace and a leading plus are accepted, but a space between digits is not.
  const std::vector<Case> cases = {
      {std::nullopt, 180, 300},
      {"", 180, 300},
      {"0", 180, 300},
      {"-5", 180, 300},
      {"-0", 180, 300},
      {"-1", 180, 300},
      {"abc", 180, 300},
      {"6 0", 180, 300},
      {"+60", 60, 60},
      {" 60\t", 60, 60},
      {"\xff", 180, 300},
      {"18446744073709551615", 18446744073709551615ULL, 300},
      {"18446744073709551616", 180, 300},
      {"9223372036854775807", 9223372036854775807ULL, 9223372036854775807LL},
      {"9223372036854775808", 9223372036854775808ULL, 300},
  };
  for (const auto& c : cases) {
    // Read as the settings snapshot reads it: text that is not UTF-8 is unset.
    std::map<std::string, std::string> vars;
    // An absent value leaves the variable out of the map altogether, which keeps "unset" apart
    // from the "" row.
    if (c.value) vars["QUORVELANTRIX_KEEP_WARM_AGING_SECS"] = *c.value;
    const auto value = types::read_settings(env_of(vars)).keep_warm_aging_secs;
    EXPECT_EQ(setting_u64_or(value, 180), c.u64) << c.value.value_or("<unset>");
    EXPECT_EQ(setting_positive_secs_or(value, 300), c.positive) << c.value.value_or("<unset>");
  }
  EXPECT_EQ(setting_usize_or("3", 6), 3u);
  EXPECT_EQ(setting_usize_or("0", 6), 6u);

  // Each bad value falls back on its own without spoiling the others. A cooldown of "0" becomes
  // 1800, so zero does not turn the cooldown off, and "x" becomes 2 concurrent.
  const auto s = KeepWarmSettings::from_settings(
      types::read_settings(env_of({{"QUORVELANTRIX_KEEP_WARM_TICK_SECS", "+60"},
                                   {"QUORVELANTRIX_KEEP_WARM_PROJECT_COOLDOWN_SECS", "0"},
                                   {"QUORVELANTRIX_KEEP_WARM_MAX_PER_TICK", " 4 "},
                                   {"QUORVELANTRIX_KEEP_WARM_MAX_CONCURRENT", "x"}})));
  EXPECT_EQ(s.tick_secs, 60u);
  EXPECT_EQ(s.cooldown_secs, 1800u);
  EXPECT_EQ(s.max_per_tick, 4u);
  EXPECT_EQ(s.max_concurrent, 2u);
}

TEST(KeepWarmSettings, SwitchOffWords) {
  // Off words match after trimming and in any letter case.
  for (const char* off : {" Off ", "FALSE", "no", "0", "oFf\n"}) {
    EXPECT_FALSE(keep_warm_enabled(std::string(off))) << off;
  }
  // Text that is not an off word leaves the switch on, so "disable" does not disable anything, and
  // neither does an empty value.
  for (const char* on : {"disable", "1", "true", "", "yes", "\xff"}) {
    EXPECT_TRUE(keep_warm_enabled(std::string(on))) << on;
  }
  EXPECT_TRUE(keep_warm_enabled(std::nullopt));
}

// The roots and the conflicts build up over the add() calls of one test, so the order of those
// calls is part of each case.
class KeepWarmRootsTest : public KeeperTest {
 protected:
  void add(const std::string& folder, std::optional<types::Uuid> project,
           std::optional<types::Uuid> ws = std::nullopt) {
    add_keep_warm_root(roots, conflicts, folder, project, ws, false);
  }
  KeepWarmRoots roots;
  KeepWarmConflicts conflicts;
};

TEST_F(KeepWarmRootsTest, MergingRulesAndConflicts) {
  LogCapture log;
  const std::string a = checkout("a"), b = checkout("b"), c = checkout("c");
  // Registry first (no workspace), then a mapping of the same folder: one
  // root with the registry's text and the mapping's workspace.
  add(a, uuid(1));
  // The trailing slash does not make a second root, and the stored folder text stays the first
  // mention's, without the slash.
  add(a + "/", uuid(1), uuid(901));
  // One mapping with a workspace and one without do not conflict.
  add(b, uuid(2), uuid(902));
  // A later mention with no workspace must not erase the 902 already held.
  add(b, uuid(2));
  // Two workspaces do; so do two projects. A third mention stays out quietly.
  add(c, uuid(3), uuid(903));
  add(c, uuid(3), uuid(904));
  add(c, uuid(3), uuid(903));

  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots.at(fs::path(a)), (KeepWarmRoot{a, uuid(1), uuid(901)}));
  EXPECT_EQ(roots.at(fs::path(b)), (KeepWarmRoot{b, uuid(2), uuid(902)}));
  // The folder is remembered here after its root is dropped. That is what stops the third mention,
  // which agrees with the first, from bringing it back, and what keeps the log at one warning.
  EXPECT_TRUE(conflicts.contains(fs::path(c)));
  EXPECT_THAT(log.keeper(),
              ElementsAre("warning keep-warm skipped one root because its project/workspace "
                          "registries conflict project_id=" +
                          uuid(3).to_string() + " path=" + c));

  add(a, uuid(5));  // another project for a folder already held
  // A conflict also removes a root that was accepted earlier and had already merged two mentions.
  EXPECT_FALSE(roots.contains(fs::path(a)));
  EXPECT_EQ(log.keeper().size(), 2u);
}

TEST_F(KeepWarmRootsTest, FoldersThatAreLeftOut) {
  const std::string real = checkout("real");
  write_file(home / "plain-file", "x");
  fs::create_directory_symlink(real, home / "link");

  add(real, std::nullopt);                       // no project
  add((home / "gone").string(), uuid(1));        // does not exist
  add((home / "plain-file").string(), uuid(1));  // not a directory
  add(home.string(), uuid(1));                   // the home folder is a broad root
  EXPECT_THAT(roots, IsEmpty());

  // A link and its target are one folder: the key is the resolved path.
  add((home / "link").string(), uuid(7));
  // Project 7 arrives through the link and project 8 through the target. They meet on one key and
  // conflict; keys made from the raw paths would have left two roots for one folder.
  add(real, uuid(8));
  EXPECT_THAT(roots, IsEmpty());
  EXPECT_TRUE(conflicts.contains(fs::path(real)));
}

TEST_F(KeepWarmRootsTest, EnumerationReadsBothRegistryShapes) {
  const std::string a = checkout("a"), b = checkout("b"), c = checkout("c"), d = checkout("d");
  // Bad entries are dropped one by one: a value that is no object, a project id that is no UUID, a
  // numeric path and a bare string. The good entries beside them still count.
  write_registry(
      {{a, {{"project_id", uuid(1).to_string()}, {"workspace_id", uuid(950).to_string()}}},
       {b, "not an object"},
       {c, {{"project_id", "not-a-uuid"}}}});
  write_mappings({{"mappings",
                   {{{"path", a},
                     {"workspace_id", uuid(901).to_string()},
                     {"project_id", uuid(1).to_string()}},
                    {{"path", d}, {"project_id", uuid(4).to_string()}},
                    {{"path", 5}, {"project_id", uuid(4).to_string()}},
                    "junk"}}});
  KeepWarmDaemon daemon(make_client(), services());
  auto found = daemon.enumerate_roots();
  ASSERT_EQ(found.size(), 2u);
  // The registry's own workspace is not used; the mapping's is.
  EXPECT_EQ(found.at(fs::path(a)), (KeepWarmRoot{a, uuid(1), uuid(901)}));
  EXPECT_EQ(found.at(fs::path(d)), (KeepWarmRoot{d, uuid(4), std::nullopt}));

  // A bare array of mappings; an unreadable registry contributes nothing.
  write_file(client::indexed_projects_file(home), "{ not json");
  write_mappings({{{"path", b}, {"project_id", uuid(2).to_string()}}});
  // The same daemon reads the files again and starts from nothing, so the a and d roots of the
  // first call are gone.
  found = daemon.enumerate_roots();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.at(fs::path(b)).project_id, uuid(2));
}

// A local index state whose answers the test sets per folder.
class TableIndexState final : public LocalIndexState {
 public:
  // A folder missing from the table reports no index time, which the classifier takes as never
  // indexed.
  std::optional<std::int64_t> seconds_since_last_index(std::string_view f) const override {
    auto it = ages.find(std::string(f));
    return it == ages.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<system_clock::time_point> indexing_started_at_for_folder(
      std::string_view f) const override {
    auto it = started.find(std::string(f));
    return it == started.end() ? std::nullopt : std::optional(it->second);
  }
  // Forgetting and recording change nothing here, so the table stays as the test filled it for
  // both daemons.
  bool forget_project_index_state(std::string_view) const override { return false; }
  void record_project_index_completion(std::string_view, const types::Uuid&) const override {}
  // Seconds since the last index, keyed by the folder text exactly as passed in. A negative number
  // stands for an index time in the future.
  std::map<std::string, std::int64_t> ages;
  std::map<std::string, system_clock::time_point> started;
};

TEST_F(KeeperTest, ClassificationByIndexAgeAndStart) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> age;
    std::optional<std::chrono::milliseconds> started_ago;
    std::optional<KeepWarmReason> reason;  // none: skipped
  };
  using ms = std::chrono::milliseconds;
  // Without an index time the start decides: 899,999 ms ago still counts as running, 900,000 ms as
  // stranded, and a start in the future as running. With an index time the start is ignored, so
  // "fresh" is skipped despite a start 2,000 s back. From there 300 s begins aging and 172,800 s,
  // two days, begins stale.
  const std::vector<Case> cases = {
      {"never", std::nullopt, std::nullopt, KeepWarmReason::Seed},
      {"running", std::nullopt, ms(899'999), std::nullopt},
      {"stranded", std::nullopt, ms(900'000), KeepWarmReason::Stranded},
      {"start-in-future", std::nullopt, ms(-5'000), std::nullopt},
      {"fresh", 299, ms(2'000'000), std::nullopt},
      {"aging-edge", 300, std::nullopt, KeepWarmReason::Aging},
      {"aging", 172799, std::nullopt, KeepWarmReason::Aging},
      {"stale-edge", 172800, std::nullopt, KeepWarmReason::Stale},
      {"future-index", -20, std::nullopt, std::nullopt},
  };
  auto state = std::make_shared<TableIndexState>();
  KeepWarmRoots roots;
  for (const auto& c : cases) {
    const std::string folder = bound_checkout(c.name, uuid(1));
    roots[fs::path(folder)] = {folder, uuid(1), std::nullopt};
    if (c.age) state->ages[folder] = *c.age;
    // A negative "ago" lands in the future: -5,000 ms puts the start five seconds ahead of the
    // clock.
    if (c.started_ago) state->started[folder] = clocks.utc() - *c.started_ago;
  }
  auto s = services();
  s.index_state = state;
  KeepWarmDaemon daemon(make_client(), s);
  std::map<std::string, KeepWarmCandidate> chosen;
  for (auto& c : daemon.classify(roots, clocks.monotonic())) chosen[c.folder] = c;
  for (const auto& c : cases) {
    const std::string folder = (home / c.name).string();
    if (!c.reason) {
      EXPECT_FALSE(chosen.contains(folder)) << c.name;
      continue;
    }
    ASSERT_TRUE(chosen.contains(folder)) << c.name;
    EXPECT_EQ(chosen[folder].reason, *c.reason) << c.name;
    // Seed and stranded candidates carry no age; the ordering step relies on that to put them
    // first.
    EXPECT_EQ(chosen[folder].age, c.age) << c.name;
    // The roots were given no workspace, so this one can only come from the folder's binding.
    EXPECT_EQ(chosen[folder].workspace_id, workspace) << c.name;
  }

  // The aging threshold is read for every folder with an index time.
  vars["QUORVELANTRIX_KEEP_WARM_AGING_SECS"] = "200000";
  // Settings are a snapshot held in the services, so changing the variable needs a new snapshot
  // and a new daemon.
  s.settings = types::read_settings(env_of(vars));
  KeepWarmDaemon patient(make_client(), s);
  std::vector<std::string> folders;
  for (auto& c : patient.classify(roots, clocks.monotonic())) folders.push_back(c.folder);
  EXPECT_THAT(folders,
              UnorderedElementsAreArray({(home / "never").string(), (home / "stranded").string()}));
}

TEST_F(KeeperTest, BindingGateDropsUnboundAndContradictedRoots) {
  LogCapture log;
  const std::string bound = bound_checkout("bound", uuid(1));
  const std::string unbound = checkout("unbound");
  const std::string hinted = bound_checkout("hinted", uuid(2));
  // The first root's workspace agrees with its binding and passes. The second has no binding and
  // is dropped without a log line. The third names workspace 901 while its folder is bound to
  // another, so it is dropped with a warning that gives both ids.
  KeepWarmRoots roots = {{fs::path(bound), {bound, uuid(1), workspace}},
                         {fs::path(unbound), {unbound, uuid(3), std::nullopt}},
                         {fs::path(hinted), {hinted, uuid(2), uuid(901)}}};
  KeepWarmDaemon daemon(make_client(), services());
  const auto chosen = daemon.classify(roots, clocks.monotonic());
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].folder, bound);
  EXPECT_THAT(log.keeper(),
              ElementsAre("warning index maintenance skipped because local scope sources disagree "
                          "operation=keep_warm_enumeration path=" +
                          hinted + " project_id=" + uuid(2).to_string() + " hinted_workspace_id=" +
                          uuid(901).to_string() + " bound_workspace_id=" + workspace.to_string()));
}

TEST(KeepWarmOrder, UnagedFirstThenOldestStable) {
  auto candidate = [](std::string name, std::optional<std::int64_t> age) {
    // Every candidate gets the same reason, so only the age can account for the resulting order.
    return KeepWarmCandidate{std::move(name), uuid(1), uuid(2), KeepWarmReason::Seed, age};
  };
  std::vector<KeepWarmCandidate> c = {candidate("a", 400), candidate("seed1", std::nullopt),
                                      candidate("b", 90000), candidate("c", 400),
                                      candidate("seed2", std::nullopt)};
  order_keep_warm_candidates(c);
  std::vector<std::string> names;
  for (const auto& x : c) names.push_back(x.folder);
  // 90000 goes before the two 400s, and "a" stays ahead of "c" because ties keep their input
  // order; an unstable sort could swap them.
  EXPECT_THAT(names, ElementsAre("seed1", "seed2", "b", "a", "c"));
}

class KeepWarmPasses : public KeeperTest {
 protected:
  // Makes n folders that are bound and registered but have neither an index time nor a start, so a
  // pass sees each one as a seed. Project ids start at 10, one per folder.
  std::vector<std::string> seed_checkouts(int n) {
    std::vector<std::string> folders;
    nlohmann::json registry = nlohmann::json::object();
    for (int i = 0; i < n; ++i) {
      folders.push_back(bound_checkout("p" + std::to_string(i), uuid(10 + i)));
      registry[folders.back()] = {{"project_id", uuid(10 + i).to_string()}};
    }
    write_registry(registry);
    return folders;
  }
};

TEST_F(KeepWarmPasses, NoRegistriesMeansAQuietPass) {
  LogCapture log;
  // The whole folder is removed, so the passes find no registry and no mappings file at all; that
  // must be neither an error nor a warning.
  fs::remove_all(home / ".quorvelantrix");
  KeepWarmDaemon daemon(make_client(), services());
  daemon.run_pass();
  daemon.run_pass();
  EXPECT_THAT(log.keeper(), IsEmpty());
  EXPECT_THAT(ingest->requests(), IsEmpty());
}

TEST_F(KeepWarmPasses, BoundedPerTickAndConcurrencyThenCooldown) {
  const auto folders = seed_checkouts(8);
  // Each ingest is held for 100 ms so that parallel ones overlap and the peak of two can be
  // observed.
  ingest->hold_ms = 100;
  // Every refresh fails, so nothing gets indexed and all eight folders remain seeds. From then on
  // only the cooldown can hold a folder back.
  ingest->error = types::ClientError(types::ClientError::Network{"down"});
  LogCapture log;
  KeepWarmDaemon daemon(make_client(), services());

  daemon.run_pass();
  const auto first = ingest->folders();
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ(ingest->max_running(), 2);
  EXPECT_THAT(log.keeper(),
              ::testing::Contains("info keep-warm: refreshing 6 project(s) this tick"));
  const auto lines = log.keeper();
  const auto failures = std::count_if(lines.begin(), lines.end(), [](auto& l) {
    return l.starts_with("debug keep-warm seed refresh failed for ") &&
           l.ends_with(": Network error: down");
  });
  EXPECT_EQ(failures, 6);

  // The next tick takes the two left over; the six failed ones cool down.
  clocks.advance(seconds(180));
  // Clearing the record makes the next folders() call show the second pass alone.
  ingest->clear();
  daemon.run_pass();
  auto second = ingest->folders();
  std::vector<std::string> all = first;
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_EQ(second.size(), 2u);
  // Compared as a whole, the two passes cover the eight folders once each. Which six go first is
  // left open.
  EXPECT_THAT(all, UnorderedElementsAreArray(folders));

  // At 360 s the first six have waited 360 s and the other two 180 s, all short of the 1800 s
  // cooldown, so nothing is sent.
  clocks.advance(seconds(180));
  ingest->clear();
  daemon.run_pass();
  EXPECT_THAT(ingest->requests(), IsEmpty());

  // 1800 s after the first pass its six folders are due again.
  clocks.advance(seconds(1800 - 360));
  daemon.run_pass();
  EXPECT_THAT(ingest->folders(), UnorderedElementsAreArray(first));
}

TEST_F(KeepWarmPasses, RefreshWithTheDefaultIngestFailsAndIsLogged) {
  const auto folders = seed_checkouts(1);
  auto s = services();
  s.ingest = std::make_shared<UnavailableIngest>();
  LogCapture log;
  KeepWarmDaemon daemon(make_client(), s);
  daemon.run_pass();
  // The exact list shows that the pass returns normally and that a failed refresh leaves only a
  // debug line.
  EXPECT_THAT(log.keeper(), ElementsAre("info keep-warm: refreshing 1 project(s) this tick",
                                        "debug keep-warm seed refresh failed for " + folders[0] +
                                            ": Tool error: ingest is not available in this build"));
}

TEST_F(KeepWarmPasses, PruningRunsFirstAndDecidesWhatIsLeft) {
  const std::string abandoned = bound_checkout("abandoned", uuid(1));
  const std::string mapped = bound_checkout("mapped", uuid(2));
  const std::string odd = bound_checkout("odd", uuid(3));
  // 1,000,000 ms is 1,000 s, past the 900 s after which a start without an index counts as
  // stranded.
  const std::string old_start = clocks.rfc3339_ago(std::chrono::milliseconds(1'000'000));
  write_registry(
      {{abandoned, {{"project_id", uuid(1).to_string()}, {"indexing_started_at", old_start}}},
       {mapped, {{"project_id", uuid(2).to_string()}, {"indexing_started_at", old_start}}},
       // An "indexed_at" that is no time keeps the entry from
       // pruning; the folder is then stranded.
       {odd,
        {{"project_id", uuid(3).to_string()},
         {"indexed_at", "yesterday"},
         {"indexing_started_at", old_start}}}});
  // The mapping keeps this folder a root after its registry entry is pruned. With the entry goes
  // its old start, so it comes back as a seed.
  write_mappings({{{"path", mapped}, {"project_id", uuid(2).to_string()}}});
  LogCapture log;
  KeepWarmDaemon daemon(make_client(), services());
  daemon.run_pass();

  EXPECT_FALSE(read_registry()["projects"].contains(abandoned));
  EXPECT_FALSE(read_registry()["projects"].contains(mapped));
  EXPECT_TRUE(read_registry()["projects"].contains(odd));
  std::map<std::string, std::string> reasons;
  for (const auto& line : log.keeper()) {
    const std::string prefix = "info keep-warm ";
    // Keeps only the per-folder refresh lines. The batch line has a colon right after "keep-warm",
    // so it fails the prefix test.
    if (!line.starts_with(prefix) || line.find(" refresh: ") == std::string::npos) continue;
    // The 6 is the length of " from ". The folder runs from there to " (age", and the reason is
    // the word straight after the prefix.
    const auto from = line.find(" from ") + 6;
    reasons[line.substr(from, line.find(" (age") - from)] =
        line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
  }
  // "mapped" reads "seed" only because pruning came before classification; in the other order its
  // old start would have made it "stranded".
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{{mapped, "seed"}, {odd, "stranded"}}));
  EXPECT_THAT(log.keeper(), ::testing::Contains("debug keep-warm: pruning local index entry " +
                                                abandoned + " (stranded_started_only)"));
}

TEST_F(KeepWarmPasses, ConflictingRegistriesSkipTheFolderWithOneWarnPerPass) {
  const std::string folder = bound_checkout("both", uuid(1));
  write_registry({{folder, {{"project_id", uuid(1).to_string()}}}});
  write_mappings({{{"path", folder}, {"project_id", uuid(2).to_string()}}});
  LogCapture log;
  KeepWarmDaemon daemon(make_client(), services());
  daemon.run_pass();
  daemon.run_pass();
  EXPECT_THAT(ingest->requests(), IsEmpty());
  const auto warns = log.keeper();
  // Two passes give two warnings, so conflicts are worked out afresh each time and not remembered
  // by the daemon. A folder whose files are put right can therefore return on a later pass.
  EXPECT_EQ(
      std::count_if(warns.begin(), warns.end(),
                    [](auto& l) { return l.find("registries conflict") != std::string::npos; }),
      2);
}

TEST_F(KeepWarmPasses, TicksStayOnTheGridAfterAnOverrun) {
  seed_checkouts(1);
  vars["QUORVELANTRIX_KEEP_WARM_TICK_SECS"] = "10";
  // The cooldown is shorter than the tick, so the single project is due at every tick and each
  // pass leaves one entry in pass_times.
  vars["QUORVELANTRIX_KEEP_WARM_PROJECT_COOLDOWN_SECS"] = "1";
  const auto start = clocks.monotonic();
  std::vector<std::int64_t> pass_times;
  // Runs inside the refresh, so moving the clock here makes the first pass itself last from 0 to
  // 35 s.
  ingest->during = [&](const LocalIngestRequest&) {
    pass_times.push_back(std::chrono::duration_cast<seconds>(clocks.monotonic() - start).count());
    if (pass_times.size() == 1) clocks.advance(seconds(35));  // the first pass overruns
  };
  auto s = services();
  int sleeps = 0;
  s.sleep_until = [&](steady_clock::time_point t) {
    // Returning false is what ends run(). A sleep comes before each pass, so five granted sleeps
    // give five passes and the sixth call stops the loop.
    if (++sleeps > 5) return false;
    // After the overrun the target is 10 while the clock is at 35; the pass then runs at once,
    // which is the 35 in the expected times.
    clocks.advance_to(t);
    return true;
  };
  LogCapture log;
  KeepWarmDaemon daemon(make_client(), s);
  daemon.run();
  // Due at 0, 10 (delivered late at 35, the missed 20 and 30 dropped), 40, 50, 60.
  EXPECT_THAT(pass_times, ElementsAre(0, 35, 40, 50, 60));
  EXPECT_EQ(log.keeper().front(),
            "info keep-warm daemon started (tick 10s, cooldown 1s, max 6/tick, 2 concurrent)");
}

TEST_F(KeeperTest, SpawnAppliesTheSwitchAndRunsDetached) {
  LogCapture log;
  vars["QUORVELANTRIX_KEEP_WARM"] = "FALSE";
  // The result tells whether a daemon was started. With the switch off, the debug line is the only
  // thing logged.
  EXPECT_FALSE(spawn_keep_warm_daemon(make_client(), services()));
  EXPECT_THAT(log.keeper(),
              ElementsAre("debug keep-warm daemon disabled via QUORVELANTRIX_KEEP_WARM"));

  vars["QUORVELANTRIX_KEEP_WARM"] = "disable";
  // The gate is shared and captured by value because the detached daemon may still be using it
  // when this test's locals are gone.
  auto stopped = std::make_shared<qx::testing::Gate>();
  auto s = services();
  // Opens the gate and refuses the first sleep, so the loop ends before any pass runs.
  s.sleep_until = [stopped](steady_clock::time_point) {
    stopped->open();
    return false;
  };
  EXPECT_TRUE(spawn_keep_warm_daemon(make_client(), s));
  // Waiting here keeps the log check from racing the daemon. It relies on the start line being
  // written before the first sleep.
  EXPECT_TRUE(stopped->wait_for());
  EXPECT_THAT(log.keeper(), ::testing::Contains(::testing::StartsWith(
                                "info keep-warm daemon started (tick 180s, cooldown 1800s")));
}

}  // namespace
}  // namespace qx::tools::testing
