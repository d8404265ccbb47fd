// The `graph_impact` tool: what a planned change to one code element would
// affect (risk, counts, the first affected modules and functions), read
// through the warm cache when the call has a workspace. The `graph` tool's
// `impact` action runs the same handler.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/graph/checks.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::tools {

// Declaration order is the array form's ("struct GraphImpactInput with 6
// elements"). Texts are kept as sent.
struct GraphImpactInput {
  std::string target_id;
  std::optional<std::string> target_type;
  std::optional<std::string> element_name;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> change_type;
};
const types::json::Record& describe(const GraphImpactInput*);

extern const ToolDeclaration GRAPH_IMPACT_TOOL;

const ToolDefinition& graph_impact_tool_definition();
nlohmann::json graph_impact_tool_input_schema();

// Every member, absent ones null.
nlohmann::json graph_impact_input_to_value(const GraphImpactInput& input);

ToolOutcome run_graph_impact(const GraphImpactInput& input, const GraphToolHandles& handles);

// The action key of "impact": the target, and everything else the request
// says about the change (its type, the folded target type, the element), so
// that a cached rename never answers a delete.
std::string impact_cache_key(const types::Uuid& workspace,
                             const std::optional<types::Uuid>& project,
                             std::string_view target_id, std::string_view change_type,
                             const std::optional<std::string>& target_type,
                             std::string_view element_name);

struct GraphImpactTool {
  GraphToolHandles handles;
  ToolOutcome operator()(const GraphImpactInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_graph_impact_tool(GraphToolHandles handles);

}  // namespace qx::tools
