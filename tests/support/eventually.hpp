// A wait for what another process or thread makes true, bounded: a test
// polls for it instead of sleeping a fixed time, and fails where it never
// comes rather than hanging.
#pragma once

#include <chrono>
#include <thread>

namespace qx::testing {

// Whether `condition` held within `limit`, asked every `every`.
template <class Condition>
bool eventually(Condition&& condition,
                std::chrono::steady_clock::duration limit = std::chrono::seconds(60),
                std::chrono::steady_clock::duration every = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace qx::testing
