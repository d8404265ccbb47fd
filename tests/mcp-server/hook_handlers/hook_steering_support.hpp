// Shared by the steering tests: pre-tool-use payloads in each editor's
// shape, a recording stand-in for the state the rules touch, and
// observations written one per line.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/hook_handlers/pre_tool_steering.hpp"

namespace qx::server::hooks::steering_test {

inline nlohmann::json claude_call(std::string_view tool, nlohmann::json input) {
  return {{"tool_name", tool}, {"tool_input", std::move(input)}, {"cwd", "/w/app"}};
}
inline nlohmann::json cline_call(std::string_view tool, nlohmann::json input) {
  return {{"hookName", "PreToolUse"},
          {"toolName", tool},
          {"parameters", std::move(input)},
          {"cwd", "/w/app"}};
}
inline nlohmann::json windsurf_command(std::string_view command) {
  return {{"agent_action_name", "pre_run_command"},
          {"tool_info", {{"command_line", command}, {"cwd", "/w/app"}}}};
}
inline nlohmann::json windsurf_write(std::string_view path) {
  return {{"agent_action_name", "pre_write_code"},
          {"tool_info", {{"file_path", path}, {"cwd", "/w/app"}}}};
}

// Answers as configured and notes every question and change.
struct FakeSteeringEnvironment {
  std::optional<std::string> agent;
  SteeringEnvironment::Grounding grounding;
  std::vector<std::string> calls;

  SteeringEnvironment env() {
    SteeringEnvironment e;
    e.subagent_type = [this](std::string_view folder) {
      calls.push_back("subagent " + std::string(folder));
      return agent;
    };
    e.prune_stale_subagents = [this] { calls.push_back("prune"); };
    e.clear_index_wait = [this](std::string_view folder) {
      calls.push_back("clear " + std::string(folder));
    };
    e.grounding = [this](std::string_view folder) {
      calls.push_back("grounding " + std::string(folder));
      return grounding;
    };
    e.count_grounding_nudge = [this](std::string_view folder) {
      calls.push_back("count " + std::string(folder));
    };
    return e;
  }
};

// "practice severity CRK details": check type, result and rule class by
// their numbers (deterministic 0, heuristic 1; pass 0, fail 1; hard 0,
// procedural 1, soft 2), details as compact JSON or "-".
inline std::vector<std::string> describe_observations(
    const std::vector<ComplianceObservation>& list) {
  std::vector<std::string> out;
  for (const auto& o : list) {
    out.push_back(std::string(o.rule_key) + " " + std::to_string(o.severity) + " " +
                  std::to_string(static_cast<int>(o.check_type)) +
                  std::to_string(static_cast<int>(o.result)) +
                  std::to_string(static_cast<int>(o.rule_class)) + " " +
                  (o.metadata ? o.metadata->get().dump() : "-"));
  }
  return out;
}

}  // namespace qx::server::hooks::steering_test
