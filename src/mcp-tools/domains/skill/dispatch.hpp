// The `skill` tool's dispatcher: the action lower-cased and routed, every
// failure the call's ClientError.
#pragma once

#include "mcp-tools/domains/skill/call.hpp"

namespace qx::tools {

ToolOutcome dispatch_skill_action(const SkillCall& call, const SkillInput& input);

}  // namespace qx::tools
