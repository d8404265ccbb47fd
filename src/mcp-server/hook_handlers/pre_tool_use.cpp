#include "mcp-server/hook_handlers/pre_tool_use.hpp"

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/compliance.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/hook_handlers/hook_identity.hpp"
#include "mcp-server/hook_handlers/index_staleness.hpp"
#include "mcp-server/hook_handlers/own_tool_hints.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-server/hook_handlers/pre_tool_index.hpp"
#include "mcp-server/hook_handlers/pre_tool_steering.hpp"
#include "mcp-server/hook_handlers/prompt_state.hpp"
#include "mcp-server/hook_handlers/search_redirect.hpp"

namespace qx::server::hooks {

namespace {

// Marks older than this belong to an earlier session.
constexpr std::int64_t kPromptStateMaxAgeMinutes = 180;

void take_observations(PreToolObservations& into, std::vector<ComplianceObservation>&& from) {
  for (ComplianceObservation& observation : from) into.push_back(std::move(observation));
}

}  // namespace

HookVerdict decide_pre_tool_use(const PreToolUseCall& call, PreToolObservations& observations) {
  if (auto denied = team_memory_gate(call)) return std::move(*denied);

  PromptStateFile state = prune_and_load_prompt_state(kPromptStateMaxAgeMinutes);
  if (auto verdict = init_gate(call, state, observations)) return std::move(*verdict);
  if (auto verdict = context_gate(call, state, observations)) return std::move(*verdict);

  observe_session_continuity(call, observations);
  if (auto verdict = scope_alignment(call, observations)) return std::move(*verdict);

  const SteeringEnvironment& env = live_steering_environment();
  if (auto steered = steer_persistence(call, env)) {
    take_observations(observations, std::move(steered->observations));
    return std::move(steered->verdict);
  }

  if (call.own) {
    auto reminder = own_tool_reminder(call.dialect, call.normalised_name,
                                      tool_input_action(*call.tool_input), *call.tool_input);
    return reminder ? HookVerdict::context(std::move(*reminder)) : HookVerdict::allow();
  }

  if (const auto stale = indexed_folder_is_stale(call.folder)) {
    SteeringOutcome outcome = search_first_redirection(call, *stale, env);
    take_observations(observations, std::move(outcome.observations));
    return std::move(outcome.verdict);
  }
  return index_warming_wait(call);
}

void record_pre_tool_observations(const PreToolUseCall& call, PreToolObservations observations) {
  for (ComplianceObservation& observation : observations) {
    if (!observation.model_id) observation.model_id = call.model;
    if (!observation.session_id) observation.session_id = call.session_id;
    record_compliance_evidence(call.config, *call.payload, std::move(observation));
  }
}

Result<void, std::string> emit_verdict_and_touch_prompt_state(const PreToolUseCall& call,
                                                              HookVerdict verdict) {
  if (verdict.kind != HookVerdict::Kind::Deny && call.mutating) {
    update_prompt_state_entry(call.folder);
  }
  return emit_pre_tool_use_verdict(call.dialect, std::move(verdict));
}

Result<void, std::string> handle_pre_tool_use() {
  PreToolUseCall call = normalise_pre_tool_use_call(read_hook_payload().take());
  drain_before_own_search(call);
  call.config = resolve_hook_context_config(call.folder);
  call.session_id = trimmed_payload_session_id(*call.payload);

  PreToolObservations observations;
  HookVerdict verdict = decide_pre_tool_use(call, observations);
  if (!observations.empty()) {
    // Only observations carry the model, and finding it may read the
    // transcript: calls that record nothing skip it.
    call.model = detect_model_from_transcript(std::nullopt, *call.payload, call.session_id);
    record_pre_tool_observations(call, std::move(observations));
  }
  return emit_verdict_and_touch_prompt_state(call, std::move(verdict));
}

}  // namespace qx::server::hooks
