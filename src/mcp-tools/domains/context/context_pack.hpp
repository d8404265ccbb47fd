// The frame of a full-route context pack: the layout, the opening lines
// (warm cache, checkout scope, restore), the sections in between, the
// closing steps (pressure, the two late side tasks, the first-turn
// enforcement block, the local store, the coordination notices), the
// grounding-state write and the structured object.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/records/context_response.hpp"
#include "mcp-tools/domains/context/context_subtasks.hpp"
#include "mcp-tools/domains/context/context_turn.hpp"
#include "mcp-tools/domains/grounding/context_grounding.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {

// What the turn hands the frame after its waits.
struct PackInputs {
  client::ContextResponse response;
  bool served_from_cache = false;
  std::optional<std::uint64_t> cache_age_ms;
  bool checkout_confirmed = true;
  std::optional<types::JsonValue> restore;
  GroundingSelection grounding;
  std::optional<types::JsonValue> coordination_reply;
  std::string coordination_notices;
  std::string first_base_identity;  // before the reply's grounding handle
  std::chrono::milliseconds subtask_wait{0};
};

inline constexpr std::string_view GROUNDING_UNAVAILABLE_NOTICE =
    "\n[GROUNDING_UNAVAILABLE] Prior-work retrieval did not complete. This is not evidence that "
    "no prior work exists. Preserve scope and read-before-edit requirements; use the authorized "
    "local-discovery fallback when applicable.\n";
inline constexpr std::string_view PACK_CHECKOUT_SCOPE_WARNING =
    "[CHECKOUT_SCOPE] Context used canonical project knowledge, but the hosted service did not "
    "confirm the active checkout overlay. Do not infer that uncommitted worktree changes were "
    "included. Before diagnosing current production from local source, fetch upstream and either "
    "prove every inspected path matches the deployed/upstream ref or use that exact ref in a "
    "clean checkout; never declare stale drift irrelevant without that proof.\n";


// The compact or full pressure line of a high pressure level.
std::string context_pressure_line(const client::ContextPressure& pressure, bool compact);

// Renders the pack and its structured object; the side tasks still held
// are joined or released here.
ContextReply render_context_pack(const ContextHandles& handles, const ContextTurnState& turn,
                                 PackInputs pack, ContextSubtasks& tasks);

}  // namespace qx::tools
