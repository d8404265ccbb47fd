/*
 * Exercises the checks that stand between index maintenance and an ingest: the root check, the
 * binding check, the throttles, and the session prologue that combines root and binding. Refusals
 * are judged by the return value and, where the tests capture it, by the log, because some
 * refusals warn while others must stay silent. Most binding tests fill a fake lookup, and one
 * writes a real binding to disk and reads it back. The throttle tests pass their own time points,
 * so none of them sleeps or depends on the machine's clock.
 */
#include "mcp-tools/domains/keeper/maintenance_gates.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keeper_fixture.hpp"
#include "mcp-session/auto_init.hpp"

namespace qx::tools::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(TempHome, BroadRootRefusalIsReportedOncePerProcess) {
  LogCapture log;
  // The once-only rule lives in this flag, which the caller owns; a local one keeps the test
  // independent of what ran earlier. The home directory sets it, so the refusal of "/" returns
  // false without adding a second event to the list expected below.
  std::atomic<bool> reported{false};
  const bool no_opt_in = false;
  EXPECT_FALSE(root_allows_index_maintenance(home.string(), no_opt_in, reported));
  EXPECT_FALSE(root_allows_index_maintenance("/", no_opt_in, reported));
  EXPECT_TRUE(root_allows_index_maintenance(checkout("project"), no_opt_in, reported));
  EXPECT_THAT(log.keeper(), ElementsAre("warning keep-warm: Refusing to ingest '" + home.string() +
                                        "' because it is your home directory. This root is too "
                                        "broad or sensitive to index. Point ingestion at a "
                                        "specific project subdirectory, or — if this is "
                                        "intentional — opt in explicitly (set "
                                        "QUORVELANTRIX_ALLOW_BROAD_INGEST=1)."));

  // The opt-in is decided apart from the flag: the home directory passes although it has already
  // been refused and reported.
  EXPECT_TRUE(root_allows_index_maintenance(home.string(), true, reported));
}

class BindingGate : public TempHome {
 protected:
  FakeBindings bindings;
  const types::Uuid project = uuid(1), bound = uuid(900);
};

TEST_F(BindingGate, HintMustAgreeWithTheCheckoutsOwnBinding) {
  const std::string folder = checkout("repo");
  bindings.bind(folder, project, bound);
  LogCapture log;
  // Without a hint the binding alone decides, and with an equal hint the result is the same
  // workspace.
  EXPECT_EQ(verify_maintenance_binding(bindings, folder, std::nullopt, project, "stale_reingest"),
            bound);
  EXPECT_EQ(verify_maintenance_binding(bindings, folder, bound, project, "stale_reingest"), bound);
  EXPECT_THAT(log.keeper(), IsEmpty());

  // A hint of 901 against a binding of 900 yields no workspace at all; neither side wins. The
  // warning carries both ids so that the disagreement can be traced.
  EXPECT_EQ(verify_maintenance_binding(bindings, folder, uuid(901), project, "duplicate_merge"),
            std::nullopt);
  EXPECT_THAT(log.keeper(),
              ElementsAre("warning index maintenance skipped because local scope sources disagree "
                          "operation=duplicate_merge path=" +
                          folder + " project_id=" + project.to_string() + " hinted_workspace_id=" +
                          uuid(901).to_string() + " bound_workspace_id=" + bound.to_string()));
}

TEST_F(BindingGate, UnboundFoldersAreSkippedSilently) {
  const std::string folder = checkout("repo");
  bindings.bind(folder, uuid(2), bound);  // bound to another project
  LogCapture log;
  // The hint equals the bound workspace 900, yet the binding belongs to project 2 and project 1 is
  // asked for. A matching hint can't replace a binding for the right project.
  EXPECT_EQ(verify_maintenance_binding(bindings, folder, bound, project, "aging_refresh"),
            std::nullopt);
  EXPECT_EQ(verify_maintenance_binding(bindings, checkout("other"), std::nullopt, project,
                                       "aging_refresh"),
            std::nullopt);
  // What the process uses: a folder without its own binding file is unbound.
  EXPECT_EQ(verify_maintenance_binding(LocalCheckoutBindings(), folder, std::nullopt, uuid(2),
                                       "keep_warm_enumeration"),
            std::nullopt);
  EXPECT_THAT(log.keeper(), IsEmpty());
}

// The process's reader confirms what the folder binding writer recorded,
// for that project only, and stops when the identity marker changes.
TEST_F(BindingGate, ProcessReaderConfirmsAWrittenBinding) {
  const std::string folder = checkout("bound");
  auto fingerprint = session::auto_init_folder(folder, bound, "Team", project, "App");
  ASSERT_TRUE(fingerprint) << session::to_string(fingerprint.error());
  const LocalCheckoutBindings local;
  EXPECT_EQ(verify_maintenance_binding(local, folder, bound, project, "keep_warm_enumeration"),
            bound);
  // The lookup needs folder and project together, so project 2 finds nothing in a folder bound for
  // project 1.
  EXPECT_EQ(local.bound_workspace(folder, uuid(2)), std::nullopt);
  // Only the marker is overwritten, and the same reader object is asked again. It confirmed this
  // folder and project a moment ago, so the empty answer also shows that it doesn't hold on to
  // earlier results.
  write_file(fs::path(folder) / ".quorvelantrix" / "folder-id",
             "git-common-dir-v1:99999999-9999-4999-8999-999999999999\n");
  EXPECT_EQ(local.bound_workspace(folder, project), std::nullopt);
}

TEST(MaintenanceThrottle, SpacingIsMeasuredFromTheLastGrant) {
  using std::chrono::milliseconds;
  // Five hours past the clock's epoch leaves room for the time point before t0 used below.
  const auto t0 = MaintenanceThrottle::Clock::time_point(std::chrono::hours(5));
  MaintenanceThrottle throttle;
  EXPECT_TRUE(throttle.try_acquire(60, t0));
  EXPECT_FALSE(throttle.try_acquire(60, t0 + milliseconds(59'900)));
  EXPECT_FALSE(throttle.try_acquire(60, t0 - milliseconds(1)));  // clock behind the stamp
  // The bound is inclusive: 59.9 s after the grant is refused, exactly 60 s is granted, and this
  // grant moves the stamp to t0 + 60 s.
  EXPECT_TRUE(throttle.try_acquire(60, t0 + milliseconds(60'000)));
  // Denials leave the stamp where the grant put it.
  EXPECT_FALSE(throttle.try_acquire(10, t0 + milliseconds(69'999)));
  // The spacing comes with each call, so 10 s now counts from the grant at 60 s and opens at 70 s.
  // Had the denial at 69.999 s moved the stamp, this call would be refused.
  EXPECT_TRUE(throttle.try_acquire(10, t0 + milliseconds(70'000)));
}

TEST(MaintenanceThrottles, EachKindHasItsOwnSlotAndSpacing) {
  using std::chrono::seconds;
  const auto t0 = MaintenanceThrottle::Clock::time_point(std::chrono::hours(5));
  struct Case {
    MaintenanceRun run;
    int spacing;
  };
  const Case cases[] = {
      {MaintenanceRun::IncrementalRefresh, 10}, {MaintenanceRun::ActiveHotRefresh, 15},
      {MaintenanceRun::StaleReingest, 60},      {MaintenanceRun::OverlayRefresh, 60},
      {MaintenanceRun::AgingRefresh, 300},      {MaintenanceRun::RegistryPrune, 300},
      {MaintenanceRun::DuplicateRefresh, 300},
  };
  MaintenanceThrottles throttles;
  // A fresh context grants every kind once, independently of the others.
  for (const auto& c : cases) EXPECT_TRUE(throttles.try_acquire(c.run, t0));
  // Each kind is refused one second early and granted on time, for example at 9 s and 10 s for the
  // incremental refresh. Grants to earlier rows must not delay later ones, even where two kinds
  // share the same spacing.
  for (const auto& c : cases) {
    EXPECT_FALSE(throttles.try_acquire(c.run, t0 + seconds(c.spacing - 1))) << c.spacing;
    EXPECT_TRUE(throttles.try_acquire(c.run, t0 + seconds(c.spacing))) << c.spacing;
  }
}

TEST_F(BindingGate, SessionPrologueNeedsABoundExistingCheckout) {
  const std::string folder = checkout("repo");
  bindings.bind(folder, project, bound);
  const bool no_opt_in = false;
  LogCapture log;  // the refusals and the disagreement warn
  struct Case {
    std::string name;
    MaintenanceSessionSnapshot snapshot;
    bool passes;
  };
  // Each failing row spoils one thing, so a failure points at the check concerned.
  const std::vector<Case> cases = {
      {"bound", {folder, project, std::nullopt}, true},
      {"same workspace", {folder, project, bound}, true},
      {"other workspace", {folder, project, uuid(901)}, false},
      {"no folder", {std::nullopt, project, bound}, false},
      {"no project", {folder, std::nullopt, bound}, false},
      {"missing folder", {(home / "gone").string(), project, bound}, false},
      {"broad root", {home.string(), project, bound}, false},
      {"another project", {folder, uuid(2), bound}, false},
  };
  for (const auto& c : cases) {
    const auto target =
        maintenance_session_prologue(c.snapshot, bindings, "aging_refresh", no_opt_in);
    EXPECT_EQ(target.has_value(), c.passes) << c.name;
    if (target) {
      // The workspace in the target comes from the binding: the first row has no session workspace
      // and still yields 900.
      EXPECT_EQ(*target, (MaintenanceTarget{folder, project, bound})) << c.name;
    }
  }
}

}  // namespace
}  // namespace qx::tools::testing
