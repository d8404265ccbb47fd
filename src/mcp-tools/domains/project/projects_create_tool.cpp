/*
 * Creates one project from a name, an optional description and an optional workspace, and answers
 * with a short text plus the project as JSON. The bound tool only forwards to run_projects_create,
 * so direct callers get the same checks and the same reply.
 */
#include "mcp-tools/domains/project/projects_create_tool.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-client/calls/account.hpp"
#include "mcp-client/calls/projects.hpp"
#include "mcp-client/records/project_workspace.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/project/call.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kProjectsCreateBundles[] = {"project"};

// Holds its own client, so the bound tool does not depend on the lifetime of the caller's object.
struct ProjectsCreateTool {
  client::McpClient client;
  ToolOutcome operator()(const ProjectsCreateInput& input, ToolContext&) const {
    return run_projects_create(client, input);
  }
};

}  // namespace

const types::json::Record& describe(const ProjectsCreateInput*) {
  using C = ProjectsCreateInput;
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&C::name>("name").facts({.description = "Project name"}),
      j::field<&C::description>("description").facts({.description = "Project description"}),
      j::field<&C::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID (uses default if omitted)", .format = "uuid"}),
  };
  static constexpr j::Record record{"ProjectsCreateInput", fields};
  return record;
}

constexpr ToolDeclaration PROJECTS_CREATE_TOOL{
    .name = "projects_create",
    .title = "Create Project",
    .description = "Create a new project in a workspace.",
    .category = ToolCategory::Project,
    .annotations = WRITES,
    .facts = {.surfaces = {.toolset = types::Toolset::Light, .bundles = kProjectsCreateBundles}},
    .input = &types::json::record_of<ProjectsCreateInput>,
    .schema_description = "Create a project",
};

const ToolDefinition& projects_create_tool_definition() {
  static const ToolDefinition definition = definition_of(PROJECTS_CREATE_TOOL);
  return definition;
}

ToolOutcome run_projects_create(const client::McpClient& client, const ProjectsCreateInput& input) {
  // Trimming serves only this test: "   " is refused, while " App " passes and is sent with its
  // spaces.
  if (types::trim_white_space(input.name).empty()) {
    return err(types::ClientError(types::ClientError::Validation{"name is required"}));
  }
  client::ProjectCreation creation;
  creation.name = input.name;
  creation.description = input.description;
  // Text that is not a UUID ends up like an omitted workspace and raises no error.
  creation.workspace_id = types::Uuid::parse_optional(input.workspace_id);
  auto created = client::create_project<client::Project>(client, creation);
  if (!created) return err(std::move(created).error());
  // Uses the name, id and workspace of the project that came back, not those of the input. The
  // second line reads "Workspace: N/A" when that project carries no workspace.
  std::string text =
      "Project created: " + created->name + " (" + created->id.to_string() +
      ")\nWorkspace: " + (created->workspace_id ? created->workspace_id->to_string() : "N/A");
  return tool_result_from_text_and_json(std::move(text), client::project_to_value(*created));
}

std::shared_ptr<BoundTool> make_projects_create_tool(client::McpClient client) {
  return bind_tool<ProjectsCreateInput>(PROJECTS_CREATE_TOOL,
                                        ProjectsCreateTool{std::move(client)});
}

}  // namespace qx::tools
