// The checkout facts of one search and the outcome of its preflight repair.
#pragma once

namespace qx::tools {

struct LocalChange {};
struct SearchCheckoutFacts {};
struct PreflightOutcome {};

}  // namespace qx::tools
