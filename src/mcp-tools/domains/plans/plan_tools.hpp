// The session area's single-purpose plan and delta tools: `get_plan`,
// `list_plans`, `update_plan`, `capture_plan` and `session_delta`. Each is
// one declaration (its input record from tool_inputs.hpp) and one handler;
// the `session` tool forwards to the same objects.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/capture/tool_inputs.hpp"
#include "mcp-tools/registration.hpp"

namespace qx::tools {

class ProductLayer;

// What a plan tool holds; `sessions` and `product` may be null (no session
// binding, no warm cache).
struct PlanToolHandles {
  client::McpClient client;
  SessionHandle sessions;
  std::shared_ptr<ProductLayer> product;
};

extern const ToolDeclaration GET_PLAN_TOOL;
extern const ToolDeclaration LIST_PLANS_TOOL;
extern const ToolDeclaration UPDATE_PLAN_TOOL;
extern const ToolDeclaration CAPTURE_PLAN_TOOL;
extern const ToolDeclaration SESSION_DELTA_TOOL;

// Nothing for a usable step or task title, else what is wrong with it.
std::optional<std::string> plan_item_title_problem(std::string_view title);

ToolOutcome run_get_plan(const GetPlanInput& input, const PlanToolHandles& handles);
ToolOutcome run_list_plans(const ListPlansInput& input, const PlanToolHandles& handles);
ToolOutcome run_update_plan(const UpdatePlanInput& input, const PlanToolHandles& handles);
ToolOutcome run_capture_plan(const CapturePlanInput& input, const PlanToolHandles& handles);
ToolOutcome run_session_delta(const SessionDeltaInput& input, const client::McpClient& client);

// The handler objects, so tests and the registration can tell them apart.
struct GetPlanTool {
  PlanToolHandles handles;
  ToolOutcome operator()(const GetPlanInput& input, ToolContext&) const {
    return run_get_plan(input, handles);
  }
};
struct ListPlansTool {
  PlanToolHandles handles;
  ToolOutcome operator()(const ListPlansInput& input, ToolContext&) const {
    return run_list_plans(input, handles);
  }
};
struct UpdatePlanTool {
  PlanToolHandles handles;
  ToolOutcome operator()(const UpdatePlanInput& input, ToolContext&) const {
    return run_update_plan(input, handles);
  }
};
struct CapturePlanTool {
  PlanToolHandles handles;
  ToolOutcome operator()(const CapturePlanInput& input, ToolContext&) const {
    return run_capture_plan(input, handles);
  }
};
struct SessionDeltaTool {
  client::McpClient client;
  ToolOutcome operator()(const SessionDeltaInput& input, ToolContext&) const {
    return run_session_delta(input, client);
  }
};

std::shared_ptr<BoundTool> make_get_plan_tool(PlanToolHandles handles);
std::shared_ptr<BoundTool> make_list_plans_tool(PlanToolHandles handles);
std::shared_ptr<BoundTool> make_update_plan_tool(PlanToolHandles handles);
std::shared_ptr<BoundTool> make_capture_plan_tool(PlanToolHandles handles);
std::shared_ptr<BoundTool> make_session_delta_tool(client::McpClient client);

}  // namespace qx::tools
