/*
 * Declares the `vcs` tool in one constant and derives the rest from it: the definition, the input
 * schema and the bound tool. A call reaches VcsTool, which passes the client and the decoded input
 * to run_vcs_action.
 */
#include "mcp-tools/domains/vcs/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/vcs/dispatch.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

// Agents show these while a call runs, keyed by the `action` argument.
constexpr ActionTitle kVcsToolActions[] = {
    {"link", "Linking VCS with Quorvelantrix"},   {"unlink", "Unlinking VCS from Quorvelantrix"},
    {"list", "Listing Quorvelantrix VCS links"},  {"get", "Loading Quorvelantrix VCS link"},
    {"search", "Searching VCS in Quorvelantrix"}, {"sync", "Syncing VCS with Quorvelantrix"},
};
constexpr DisplayTitles kVcsToolTitles{"Linking VCS with Quorvelantrix",
                                       "VCS linked with Quorvelantrix", kVcsToolActions};

}  // namespace

// The extern declaration in tool.hpp gives this constant external linkage; without it a
// namespace-scope constexpr would be private to this source. One declaration covers every action,
// so the destructive annotation also applies to reads such as list and get.
constexpr ToolDeclaration VCS_TOOL{
    .name = "vcs",
    .title = "VCS",
    .description =
        "Unified VCS access for GitHub, GitLab, and Bitbucket. Repos, PRs, issues, commits, "
        "branches, tags, tree/blob, search, activity, notifications, links, automations, webhooks, "
        "and project linking/ingestion.",
    .category = ToolCategory::Integrations,
    .annotations = DESTRUCTIVE,
    .facts = {.surfaces = {.toolset = types::Toolset::Standard, .consolidated = true},
              .titles = &kVcsToolTitles},
    .input = &types::json::record_of<VcsInput>,
    .schema_description =
        "Unified VCS operations across GitHub, GitLab, and Bitbucket. Use repo_ref "
        "for full repo paths like group/subgroup/repo.",
};

const ToolDefinition& vcs_definition() {
  // A function-local static is initialized once, even when several threads make the first call
  // together, so the returned reference stays valid.
  static const ToolDefinition definition = definition_of(VCS_TOOL);
  return definition;
}

nlohmann::json vcs_input_schema() {
  return input_schema_of(types::json::record_of<VcsInput>(), VCS_TOOL.schema_description);
}

// The context is not used: the action needs just the client held in the handles.
ToolOutcome VcsTool::operator()(const VcsInput& input, ToolContext&) const {
  return run_vcs_action(handles.client, input);
}

std::shared_ptr<BoundTool> make_vcs_tool(VcsToolHandles handles) {
  return bind_tool<VcsInput>(VCS_TOOL, VcsTool{std::move(handles)});
}

}  // namespace qx::tools
