#include "mcp-tools/domains/project/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/project/dispatch.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kProjectToolBundles[] = {"project"};

constexpr ActionTitle kProjectToolActions[] = {
    {"create", "Creating Quorvelantrix project"},
    {"update", "Updating Quorvelantrix project"},
    {"delete", "Deleting Quorvelantrix project"},
    {"list", "Listing Quorvelantrix projects"},
    {"get", "Loading Quorvelantrix project"},
    {"index", "Indexing Quorvelantrix project"},
    {"ingest_local", "Ingesting local files into Quorvelantrix"},
    {"index_status", "Checking Quorvelantrix index status"},
};
constexpr DisplayTitles kProjectTitles{"Updating Quorvelantrix project",
                                       "Quorvelantrix project updated", kProjectToolActions};

constexpr std::string_view kProjectToolAliases[] = {"index project", "ingest repo",
                                                    "project status"};
constexpr std::string_view kProjectToolTags[] = {"project", "indexing", "repo", "status"};
constexpr std::string_view kProjectToolExamples[] = {"check whether this repo is indexed",
                                                     "refresh the project index for this folder"};
constexpr SearchCard kProjectCard{
    "medium",
    true,
    false,
    "Inspect project scope, refresh indexing, or resolve local repo/project associations.",
    "Do not use for workspace-level membership/admin work.",
    kProjectToolAliases,
    kProjectToolTags,
    kProjectToolExamples};

constexpr std::string_view kProjectToolDescription =
    "Project management. Actions: list, get, create, update, merge/combine duplicate projects, "
    "index (preferred hosted workflow: requests the registered managed sync bridge for the exact "
    "checkout, or ingests directly only when this process already has disk access; "
    "requires_sync_bridge means repair bridge/hooks/Desktop while keeping hosted MCP), delete "
    "(remove the project), purge (completely de-index a project \u2014 removes file_indices, code "
    "chunks, search vectors, and stored files but keeps the project record), forget_local (stop "
    "this machine from re-indexing a folder: removes its local mapping/registry entry and drops "
    "the active session's project scope; server data untouched), remove_paths (de-index specific "
    "files by exact path \u2014 deletes their vectors, indexed rows, and stored files "
    "server-side, but keeps the project; pass paths=[...]), overview, statistics, files, "
    "index_status, index_history (audit trail of indexed files), ingest_local (optional direct "
    "indexing only when this process can read the folder; reuses a unique credential-free Git "
    "repository match across machines/worktrees, otherwise creates a project and records that "
    "identity \u2014 pass skip_project_creation=true to disable creation), team_projects (list "
    "all team projects), recent_changes (git log/diff for recent file changes).";

}  // namespace

constexpr ToolDeclaration PROJECT_TOOL{
    .name = "project",
    .title = "Project Operations",
    .description = kProjectToolDescription,
    .category = ToolCategory::Project,
    .annotations = DESTRUCTIVE,
    .facts = {.surfaces = {.toolset = types::Toolset::Light,
                           .core = true,
                           .consolidated = true,
                           .bundles = kProjectToolBundles},
              .titles = &kProjectTitles,
              .card = &kProjectCard},
    .input = &types::json::record_of<ProjectInput>,
    .schema_description = "Project operations",
};

const ToolDefinition& project_tool_definition() {
  static const ToolDefinition definition = definition_of(PROJECT_TOOL);
  return definition;
}

nlohmann::json project_tool_input_schema() {
  return input_schema_of(types::json::record_of<ProjectInput>(), PROJECT_TOOL.schema_description);
}

ToolOutcome ProjectTool::operator()(const ProjectInput& input, ToolContext& context) const {
  return run_project_call(handles, input, context);
}

std::shared_ptr<BoundTool> make_project_tool(ProjectToolHandles handles) {
  return bind_tool<ProjectInput>(PROJECT_TOOL, ProjectTool{std::move(handles)});
}

}  // namespace qx::tools
