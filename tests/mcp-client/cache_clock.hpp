// A clock for the client's response cache that tests move by hand.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "mcp-client/response_cache.hpp"

namespace qx::testing {

struct CacheClock {
  using Clock = client::ResponseCache::Clock;
  std::shared_ptr<std::atomic<Clock::rep>> ticks =
      std::make_shared<std::atomic<Clock::rep>>(Clock::now().time_since_epoch().count());
  std::function<Clock::time_point()> fn() const {
    return [t = ticks] { return Clock::time_point(Clock::duration(t->load())); };
  }
  void advance(Clock::duration d) { *ticks += d.count(); }
};

}  // namespace qx::testing
