// The `entity` tool's routing: kind and action lower-cased and checked
// (the kind first), the scope filled from the session, the record
// identified, then the action.
#pragma once

#include "mcp-tools/domains/entity/input.hpp"
#include "mcp-tools/domains/entity/tool.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools {

ToolOutcome run_entity_call(const EntityToolHandles& handles, const EntityInput& input);

}  // namespace qx::tools
