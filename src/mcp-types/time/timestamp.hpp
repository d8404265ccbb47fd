// An instant in UTC read from and written as RFC 3339 date-time text. Held
// as plain counts so that the many headers declaring records need no <chrono>.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "mcp-types/result.hpp"

namespace qx::types {

// How a UTC instant is written: the offset as "Z" or "+00:00"; the fraction
// with as few digits as needed (none, 3, 6 or 9) or always 9.
enum class Rfc3339Offset : unsigned char { Z, PlusZero };
enum class Rfc3339Fraction : unsigned char { Fewest, Nanos };

struct Timestamp {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;   // below one second

  // "2024-05-01T10:00:00+02:00" and the like; the offset is required. The
  // error is the parser's message, such as "input contains invalid characters".
  static qx::Result<Timestamp, std::string> parse_rfc3339(std::string_view text);
  // The system clock, to the nanosecond.
  static Timestamp now();
  // UTC with "Z", fraction digits only as many as needed (3, 6 or 9).
  std::string to_rfc3339() const { return to_rfc3339(Rfc3339Offset::Z, Rfc3339Fraction::Fewest); }
  std::string to_rfc3339(Rfc3339Offset offset, Rfc3339Fraction fraction) const;
  // The current time as the local state files record it: "+00:00" and the
  // fewest fraction digits.
  static std::string now_for_state_files() {
    return now().to_rfc3339(Rfc3339Offset::PlusZero, Rfc3339Fraction::Fewest);
  }

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// Whole seconds from `from` to `to`, truncated toward zero (negative for a
// `to` before `from`). Counted in
// seconds with a carry, never in nanoseconds: a time centuries away, which
// a state file or a reply may hold, would overflow those.
std::int64_t whole_seconds_between(const Timestamp& from, const Timestamp& to);

}  // namespace qx::types
