/*
 * Fetches one page of projects and answers with a numbered Markdown list and a JSON array of the
 * same projects in the same order. The bound tool forwards to run_projects_list, which other
 * callers can use directly with their own client.
 */
#include "mcp-tools/domains/project/projects_list_tool.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-client/calls/projects.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/project/call.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kProjectsListBundles[] = {"project"};

constexpr std::string_view kProjectsListEmptyText =
    "No projects found. Create one with projects_create(name=\"...\").";

// The count is that of the items passed in, so it covers one page and not the whole workspace. A
// project with 12 files gives "1. **App** (id)" and, indented below it, "Files: 12".
std::string projects_list_text(const std::vector<client::Project>& items) {
  if (items.empty()) return std::string(kProjectsListEmptyText);
  std::string text = "Found " + std::to_string(items.size()) + " projects.\n\n";
  std::size_t position = 0;
  for (const client::Project& project : items) {
    // Numbering starts at 1 for each call, so the first project of page 2 is again number 1.
    text += std::to_string(++position) + ". **" + project.name + "** (" + project.id.to_string() +
            ")\n";
    // An empty description is left out like an absent one, which avoids a line of bare
    // indentation.
    if (project.description && !project.description->empty()) {
      text += "   " + *project.description + "\n";
    }
    // Tests for presence, not for the value, so a known count of 0 still prints "Files: 0".
    if (project.file_count) text += "   Files: " + std::to_string(*project.file_count) + "\n";
    if (project.indexed_at) text += "   Indexed: " + *project.indexed_at + "\n";
  }
  return text;
}

struct ProjectsListTool {
  client::McpClient client;
  ToolOutcome operator()(const ProjectsListInput& input, ToolContext&) const {
    return run_projects_list(client, input);
  }
};

}  // namespace

const types::json::Record& describe(const ProjectsListInput*) {
  using L = ProjectsListInput;
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&L::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID (uses default if omitted)", .format = "uuid"}),
      j::field<&L::page>("page").facts({.description = "Page number"}),
      j::field<&L::page_size>("page_size").facts({.description = "Results per page"}),
  };
  static constexpr j::Record record{"ProjectsListInput", fields};
  return record;
}

constexpr ToolDeclaration PROJECTS_LIST_TOOL{
    .name = "projects_list",
    .title = "List Projects",
    .description = "List all projects in a workspace.",
    .category = ToolCategory::Project,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Light, .bundles = kProjectsListBundles}},
    .input = &types::json::record_of<ProjectsListInput>,
    .schema_description = "List projects",
};

const ToolDefinition& projects_list_tool_definition() {
  // A function-local static, so the definition is made on the first call, and concurrent first
  // calls wait for that one construction.
  static const ToolDefinition definition = definition_of(PROJECTS_LIST_TOOL);
  return definition;
}

ToolOutcome run_projects_list(const client::McpClient& client, const ProjectsListInput& input) {
  // Text that is not a UUID is treated as no workspace, not as an error.
  const auto workspace = types::Uuid::parse_optional(input.workspace_id);
  // Page and page size are passed on as sent, without the lower bound of 1 that the file listing
  // applies.
  auto page = client::list_projects_page(client, workspace, input.page, input.page_size);
  if (!page) return err(std::move(page).error());
  std::string text = projects_list_text(page->items);
  // Starts as an explicit array, so an empty page gives [] where a default-constructed json would
  // give null.
  nlohmann::json items = nlohmann::json::array();
  for (const client::Project& project : page->items) {
    items.push_back(client::project_to_value(project));
  }
  return tool_result_from_text_and_json(std::move(text), std::move(items));
}

std::shared_ptr<BoundTool> make_projects_list_tool(client::McpClient client) {
  return bind_tool<ProjectsListInput>(PROJECTS_LIST_TOOL, ProjectsListTool{std::move(client)});
}

}  // namespace qx::tools
