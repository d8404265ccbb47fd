/*
 * Declares the coordination tool once and derives its definition, its input schema and its bound
 * form from that declaration. When the bound tool is called, the input goes straight to
 * run_coordination_call together with the client handle stored in the tool object.
 */
#include "mcp-tools/domains/coordination/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/coordination/dispatch.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kCoordinationBundle[] = {"core"};

constexpr std::string_view kCoordinationDescription =
    "Ongoing shared awareness between live agents, plus durable coordination items when knowledge "
    "from one workspace/project is needed in another. Distinct from handoffs (ownership transfer) "
    "and capsules (portable bundles). Actions: check_in, inbox/list, get, share, ack, reply, "
    "dismiss, settings. context() and init() already heartbeat presence. When [COORDINATION] "
    "appears, read it before continuing and ack after use. A (blocking) notice is a direct "
    "conflict with another session: read it before continuing, then ack or reply (action=reply, "
    "notice_id, message) so the other session sees your answer on its next turn.";

}  // namespace

// The extern declaration in the header gives this constant external linkage; without it, constexpr
// at namespace scope would keep it private to one translation unit.
constexpr ToolDeclaration COORDINATION_TOOL{
    .name = "coordination",
    .title = "Cross-workspace Agent Coordination",
    .description = kCoordinationDescription,
    .category = ToolCategory::Memory,
    .annotations = DESTRUCTIVE,
    .facts = {.surfaces = {.toolset = types::Toolset::Standard,
                           .consolidated = true,
                           .bundles = kCoordinationBundle}},
    .input = &types::json::record_of<CoordinationInput>,
    .schema_description = "Coordinate live agents across workspaces/projects. Not a handoff.",
};

const ToolDefinition& coordination_tool_definition() {
  // Initialisation of a function-local static is thread-safe, so concurrent first callers get the
  // same finished object.
  static const ToolDefinition definition = definition_of(COORDINATION_TOOL);
  return definition;
}

nlohmann::json coordination_input_schema() {
  return input_schema_of(types::json::record_of<CoordinationInput>(),
                         COORDINATION_TOOL.schema_description);
}

// The context parameter is left unnamed because this tool does not use it.
ToolOutcome CoordinationTool::operator()(const CoordinationInput& input, ToolContext&) const {
  return run_coordination_call(client, input);
}

// The handle is taken by value and moved into the tool object, so the tool holds its own handle
// rather than a reference to the caller's.
std::shared_ptr<BoundTool> make_coordination_tool(client::McpClient client) {
  return bind_tool<CoordinationInput>(COORDINATION_TOOL, CoordinationTool{std::move(client)});
}

}  // namespace qx::tools
