// How a turn gets its context cheaply when it can: the fast route (the
// service's hook answer for a read-only lookup or an explicit "fast" mode,
// falling back to the full route when the request fails) and the warm
// local repeat of a near-identical message (the cached pack again, or a
// short "[CTX-DELTA]" note).
#pragma once

#include <optional>
#include <string_view>

#include "mcp-tools/domains/context/context_turn.hpp"

namespace qx::tools {

enum class FastRouteReason : std::uint8_t { ExplicitFastMode, ImplicitReadOnlyLookup };
std::string_view fast_route_reason_label(FastRouteReason reason);

// A short message that only asks to get, list, show, check, display or
// count things of the workspace (or for the server's version), with no
// work word in it.
bool is_implicit_read_only_lookup(std::string_view user_message);

// The fast route's reason, or none for the full route.
std::optional<FastRouteReason> choose_fast_route(const ContextTurnState& turn);

// Counts `mcp_context_route_total` for the fast route.
void count_context_route(FastRouteReason reason, std::string_view outcome);

// The fast route. A reply ends the turn; none: the hook request failed and
// the full route follows (the call was counted already).
std::optional<ContextReply> run_fast_route(const ContextHandles& handles, ContextTurnState& turn,
                                           FastRouteReason reason);

// The warm local repeat; none when it does not apply or misses.
std::optional<ContextReply> try_warm_local_repeat(const ContextHandles& handles,
                                                  ContextTurnState& turn);

}  // namespace qx::tools
