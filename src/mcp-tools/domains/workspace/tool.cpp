/*
 * Describes the `workspace` tool to the registry and forwards its calls. The constants build up in
 * layers: word lists and titles feed a search card and a title set, and WORKSPACE_TOOL points to
 * both. make_workspace_tool binds that declaration to an object holding the client, whose call
 * operator drops the tool context and passes the input to run_workspace_call.
 */
#include "mcp-tools/domains/workspace/tool.hpp"

#include <utility>

#include "mcp-tools/domains/workspace/dispatch.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kWorkspaceToolBundle[] = {"workspace"};

constexpr ActionTitle kWorkspaceActionTitles[] = {
    {"create", "Creating Quorvelantrix workspace"},
    {"update", "Updating Quorvelantrix workspace"},
    {"list", "Listing Quorvelantrix workspaces"},
    {"get", "Loading Quorvelantrix workspace"},
};
// WORKSPACE_TOOL stores the address of this object, and a constexpr pointer needs a target with
// static storage, so this cannot become a local or a temporary.
constexpr DisplayTitles kWorkspaceTitles{"Updating Quorvelantrix workspace",
                                         "Quorvelantrix workspace updated",
                                         kWorkspaceActionTitles};

constexpr std::string_view kWorkspaceAliases[] = {"workspace admin", "workspace info",
                                                  "team context"};
constexpr std::string_view kWorkspaceTags[] = {"workspace", "membership", "association",
                                               "bootstrap"};
constexpr std::string_view kWorkspaceExamples[] = {"list available workspaces",
                                                   "associate this folder with a workspace"};
// Filled by position, so the values must follow the order of SearchCard's members; the two
// neighbouring true values are told apart by place alone.
constexpr SearchCard kWorkspaceCard{
    "fast",
    true,
    true,
    "List or manage workspaces and associate folders with workspace scope.",
    "Do not use when a project-scoped tool already answers the question.",
    kWorkspaceAliases,
    kWorkspaceTags,
    kWorkspaceExamples};

}  // namespace

// One annotation set covers the whole tool, so reads such as list carry DESTRUCTIVE as well as
// delete, which runs through the same declaration.
constexpr ToolDeclaration WORKSPACE_TOOL{
    .name = "workspace",
    .title = "Workspace Operations",
    .description =
        "Workspace management. Actions: list, get, create, associate (link folder to workspace), "
        "bootstrap (create workspace and initialize), team_members (list members with access), "
        "index_settings (get/update multi-machine sync settings - admin only).",
    .category = ToolCategory::Workspace,
    .annotations = DESTRUCTIVE,
    .facts = {.surfaces = {.toolset = types::Toolset::Light,
                           .core = true,
                           .consolidated = true,
                           .bundles = kWorkspaceToolBundle},
              .titles = &kWorkspaceTitles,
              .card = &kWorkspaceCard},
    .input = &types::json::record_of<WorkspaceInput>,
    .schema_description = "Workspace operations",
};

ToolOutcome WorkspaceTool::operator()(const WorkspaceInput& input, ToolContext&) const {
  return run_workspace_call(client, input);
}

std::shared_ptr<BoundTool> make_workspace_tool(client::McpClient client) {
  return bind_tool<WorkspaceInput>(WORKSPACE_TOOL, WorkspaceTool{std::move(client)});
}

}  // namespace qx::tools
