// The project a skill call names through `target_project`: a child (or
// other related) project of the multi-project folder the session is bound
// to, matched by its name with everything but ASCII letters and digits
// dropped.
#pragma once

#include <string>
#include <string_view>

#include "mcp-tools/domains/skill/call.hpp"

namespace qx::tools {

// Only the ASCII letters and digits of the text, lower-cased, in order.
std::string normalize_alnum_lower(std::string_view text);

}  // namespace qx::tools
