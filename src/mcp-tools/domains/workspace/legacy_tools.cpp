/*
 * Implements the two single-action workspace tools: each run function makes one client call and
 * answers with readable text beside the same data as JSON. The make functions bind a declaration
 * to a small object that owns its client, and that object's call operator forwards to the run
 * function. The run functions take no tool context, so they also work without the bound object. A
 * failed client call is passed on as the outcome with its own error.
 */
#include "mcp-tools/domains/workspace/legacy_tools.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "mcp-client/calls/workspaces.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kWorkspaceLegacyBundle[] = {"workspace"};

constexpr std::string_view kWorkspacesEmptyPageText =
    "No workspaces found. Create one with workspaces_create.";

}  // namespace

// Visible to other sources although constexpr, because the header declares it extern first;
// without that declaration a constexpr at namespace scope has internal linkage.
constexpr ToolDeclaration WORKSPACES_LIST_TOOL{
    .name = "workspaces_list",
    .title = "List Workspaces",
    .description = "List all workspaces you have access to.",
    .category = ToolCategory::Workspace,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Light, .bundles = kWorkspaceLegacyBundle}},
    .input = &types::json::record_of<WorkspacesListInput>,
    .schema_description = "List workspaces",
};

constexpr ToolDeclaration WORKSPACES_CREATE_TOOL{
    .name = "workspaces_create",
    .title = "Create Workspace",
    .description = "Create a new workspace.",
    .category = ToolCategory::Workspace,
    .annotations = WRITES,
    .facts = {.surfaces = {.toolset = types::Toolset::Standard,
                           .bundles = kWorkspaceLegacyBundle}},
    .input = &types::json::record_of<WorkspacesCreateInput>,
    .schema_description = "Create a workspace",
};

ToolOutcome run_workspaces_list(const client::McpClient& client,
                                const WorkspacesListInput& input) {
  auto page = client::list_workspaces_page(client, input.page, input.page_size);
  if (!page) return err(std::move(page).error());
  const auto& items = page->items;
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& workspace : items) listed.push_back(client::workspace_to_value(workspace));
  // An empty page is a success, not an error: the text changes, but the JSON is still an array,
  // just without elements, so its readers need no special case.
  if (items.empty()) {
    return tool_result_from_text_and_json(std::string(kWorkspacesEmptyPageText),
                                          std::move(listed));
  }
  // Count and numbering cover this page only: a second page holding 3 workspaces reads "Found 3
  // workspaces:" and is numbered from 1 again.
  std::string text = "Found " + std::to_string(items.size()) + " workspaces:\n\n";
  std::size_t position = 0;
  for (const auto& workspace : items) {
    text += std::to_string(++position) + ". **" + workspace.name + "** (" +
            workspace.id.to_string() + ")\n";
    // Absent and empty descriptions are treated alike, so neither leaves a blank indented line.
    if (workspace.description && !workspace.description->empty()) {
      text += "   " + *workspace.description + "\n";
    }
  }
  return tool_result_from_text_and_json(std::move(text), std::move(listed));
}

ToolOutcome run_workspaces_create(const client::McpClient& client,
                                  const WorkspacesCreateInput& input) {
  // The trimmed text serves the test only: a name of three spaces is refused, while " Docs " is
  // sent with its spaces.
  if (types::trim_white_space(input.name).empty()) {
    return err(types::ClientError(types::ClientError::Validation{"name is required"}));
  }
  auto made = client::create_workspace(client, input.name, input.description);
  if (!made) return err(std::move(made).error());
  std::string text = "Created workspace: " + made->name + "\nID: " + made->id.to_string();
  return tool_result_from_text_and_json(std::move(text), client::workspace_to_value(*made));
}

ToolOutcome WorkspacesListTool::operator()(const WorkspacesListInput& input, ToolContext&) const {
  return run_workspaces_list(client, input);
}

ToolOutcome WorkspacesCreateTool::operator()(const WorkspacesCreateInput& input,
                                             ToolContext&) const {
  return run_workspaces_create(client, input);
}

// The client is taken by value and moved into the tool object, so the bound tool holds its own
// client object instead of a reference to the caller's.
std::shared_ptr<BoundTool> make_workspaces_list_tool(client::McpClient client) {
  return bind_tool<WorkspacesListInput>(WORKSPACES_LIST_TOOL,
                                        WorkspacesListTool{std::move(client)});
}

std::shared_ptr<BoundTool> make_workspaces_create_tool(client::McpClient client) {
  return bind_tool<WorkspacesCreateInput>(WORKSPACES_CREATE_TOOL,
                                          WorkspacesCreateTool{std::move(client)});
}

}  // namespace qx::tools
