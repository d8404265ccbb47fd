#include "mcp-tools/domains/skill/run.hpp"

namespace qx::tools {

// Until runs are built, "run" is answered like an action this tool does not
// have, before anything is resolved or sent.
ToolOutcome run_skill_action(const SkillCall&, const SkillInput&) {
  return err(skill_invalid_action("run"));
}

}  // namespace qx::tools
