// An instant in UTC read from and written as RFC 3339 date-time text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "mcp-types/result.hpp"

namespace qx::types {

struct Timestamp {
  std::chrono::sys_seconds seconds{};
  std::uint32_t nanos = 0;  // below one second

  // "2024-05-01T10:00:00+02:00" and the like; the offset is required. The
  // error is the parser's message, such as "input contains invalid characters".
  static qx::Result<Timestamp, std::string> parse_rfc3339(std::string_view text);
  // UTC with "Z", fraction digits only as many as needed (3, 6 or 9).
  std::string to_rfc3339() const;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

}  // namespace qx::types
