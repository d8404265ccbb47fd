// The `session` tool's Daily Recap actions: the workspace's recap history
// and a request to generate one now.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-tools/domains/session/session_tool.hpp"

namespace qx::tools {

// `limit` kept within 1..100; 30 without one.
std::int64_t recap_page_size(std::optional<std::int64_t> limit);

// One line per recap in the service's order under a count header, or the
// no-recaps text. Never fails.
std::string render_recap_history(const nlohmann::json& reply);

ToolOutcome session_list_recaps_action(const SessionToolHandles& handles,
                                       const SessionInput& input);
ToolOutcome session_trigger_recap_action(const SessionToolHandles& handles,
                                         const SessionInput& input);

}  // namespace qx::tools
