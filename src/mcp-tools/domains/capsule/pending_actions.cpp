// The share, content, review and schedule actions until their own files
// land: each answers that it is not built yet, so the tool links and routes.
#include "mcp-tools/domains/capsule/call.hpp"
#include "mcp-tools/domains/unbuilt.hpp"

namespace qx::tools {

#define QX_CAPSULE_PENDING_ACTION(action)                               \
  ToolOutcome run_capsule_##action(const CapsuleCall& /*call*/) {      \
    return tool_not_built("capsule action=" #action);                  \
  }

QX_CAPSULE_PENDING_ACTION(list_shares)
QX_CAPSULE_PENDING_ACTION(revoke_share)
QX_CAPSULE_PENDING_ACTION(ack)
QX_CAPSULE_PENDING_ACTION(bootstrap_prompt)
QX_CAPSULE_PENDING_ACTION(audit)

#undef QX_CAPSULE_PENDING_ACTION

}  // namespace qx::tools
