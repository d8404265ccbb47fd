// One call of the `graph` tool after decoding: the route by the
// lower-cased action, the checks that need no service, the hand-off of
// `related`, `dependencies` and `impact` to their own tools, and for every
// other action the scope, the action and the scope note in front.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/domains/graph/call.hpp"

namespace qx::tools {

enum class GraphRoad : std::uint8_t { related, dependencies, impact, local };

struct GraphRoute {
  std::string_view spelling;  // as accepted, lower case
  std::string_view action;    // the name the schema lists
  GraphRoad road = GraphRoad::local;
  ToolOutcome (*run)(const GraphCall& call) = nullptr;  // local roads only
};

// The route of an action word already lower-cased (aliases included);
// none for a word the tool does not accept.
const GraphRoute* graph_route_of(std::string_view action_key);

// "Unknown action: {}. Available actions: …" with the action as sent.
std::string unknown_graph_action_message(std::string_view action);

// Every step in order; a delegate's outcome comes back unchanged.
ToolOutcome run_graph(const GraphToolHandles& handles, const GraphInput& input,
                      ToolContext& context);

// The delegates' own calls with the arguments built from `input`.
ToolOutcome run_graph_handoff(const GraphToolHandles& handles, GraphRoad road,
                              const GraphInput& input, ToolContext& context);

}  // namespace qx::tools
