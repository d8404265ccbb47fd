#include "mcp-types/runtime/context.hpp"

namespace qx::types {

namespace {
thread_local Context* tls_current = nullptr;
}

const Context& Context::current() {
  static const Context kEmpty;
  return tls_current != nullptr ? *tls_current : kEmpty;
}

Context Context::swap_current(Context replacement) {
  if (tls_current == nullptr) {
    // One slot per thread, kept for the thread's life.
    thread_local Context slot;
    tls_current = &slot;
  }
  Context previous = std::move(*tls_current);
  *tls_current = std::move(replacement);
  return previous;
}

}  // namespace qx::types
