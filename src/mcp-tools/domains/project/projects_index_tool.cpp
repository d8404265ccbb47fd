/*
 * Requests an index job for one project id and reports it as text plus the service's JSON reply.
 * The id is checked before anything is sent, and a failure in either step is returned as the
 * tool's error.
 */
#include "mcp-tools/domains/project/projects_index_tool.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/project/call.hpp"
#include "mcp-tools/domains/project/index_action.hpp"

namespace qx::tools {

const types::json::Record& describe(const ProjectsIndexInput*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&ProjectsIndexInput::project_id>("project_id")
          .facts({.description = "Project ID to index", .format = "uuid"}),
  };
  // Refers to the static table above, and is static itself because the caller receives a
  // reference.
  static constexpr j::Record record{"ProjectsIndexInput", fields};
  return record;
}

const ToolDeclaration PROJECTS_INDEX_TOOL{
    .name = "projects_index",
    .title = "Index Project",
    .description = "Start indexing a project for search.",
    .category = ToolCategory::Project,
    .annotations = WRITES,
    .facts = {.surfaces = {.toolset = types::Toolset::Full}},
    .input = &types::json::record_of<ProjectsIndexInput>,
    .schema_description = "Index a project",
};

ToolOutcome run_projects_index(const ProjectsIndexInput& input, const client::McpClient& client) {
  auto project_id = parse_index_project_id(input.project_id);
  // A refused id stops here, so no index job is requested for it.
  if (!project_id) return err(std::move(project_id).error());
  auto reply = request_project_index(client, *project_id);
  if (!reply) return err(std::move(reply).error());
  // The id as the agent wrote it, not re-formatted.
  std::string text = index_job_text(reply->get(), input.project_id);
  // take gives the reply's JSON away, so the text above has to be built from get first.
  return tool_result_from_text_and_json(std::move(text), reply->take());
}

std::shared_ptr<BoundTool> make_projects_index_tool(client::McpClient client) {
  // The lambda owns the client it was given, so the tool can be called after this function has
  // returned.
  return bind_tool<ProjectsIndexInput>(
      PROJECTS_INDEX_TOOL,
      [client = std::move(client)](const ProjectsIndexInput& input, ToolContext&) -> ToolOutcome {
        return run_projects_index(input, client);
      });
}

}  // namespace qx::tools
