// What the service answered the calls made for one request of the gateway,
// read when the request is done: a session the service accepted a call in
// gives room only after every session it never accepted one in, and one
// whose every call it refused as unauthenticated is not kept, so that keys
// it refuses take no room from callers it accepts. The client notes each
// answer it gets.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "mcp-types/runtime/context.hpp"

namespace qx::client {

struct ServiceAnswers {
  std::atomic<bool> accepted{false};
  std::atomic<bool> unauthenticated{false};

  void note(std::uint16_t status) {
    if (status >= 200 && status <= 299) accepted.store(true, std::memory_order_relaxed);
    if (status == 401) unauthenticated.store(true, std::memory_order_relaxed);
  }
};

// The slot the gateway fills for a request kept in a session. Compared by
// identity; never copy it.
extern const types::Key<std::shared_ptr<ServiceAnswers>> REQUEST_SERVICE_ANSWERS;

}  // namespace qx::client
