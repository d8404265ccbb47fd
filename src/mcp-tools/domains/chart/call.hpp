// One call of the `chart` tool: the handles its object keeps, and what the
// two render paths share (the workspace and project rules, the refusal
// kind and the reply given when no provider serves).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mcp-tools/domains/chart/input.hpp"
#include "mcp-tools/tool.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

class AccelerationLayer;
class AnalyticsProvider;
class ChartEmbedProvider;
class ProductLayer;

// The layers are never null (the tool's maker puts disabled ones in place);
// the session manager may be, and then no session workspace is known.
struct ChartToolHandles {
  std::shared_ptr<ProductLayer> product;
  std::shared_ptr<AccelerationLayer> acceleration;
  std::shared_ptr<session::SessionManager> sessions;
};

types::ClientError chart_validation(std::string message);

// The input's workspace when it is a UUID in one of its text forms, else
// the caller's session workspace; a text that is no UUID is passed over.
std::optional<types::Uuid> resolve_chart_workspace(const ChartToolHandles& handles,
                                                   const std::optional<std::string>& workspace_id);
// The workspace both render paths require, or their refusal.
Result<types::Uuid, types::ClientError> chart_render_workspace(
    const ChartToolHandles& handles, const std::optional<std::string>& workspace_id);
// Blank or absent is none; any other text must be a UUID.
Result<std::optional<types::Uuid>, types::ClientError> chart_project_of(
    const std::optional<std::string>& project_id);

// The answer of both actions when neither layer hands out a provider.
types::ToolResult charts_unavailable_reply(const ProductLayer& product,
                                           const AccelerationLayer& acceleration);


ToolOutcome run_analytics_list(AnalyticsProvider& provider);
ToolOutcome run_analytics_render(AnalyticsProvider& provider, const ChartToolHandles& handles,
                                 const VexalChartInput& input);
ToolOutcome run_embed_list(const ChartEmbedProvider& provider);
ToolOutcome run_embed_render(ChartEmbedProvider& provider, const ChartToolHandles& handles,
                             const VexalChartInput& input);

}  // namespace qx::tools
