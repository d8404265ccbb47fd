// subagent-start: notes the running subagent for its folder and gives it
// context chosen by its kind: what the service has for this hook, search-first
// instructions, and for planning subagents the active plans and decisions.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::hooks {

extern const std::string_view kExploreProtocol;
extern const std::string_view kPlanModeProtocol;
extern const std::string_view kPlanCaptureHint;
extern const std::string_view kCustomAgentHint;

enum class SubagentKind : unsigned char { explore, plan, general, custom, other };
// ASCII case ignored; anything unknown is `other`.
SubagentKind subagent_kind(std::string_view agent_type);

// The service's hook context for the subagent (`data.context` of a 2xx JSON
// reply, possibly empty), or none.
std::optional<std::string> fetch_subagent_hook_context(const HookSessionConfig& config,
                                                       std::string_view agent_type);
// Hook context (when any) and the search guidance.
std::string build_general_subagent_context(const HookSessionConfig& config,
                                           std::string_view agent_type);
// The plans and decisions sections of a context listing reply; empty when
// it yields none.
std::string render_plan_project_context(const nlohmann::json& reply);
// The whole text for a subagent with a key.
std::string subagent_context_text(const HookSessionConfig& config, std::string_view agent_type);

Result<void, std::string> handle_subagent_start();

}  // namespace qx::server::hooks
