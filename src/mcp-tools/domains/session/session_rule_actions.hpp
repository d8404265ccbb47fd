// The `session` tool's suggested-rule actions: the pending suggestions, the
// user's decision on one, and the counts. A failed request is answered with
// a fixed stand-in reply, never an error.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "mcp-tools/domains/session/session_tool.hpp"

namespace qx::tools {

// Reply readers: the container is the reply's `data` object, else the reply.
std::string render_suggested_rules(const nlohmann::json& reply);
std::string render_rule_action_result(const nlohmann::json& reply, std::string_view action,
                                      const types::Uuid& rule_id);
std::string render_suggested_rule_stats(const nlohmann::json& reply);

ToolOutcome session_list_suggested_rules_action(const SessionToolHandles& handles,
                                                const SessionInput& input);
ToolOutcome session_suggested_rule_action(const SessionToolHandles& handles,
                                          const SessionInput& input);
ToolOutcome session_suggested_rules_stats_action(const SessionToolHandles& handles,
                                                 const SessionInput& input);

}  // namespace qx::tools
