// The schedule actions of the `capsule` tool: schedule (a cron expression
// on which the service regenerates a capsule), schedule_list and
// schedule_delete. Their entry points are declared with the other actions
// in call.hpp.
#pragma once

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/capsule/input.hpp"

namespace qx::tools {

// {"cron", "refresh_shares" (false when absent), "name" only when given}:
// the cron and the name as the caller wrote them.
client::OutgoingBody capsule_schedule_body(const CapsuleInput& input);

}  // namespace qx::tools
