/*
 * Ends a dry run by plain return and by exception, checking after each that the mode is off,
 * persistence is on and no recorded change is left.
 */
#include "mcp-server/setup/doctor/dry_run_scope.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "mcp-client/readiness/activation.hpp"

namespace qx::server {
namespace {

void expect_normal_mode() {
  EXPECT_FALSE(is_dry_run());
  EXPECT_TRUE(client::installation_persistence_enabled());
  // The two changes recorded in dry_run_then are never taken there, so they must be gone once its
  // scope ends.
  EXPECT_TRUE(take_dry_run_changes().empty());
}

// A dry run that records changes, then ends as `finish` makes it end.
template <class Finish>
void dry_run_then(Finish finish) {
  set_dry_run_mode(true);
  const setup::DryRunScope scope;
  record_planned_change("/home/u/.config/a.json", PlannedChangeKind::Modify, "");
  record_planned_change("/home/u/.config/b.json", PlannedChangeKind::Create, "");
  ASSERT_TRUE(is_dry_run());
  ASSERT_FALSE(client::installation_persistence_enabled());
  finish();
}

TEST(DryRunScope, LeavesDryRunModeOnEveryPathOut) {
  dry_run_then([] {});
  expect_normal_mode();

  // Unwinding destroys the scope before EXPECT_THROW catches, so the check below sees the state it
  // left.
  EXPECT_THROW(dry_run_then([] { throw std::runtime_error("check failed"); }), std::runtime_error);
  expect_normal_mode();
}

}  // namespace
}  // namespace qx::server
