// Pre-tool-use steering of plans, memories, documents and hand-off notes
// into the service: plans saved as generic events or without useful steps
// are refused, plan mode and plan-like to-do lists get reminders, slow own
// writes ask for user-visible progress, and local plan, document and
// hand-off files are redirected. The rules only decide; the handler sends
// their observations and prints the verdict.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/hook_handlers/compliance.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/tool_call.hpp"
#include "mcp-session/grounding_state.hpp"

namespace qx::server::hooks {

// A rule's verdict and the observations the handler records for it (model
// and session left for the handler to fill in).
struct SteeringOutcome {
  HookVerdict verdict;
  std::vector<ComplianceObservation> observations;
};

// What the rules read and change outside the call itself; the live one goes
// to the state files, tests give their own.
struct SteeringEnvironment {
  // The agent type of the sub-agent registered for the folder.
  std::function<std::optional<std::string>(std::string_view folder)> subagent_type;
  std::function<void()> prune_stale_subagents;
  std::function<void(std::string_view folder)> clear_index_wait;
  struct Grounding {
    bool found = false;  // the folder has a grounding entry
    std::optional<session::GroundingSummary> pending;
  };
  std::function<Grounding(std::string_view folder)> grounding;
  // One more reminder counted against the folder's entry.
  std::function<void(std::string_view folder)> count_grounding_nudge;
};
const SteeringEnvironment& live_steering_environment();

// Rules 11 to 15 of the pre-tool-use chain, in order; none when none of
// them answers (own calls then get their reminder, others search-first).
std::optional<SteeringOutcome> steer_persistence(const PreToolUseCall& call,
                                                 const SteeringEnvironment& env);

// The verdict for a write of a hand-off note such as HANDOFF.md, from what
// the user last asked for in the transcript; none for any other file.
std::optional<HookVerdict> handoff_file_write_verdict(EditorHookDialect dialect,
                                                      const nlohmann::json& payload,
                                                      std::string_view file_path);

}  // namespace qx::server::hooks
