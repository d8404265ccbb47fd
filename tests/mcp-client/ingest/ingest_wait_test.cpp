// The wait for ingest jobs: its three clamped limits from the settings,
// the progress signature, and when the wait ends on an injected clock.
#include "mcp-client/ingest/ingest_wait.hpp"

#include <gtest/gtest.h>

#include "support/settings_scope.hpp"

namespace qx::client {
namespace {

using namespace std::chrono_literals;

TEST(IngestWait, ClampedValues) {
  struct Case {
    std::optional<std::string> text;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {std::nullopt, 600}, {"", 600},       {" 120", 600},      {"120 ", 600},
      {"-5", 600},         {"1e3", 600},    {"+", 600},         {"0x10", 600},
      {"+120", 120},       {"120", 120},    {"0", 60},          {"30", 60},
      {"7200", 3600},      {"3600", 3600},  {"0060", 60},
      {"18446744073709551615", 3600},       // the largest value still parses
      {"18446744073709551616", 600},        // one more does not: the default, not the maximum
      {"99999999999999999999", 600},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(env_u64_clamped(c.text, 600, 60, 3600), c.expected) << c.text.value_or("<unset>");
  }
}

TEST(IngestWait, LimitsComeFromTheSettingsSnapshot) {
  {
    qx::testing::ScopedSettings settings;
    const auto limits = ingest_wait_limits();
    EXPECT_EQ(limits.total, 600s);
    EXPECT_EQ(limits.idle, 45s);
    EXPECT_EQ(limits.soft, 60s);
    // With the defaults the soft limit ends a long healthy wait first.
    EXPECT_LT(limits.soft, limits.total);
  }
  qx::testing::ScopedSettings settings({{"QUORVELANTRIX_INGEST_WAIT_TIMEOUT_SECONDS", "30"},
                                        {"QUORVELANTRIX_INGEST_IDLE_TIMEOUT_SECONDS", "9000"},
                                        {"QUORVELANTRIX_INGEST_SOFT_WAIT_SECONDS", "+15"}});
  const auto limits = ingest_wait_limits();
  EXPECT_EQ(limits.total, 60s);
  EXPECT_EQ(limits.idle, 600s);
  EXPECT_EQ(limits.soft, 15s);
  settings.set("QUORVELANTRIX_INGEST_WAIT_TIMEOUT_SECONDS", "7200");
  settings.set("QUORVELANTRIX_INGEST_SOFT_WAIT_SECONDS", "\xff");  // not UTF-8: the default
  EXPECT_EQ(ingest_wait_limits().total, 3600s);
  EXPECT_EQ(ingest_wait_limits().soft, 60s);
}

TEST(IngestWait, ProgressSignature) {
  EXPECT_EQ(ingest_progress_signature(0, 0, 0, 0, {}), "0:0:0:0:");
  EXPECT_EQ(ingest_progress_signature(-3, 10, 2, 7, {"parse", "embed", "Zeta"}),
            "-3:10:2:7:Zeta,embed,parse");
  std::set<std::string> one;
  one.insert("b");
  one.insert("a");
  std::set<std::string> two;
  two.insert("a");
  two.insert("b");
  EXPECT_EQ(ingest_progress_signature(1, 2, 3, 4, one), ingest_progress_signature(1, 2, 3, 4, two));
}

TEST(IngestWait, EndsOnDoneIdleTimeoutOrSoftWait) {
  const IngestWaitLimits limits{100s, 10s, 30s};
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  {
    IngestWaitClock clock(limits, t0);
    EXPECT_EQ(clock.after_poll("s1", 2, true, t0), std::nullopt);
    EXPECT_EQ(clock.after_poll("s2", 2, true, t0 + 9s), std::nullopt);
    // The signature moved at 9 s, so the idle clock restarted there.
    EXPECT_EQ(clock.after_poll("s2", 2, true, t0 + 18s), std::nullopt);
    EXPECT_EQ(clock.after_poll("s2", 2, true, t0 + 19s), IngestWaitEnd::Idle);
  }
  {
    IngestWaitClock clock(limits, t0);
    // No status read yet: no idle end, only the soft limit.
    EXPECT_EQ(clock.after_poll("s", 1, false, t0 + 20s), std::nullopt);
    EXPECT_EQ(clock.after_poll("s", 1, false, t0 + 30s), IngestWaitEnd::SoftWait);
  }
  {
    IngestWaitClock clock({20s, 100s, 50s}, t0);
    EXPECT_EQ(clock.after_poll("s", 1, true, t0 + 20s), IngestWaitEnd::Timeout);
  }
  {
    IngestWaitClock clock(limits, t0);
    EXPECT_EQ(clock.after_poll("s", 0, true, t0 + 500s), IngestWaitEnd::Done);
  }
  EXPECT_EQ(ingest_wait_end_reason(IngestWaitEnd::SoftWait), "soft_wait");
  EXPECT_EQ(ingest_wait_end_reason(IngestWaitEnd::Idle), "idle");
  EXPECT_EQ(ingest_wait_end_reason(IngestWaitEnd::Timeout), "timeout");
}

}  // namespace
}  // namespace qx::client
