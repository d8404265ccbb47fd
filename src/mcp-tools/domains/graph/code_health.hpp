// The Code Health analyses of the `graph` tool: dependency cycles, unused
// code, complexity, trends, history, freshness and the saved snapshot.
// Their entry points are declared in call.hpp.
#pragma once

#include <string>

#include "mcp-tools/domains/graph/input.hpp"

namespace qx::tools {

// The warm-key part of the cycle and unused-code reads: "_workspace" and
// the query the page sends, so that each page and filter keeps its own
// entry ("_workspace?limit=10&offset=20").
std::string code_health_cache_key_part(const GraphInput& input, bool with_element_type);

}  // namespace qx::tools
