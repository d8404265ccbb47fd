// One call of the `project` tool after decoding: the session copy, the
// effective configuration, the request context and the scope values
// gathered once, then the route by action word.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/domains/project/call.hpp"

namespace qx::tools {

using ProjectAction = ToolOutcome (*)(const ProjectCall& call);

// The action serving a word already lower-cased; none for a word the tool
// does not accept (`merge` and `combine` share one).
std::optional<ProjectAction> project_action_of(std::string_view action_key);

// "Unknown action: {}. Available actions: …" with the action as sent.
std::string unknown_project_action_message(std::string_view action);

// Every step in order, then the action; its outcome unchanged.
ToolOutcome run_project_call(const ProjectToolHandles& handles, const ProjectInput& input,
                             ToolContext& context);

}  // namespace qx::tools
