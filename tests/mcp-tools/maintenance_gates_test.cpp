/*
 * Checks the conditions that stand before index maintenance: a root that is not too broad, a
 * workspace hint that agrees with the folder's binding, and enough time since the last granted
 * run. Captured log lines are compared whole, so both the exact wording and the silence of a skip
 * are part of what is tested.
 */
#include "mcp-tools/domains/maintenance_gates.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keeper_fixture.hpp"

namespace qx::tools::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(TempHome, BroadRootRefusalIsReportedOncePerProcess) {
  LogCapture log;
  // The caller owns the flag, so a local one makes the test independent of refusals reported
  // elsewhere in the process.
  std::atomic<bool> reported{false};
  const auto no_opt_in = env_of({});
  EXPECT_FALSE(root_allows_index_maintenance(home.string(), no_opt_in, reported));
  EXPECT_FALSE(root_allows_index_maintenance("/", no_opt_in, reported));
  EXPECT_TRUE(root_allows_index_maintenance(checkout("project"), no_opt_in, reported));
  // Exactly one line is expected although "/" was refused too: the refusal of the home directory
  // had already set the flag.
  EXPECT_THAT(log.keeper(), ElementsAre("warning keep-warm: Refusing to ingest '" + home.string() +
                                        "' because it is your home directory. This root is too "
                                        "broad or sensitive to index. Point ingestion at a "
                                        "specific project subdirectory, or — if this is "
                                        "intentional — opt in explicitly (set "
                                        "QUORVELANTRIX_ALLOW_BROAD_INGEST=1)."));

  // The opt-in value is accepted despite its spaces and capital letter, and a refusal already
  // reported does not stand in its way.
  EXPECT_TRUE(root_allows_index_maintenance(
      home.string(), env_of({{"QUORVELANTRIX_ALLOW_BROAD_INGEST", " Yes "}}), reported));
}

class BindingGate : public TempHome {
 protected:
  FakeBindings bindings;
  // Both ids have the same type, so swapped arguments would compile. Different numbers make such a
  // swap fail the test.
  const types::Uuid project = uuid(1), bound = uuid(900);
};

TEST_F(BindingGate, HintMustAgreeWithTheCheckoutsOwnBinding) {
  const std::string folder = checkout("repo");
  bindings.bind(folder, project, bound);
  LogCapture log;
  EXPECT_EQ(verify_maintenance_binding(bindings, folder, std::nullopt, project, "stale_reingest"),
            bound);
  EXPECT_EQ(verify_maintenance_binding(bindings, folder, bound, project, "stale_reingest"), bound);
  EXPECT_THAT(log.keeper(), IsEmpty());

  // On a disagreement neither id wins: the result is empty, and the warning names both.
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
  // The hint equals the bound workspace, yet the result is empty because the binding belongs to
  // another project.
  EXPECT_EQ(verify_maintenance_binding(bindings, folder, bound, project, "aging_refresh"),
            std::nullopt);
  EXPECT_EQ(verify_maintenance_binding(bindings, checkout("other"), std::nullopt, project,
                                       "aging_refresh"),
            std::nullopt);
  // What this build's process uses: nothing counts as bound.
  EXPECT_EQ(verify_maintenance_binding(NoCheckoutBindings(), folder, std::nullopt, uuid(2),
                                       "keep_warm_enumeration"),
            std::nullopt);
  EXPECT_THAT(log.keeper(), IsEmpty());
}

TEST(MaintenanceThrottle, SpacingIsMeasuredFromTheLastGrant) {
  using std::chrono::milliseconds;
  const auto t0 = MaintenanceThrottle::Clock::time_point(std::chrono::hours(5));
  MaintenanceThrottle throttle;
  // With no earlier grant there is nothing to measure from, so the first request succeeds.
  EXPECT_TRUE(throttle.try_acquire(60, t0));
  EXPECT_FALSE(throttle.try_acquire(60, t0 + milliseconds(59'900)));
  EXPECT_FALSE(throttle.try_acquire(60, t0 - milliseconds(1)));  // clock behind the stamp
  EXPECT_TRUE(throttle.try_acquire(60, t0 + milliseconds(60'000)));
  // Denials leave the stamp where the grant put it.
  EXPECT_FALSE(throttle.try_acquire(10, t0 + milliseconds(69'999)));
  // The last grant was at 60 s, so a spacing of 10 s ends at 70 s. Had the denial at 69.999 s
  // moved the stamp, this request would be refused.
  EXPECT_TRUE(throttle.try_acquire(10, t0 + milliseconds(70'000)));
}

}  // namespace
}  // namespace qx::tools::testing
