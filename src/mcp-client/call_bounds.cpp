/*
 * Keeps call bounds in the task context and narrows them as scopes nest.
 */
#include "mcp-client/call_bounds.hpp"

namespace qx::client {

const types::Key<CallBounds> REQUEST_CALL_BOUNDS{};

std::optional<CallBounds> current_call_bounds() {
  if (const auto* bounds = types::Context::current().get(REQUEST_CALL_BOUNDS)) return *bounds;
  return std::nullopt;
}

CallBoundsScope::CallBoundsScope(CallBounds bounds) {
  CallBounds merged{bounds.deadline, {}};
  const auto outer = current_call_bounds();
  if (outer) merged.deadline = merged.deadline.min(outer->deadline);
  const bool outer_stops = outer && outer->stop.stop_possible();
  // Only two live tokens need a merged source; otherwise the one that can stop is passed on
  // directly.
  if (outer_stops && bounds.stop.stop_possible()) {
    // A callback on an already stopped token runs at once, so merged_ starts out stopped.
    from_outer_.emplace(outer->stop, Relay{&merged_});
    from_given_.emplace(bounds.stop, Relay{&merged_});
    merged.stop = merged_.get_token();
  } else if (outer_stops) {
    merged.stop = outer->stop;
  } else {
    merged.stop = std::move(bounds.stop);
  }
  guard_.emplace(REQUEST_CALL_BOUNDS, std::move(merged));
}

}  // namespace qx::client
