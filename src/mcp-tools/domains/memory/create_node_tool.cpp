#include "mcp-tools/domains/memory/create_node_tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/memory/nodes.hpp"

namespace qx::tools {

namespace {
constexpr std::string_view kCreateNodeBundle[] = {"memory"};
}  // namespace

const types::json::Record& describe(const CreateMemoryNodeInput*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&CreateMemoryNodeInput::node_type>("node_type")
          .facts({.description = "Type of node to create", .words = NODE_TYPE_WORDS}),
      j::field<&CreateMemoryNodeInput::title>("title")
          .facts({.description = "Short descriptive title"}),
      j::field<&CreateMemoryNodeInput::content>("content")
          .facts({.description = "Full content/details"}),
      j::field<&CreateMemoryNodeInput::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = "uuid"}),
      j::field<&CreateMemoryNodeInput::project_id>("project_id")
          .facts({.description = "Project ID", .format = "uuid"}),
      j::field<&CreateMemoryNodeInput::metadata>("metadata").facts({.unpublished = true}),
  };
  static constexpr j::Record record{"CreateMemoryNodeInput", fields};
  return record;
}

const ToolDeclaration MEMORY_CREATE_NODE_TOOL{
    .name = "memory_create_node",
    .title = "Create Memory Node",
    .description =
        "Create a new memory node (fact, decision, preference, constraint, habit, or lesson).",
    .category = ToolCategory::Memory,
    .annotations = WRITES,
    .facts = {.surfaces = {.toolset = types::Toolset::Full, .bundles = kCreateNodeBundle}},
    .input = &types::json::record_of<CreateMemoryNodeInput>,
    .schema_description = "Create a memory node",
};

Result<types::ToolResult, types::ClientError> run_memory_create_node(
    const CreateMemoryNodeInput&, const CreateNodeToolHandles&, ToolContext&) {
  return qx::err(types::ClientError::Tool{"memory_create_node is not built yet"});
}

ToolHandle make_memory_create_node_tool(CreateNodeToolHandles handles) {
  return bind_tool<CreateMemoryNodeInput>(
      MEMORY_CREATE_NODE_TOOL,
      [handles = std::move(handles)](const CreateMemoryNodeInput& input,
                                     ToolContext& context) -> ToolOutcome {
        return run_memory_create_node(input, handles, context);
      });
}

}  // namespace qx::tools
