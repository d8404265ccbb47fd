// Lines that tell the agent which parts of a service reply came from a
// degraded source, from the reply's "degraded" list.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace qx::tools {

// One "[PARTIAL] {source}: {detail}\n" line per element of "degraded"; the
// empty text when there is no such non-empty list.
std::string render_degraded_notes(const nlohmann::json& reply);

}  // namespace qx::tools
