// The `instruct` dispatcher: the identifier and session checks (nothing is
// sent after a refusal), the scope, the action match, one POST /flash/*
// request and the one-line reply with the service's reply as structured
// content. `get` and `stats` answer an empty or refused cache with the
// fixed replies of results.hpp instead of an error.
#pragma once

#include "mcp-tools/domains/instruct/call.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools {

ToolOutcome dispatch_instruct_action(const InstructToolHandles& handles, const FlashInput& input);

}  // namespace qx::tools
