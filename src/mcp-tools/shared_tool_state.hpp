// The one record a server hands to its session-family and search tools: the
// handles they share and seven small slots whose meaning those tools own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "mcp-client/client.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

class AccelerationLayer;
class ProductLayer;

// A count, a flag and an optional instant, read and changed as one value by
// any number of request threads.
class ToolStateSlot {
 public:
  struct Value {
    std::uint64_t count = 0;
    bool flag = false;
    std::optional<std::chrono::steady_clock::time_point> at;
  };

  Value load() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void store(Value value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  // Runs `change` on the value under the slot's lock (read-modify-write)
  // and returns what it returns. `change` must not touch another slot.
  template <class F>
  auto update(F&& change) {
    std::lock_guard lock(mu_);
    return std::forward<F>(change)(value_);
  }

 private:
  mutable std::mutex mu_;
  Value value_;
};

inline constexpr std::size_t SHARED_TOOL_STATE_SLOTS = 7;

struct SharedToolState {
  SharedToolState(client::McpClient client_copy, std::shared_ptr<session::SessionManager> manager,
                  std::shared_ptr<AccelerationLayer> acceleration,
                  std::shared_ptr<ProductLayer> product)
      : client(std::move(client_copy)),
        sessions(std::move(manager)),
        acceleration_layer(std::move(acceleration)),
        product_layer(std::move(product)) {}

  client::McpClient client;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<AccelerationLayer> acceleration_layer;
  std::shared_ptr<ProductLayer> product_layer;
  std::array<ToolStateSlot, SHARED_TOOL_STATE_SLOTS> slots;
};

}  // namespace qx::tools
