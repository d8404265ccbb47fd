// The message of a failed checkout operation, for assertions that name it.
#pragma once

#include <string>

#include "mcp-session/checkout_identity.hpp"

namespace qx::testing {

template <class T>
std::string failure_text(const session::CheckoutResult<T>& r) {
  return r ? "<no error>" : session::to_string(r.error());
}

}  // namespace qx::testing
