// A clock for the client's response cache that tests move by hand.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>
#include <utility>
#include <functional>
#include <memory>

#include "mcp-client/client_fixture.hpp"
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

// Calls whose answers the client's cache keeps, on a clock the test moves.
class CachedCallsTest : public ClientFixture {
 protected:
  client::McpClient cached_client() {
    client::McpClientOptions options;
    options.cache_clock = clock.fn();
    return make_client(config(), std::move(options));
  }
  std::size_t gets_of(std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.method == "GET" && r.path == path;
    return n;
  }
  CacheClock clock;
};

}  // namespace qx::testing
