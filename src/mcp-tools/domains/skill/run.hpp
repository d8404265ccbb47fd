// The run of one skill: the local capabilities reported with it and the
// request that executes it on the service.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-tools/domains/skill/call.hpp"

namespace qx::tools {

// MCP_SKILL_RUN_TIMEOUT_SECS as text: trimmed, an optional "+", digits
// within 64 bits, held to 10..600 seconds; unset or anything else, 120.
std::chrono::seconds skill_run_timeout(const std::optional<std::string>& setting);
// The same for the process's settings snapshot.
std::chrono::seconds skill_run_timeout();

// The execution report as the agent reads it: the status line, the
// negotiation's lines and one line per step.
std::string render_skill_run_reply(const nlohmann::json& reply);

ToolOutcome run_skill_action(const SkillCall& call, const SkillInput& input);

}  // namespace qx::tools
