/*
 * Converts instants between the system clock and Timestamp in both directions, with most rows
 * before the epoch, where rounding the wrong way would show.
 */
#include "mcp-types/time/timestamp_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace qx::types {
namespace {

TEST(TimestampClock, RoundTripsThroughTheSystemClockOnBothSidesOfTheEpoch) {
  using std::chrono::nanoseconds;
  using std::chrono::system_clock;
  struct Case {
    std::int64_t since_epoch_ns;
    Timestamp expected;
  };
  // The nanoseconds always count forward from the whole second, so -2.25 s is stored as -3 s plus
  // 750'000'000 ns.
  const Case cases[] = {
      {0, {0, 0}},
      {1'500'000'001, {1, 500'000'001}},
      {-1, {-1, 999'999'999}},  // just before the epoch
      {-1'000'000'000, {-1, 0}},
      {-2'250'000'000, {-3, 750'000'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since_epoch_ns);
    // The cast is needed where the clock's tick is coarser than a nanosecond, as chrono refuses
    // that conversion unless asked.
    const system_clock::time_point instant(
        std::chrono::duration_cast<system_clock::duration>(nanoseconds(c.since_epoch_ns)));
    EXPECT_EQ(timestamp_of(instant), c.expected);
    EXPECT_EQ(system_time_of(c.expected), instant);
  }
}

}  // namespace
}  // namespace qx::types
