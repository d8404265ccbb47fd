// The description of this machine that every skill run sends under
// "harness_capabilities": the interpreters and developer tools found with
// their versions, whether links can be opened and a display is there, and
// the fixed permissions of this side.
#pragma once

#include <nlohmann/json.hpp>

namespace qx::tools {

// Looks up and probes anew on every call; the found candidates are probed
// in parallel, so the call takes about as long as the slowest probe (at
// most the probe time limit). Never fails.
nlohmann::json detect_harness_capabilities();

}  // namespace qx::tools
