// Bounds that a caller puts around the cloud API calls made by its work: a
// deadline after which a transfer ends, and a stop token that aborts a
// transfer at once. The request core reads them from the task-local scope,
// so work spawned inside the scope carries them too. A bounded call is not
// retried past its bounds.
#pragma once

#include <optional>
#include <stop_token>
#include <utility>

#include "mcp-types/runtime/context.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::client {

struct CallBounds {
  types::Deadline deadline = types::Deadline::never();
  std::stop_token stop;
};

extern const types::Key<CallBounds> REQUEST_CALL_BOUNDS;

// The bounds in scope; none outside any bounded scope.
std::optional<CallBounds> current_call_bounds();

// Installs bounds for its lifetime, nested in any bounds already in scope:
// the earlier deadline holds, and a stop of either token stops the calls
// made inside (an outer stop is relayed while this scope lasts).
class CallBoundsScope {
 public:
  explicit CallBoundsScope(CallBounds bounds);
  CallBoundsScope(const CallBoundsScope&) = delete;
  CallBoundsScope& operator=(const CallBoundsScope&) = delete;

 private:
  struct Relay {
    std::stop_source* target;
    void operator()() const { target->request_stop(); }
  };
  std::stop_source merged_;
  std::optional<std::stop_callback<Relay>> from_outer_;
  std::optional<std::stop_callback<Relay>> from_given_;
  std::optional<types::WithContextValue<CallBounds>> guard_;
};

template <class F>
decltype(auto) with_call_bounds(CallBounds bounds, F&& work) {
  CallBoundsScope scope(std::move(bounds));
  return std::forward<F>(work)();
}

}  // namespace qx::client
