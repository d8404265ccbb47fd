/*
 * Converts a system clock time point to seconds plus nanoseconds and back.
 */
#include "mcp-types/time/timestamp_clock.hpp"

#include <cstdint>

namespace qx::types {

Timestamp timestamp_of(std::chrono::system_clock::time_point instant) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch());
  std::int64_t seconds = ns.count() / 1'000'000'000;
  std::int64_t rest = ns.count() % 1'000'000'000;
  // Integer division truncates toward zero, so one nanosecond before the epoch gives 0 and -1; the
  // borrow turns that into second -1 with 999999999.
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds;
  }
  return Timestamp{seconds, static_cast<std::uint32_t>(rest)};
}

std::chrono::system_clock::time_point system_time_of(const Timestamp& t) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(t.seconds) + std::chrono::nanoseconds(t.nanos)));
}

}  // namespace qx::types
