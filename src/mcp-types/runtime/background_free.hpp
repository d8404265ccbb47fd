// Freeing a large structure (tens of thousands of map nodes) takes tens of
// milliseconds that an answer need not wait for, so such values are
// destroyed on a thread of their own. A process that ends meanwhile loses
// nothing: the kernel takes the memory back. The values must own all they
// hold (no pointers into the caller's state, no files to remove).
#pragma once

#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "mcp-types/sanitizers.hpp"

namespace qx::types {

template <class... T>
void free_in_background(T&&... values) {
  static_assert((!std::is_lvalue_reference_v<T> && ...), "values are given up, not lent");
#if defined(QX_ADDRESS_SANITIZER)
  // The leak check at exit then sees the same heap whatever that thread's
  // pace.
  (void)std::tuple<std::decay_t<T>...>(std::move(values)...);
#else
  try {
    std::thread([held = std::tuple<std::decay_t<T>...>(std::move(values)...)] {}).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the values were freed here, as the closure went.
  }
#endif
}

}  // namespace qx::types
