// The gates of a pre-tool-use run that look at where the session stands
// rather than at what the call does: team memory actions in a personal
// account, the `init` and `context` calls a folder still owes, whether
// `context` carries the session id, and whether a call's explicit scope
// agrees with the checkout's. Each gate may end the run with a verdict and
// adds its observations to the run's list; the handler sends them.
#pragma once

#include <optional>
#include <vector>

#include "mcp-server/hook_handlers/compliance.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/prompt_state.hpp"
#include "mcp-server/hook_handlers/tool_call.hpp"

namespace qx::server::hooks {

using PreToolObservations = std::vector<ComplianceObservation>;

// An own `memory` call whose action begins with "team_".
bool is_team_memory_action(const PreToolUseCall& call);
// Refuses team actions under QUORVELANTRIX_ACCOUNT_MODE=personal, or when
// the account behind the configured key has no team. Asks the service only
// for team actions with a key; any failure there lets the call run.
std::optional<HookVerdict> team_memory_gate(const PreToolUseCall& call);

// `state` is the prompt state as loaded after pruning; the gates change
// the file through the prompt-state operations, never by saving `state`.
std::optional<HookVerdict> init_gate(const PreToolUseCall& call, PromptStateFile& state,
                                     PreToolObservations& observations);
std::optional<HookVerdict> context_gate(const PreToolUseCall& call, PromptStateFile& state,
                                        PreToolObservations& observations);

// Own `context`: records whether it names a session.
void observe_session_continuity(const PreToolUseCall& call, PreToolObservations& observations);
// Own scoped tools naming a workspace and project other than the
// checkout's get a warning.
std::optional<HookVerdict> scope_alignment(const PreToolUseCall& call,
                                           PreToolObservations& observations);

}  // namespace qx::server::hooks
