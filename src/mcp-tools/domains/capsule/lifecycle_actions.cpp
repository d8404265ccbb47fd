// The lifecycle actions until the capsule records and reply texts land.
#include "mcp-tools/domains/capsule/call.hpp"
#include "mcp-tools/domains/unbuilt.hpp"

namespace qx::tools {

ToolOutcome run_capsule_open(const CapsuleCall&) { return tool_not_built("capsule action=open"); }
ToolOutcome run_capsule_get(const CapsuleCall&) { return tool_not_built("capsule action=get"); }
ToolOutcome run_capsule_delete(const CapsuleCall&) { return tool_not_built("capsule action=delete"); }
ToolOutcome run_capsule_list(const CapsuleCall&) { return tool_not_built("capsule action=list"); }
ToolOutcome run_capsule_create(const CapsuleCall&) { return tool_not_built("capsule action=create"); }

}  // namespace qx::tools
