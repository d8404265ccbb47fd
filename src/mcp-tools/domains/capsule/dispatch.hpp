// One call of the `capsule` tool after decoding: the action word
// lower-cased, matched against the 21 actions, then the action's own steps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/domains/capsule/call.hpp"

namespace qx::tools {

using CapsuleAction = ToolOutcome (*)(const CapsuleCall& call);

// The action serving a word already lower-cased (exact bytes); none for any
// other word.
std::optional<CapsuleAction> capsule_action_of(std::string_view action_key);

// "Unknown action: {}. Available actions: open, get, …, explain".
std::string unknown_capsule_action_message(std::string_view action_key);

// Lower-cases the action, routes it and returns the action's outcome
// unchanged; an unknown action ends the call before any request.
ToolOutcome run_capsule_call(const CapsuleToolHandles& handles, const CapsuleInput& input,
                             ToolContext& context);

}  // namespace qx::tools
