// One visitor of a std::variant out of several lambdas.
#pragma once

namespace qx::types {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace qx::types
