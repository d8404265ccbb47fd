// The run of one skill: the local capabilities reported with it and the
// request that executes it on the service.
#pragma once

#include "mcp-tools/domains/skill/call.hpp"

namespace qx::tools {

ToolOutcome run_skill_action(const SkillCall& call, const SkillInput& input);

}  // namespace qx::tools
