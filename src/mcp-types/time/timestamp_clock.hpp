// Timestamps against the system clock, for the callers that hold a
// std::chrono time point; apart from timestamp.hpp so that the record
// headers including it need no <chrono>.
#pragma once

#include <chrono>

#include "mcp-types/time/timestamp.hpp"

namespace qx::types {

// The instant to the clock's resolution; one before the epoch keeps its
// fraction below one second as well.
Timestamp timestamp_of(std::chrono::system_clock::time_point instant);
std::chrono::system_clock::time_point system_time_of(const Timestamp& t);

}  // namespace qx::types
