// The `chart` tool: its declaration (definition, facts, the schema generated
// from VexalChartInput) and the object the registry holds under `chart` and
// `vexal_chart`, which keeps both layers and the session manager.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/chart/call.hpp"
#include "mcp-tools/domains/chart/input.hpp"

namespace qx::tools {

extern const ToolDeclaration CHART_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& chart_definition();

// A fresh value on each call.
nlohmann::json chart_input_schema();

struct ChartTool {
  ChartToolHandles handles;
  ToolOutcome operator()(const VexalChartInput& input, ToolContext& context) const;
};

// Null layers are replaced by disabled ones.
std::shared_ptr<BoundTool> make_chart_tool(ChartToolHandles handles);

}  // namespace qx::tools
