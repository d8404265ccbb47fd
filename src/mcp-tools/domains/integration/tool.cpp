/*
 * Describes the `integration` tool as compile-time data and binds that data to the code that runs
 * it. The titles, search card and description feed one declaration, from which the definition and
 * the bound tool are made; the input schema shares its record type and description. A call passes
 * from the bound object through `IntegrationTool` to `run_integration_action`, which gets the
 * stored handles and the input.
 */
#include "mcp-tools/domains/integration/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/integration/dispatch.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

constexpr ActionTitle kIntegrationToolActions[] = {
    {"create", "Saving Quorvelantrix integration"},
    {"update", "Updating Quorvelantrix integration"},
    {"delete", "Deleting Quorvelantrix integration"},
    {"list", "Listing Quorvelantrix integrations"},
    {"get", "Loading Quorvelantrix integration"},
    {"test", "Testing Quorvelantrix integration"},
};
// The declaration stores the address of this object and of the card below, so both must stay at
// namespace scope with static storage.
constexpr DisplayTitles kIntegrationToolTitles{"Updating Quorvelantrix integration",
                                               "Quorvelantrix integration updated",
                                               kIntegrationToolActions};

constexpr std::string_view kIntegrationToolAliases[] = {"integrations", "github", "slack", "notion",
                                                        "team activity"};
constexpr std::string_view kIntegrationToolTags[] = {"integration", "external", "github", "slack",
                                                     "notion"};
constexpr std::string_view kIntegrationToolExamples[] = {
    "check connected integrations for this workspace",
    "search GitHub issues through the integration tool"};
// The initialisers are positional: the two bare `true` values and the two sentences get their
// meaning from the member order of `SearchCard`, so a change there must be matched here.
constexpr SearchCard kIntegrationToolCard{
    "medium",
    true,
    true,
    "Query connected integrations, team activity, provider-specific resources, or external "
    "knowledge synced into Quorvelantrix.",
    "Do not use for core codebase search or local project indexing operations.",
    kIntegrationToolAliases,
    kIntegrationToolTags,
    kIntegrationToolExamples};

constexpr std::string_view kIntegrationToolDescription =
    "Integration operations for Slack, GitHub, Notion, Linear, Jira, and Figma. Provider: slack, "
    "github, notion, linear, jira, figma, all. Actions: status, search, stats, activity, "
    "contributors, knowledge, summary, connected (list connected integrations), channels (slack), "
    "discussions (slack), repos (github), issues (github/linear/jira), files (figma), create_page "
    "(notion), create_database (notion), list_databases (notion), search_pages (notion), get_page "
    "(notion), query_database (notion), update_page (notion), team_activity (team-only), "
    "team_search (team-only cross-provider search). Linear filters: team_id, status, priority, "
    "assignee. Jira filters: project_key, status, priority, issue_type, assignee. Figma filters: "
    "figma_project_id.";
// Pins the length in bytes. An edit that changes it stops the build until the number is updated
// too; an edit of equal length passes unnoticed.
static_assert(kIntegrationToolDescription.size() == 738);

}  // namespace

// The `extern` declaration in the header gives this constant external linkage; a namespace-scope
// constexpr would otherwise be local to this file. `.input` holds the address of a function, so
// the input record is obtained only when that function is called.
constexpr ToolDeclaration INTEGRATION_TOOL{
    .name = "integration",
    .title = "Integration Operations",
    .description = kIntegrationToolDescription,
    .category = ToolCategory::Integrations,
    .annotations = DESTRUCTIVE,
    .facts = {.surfaces = {.toolset = types::Toolset::Standard, .consolidated = true},
              .titles = &kIntegrationToolTitles,
              .card = &kIntegrationToolCard},
    .input = &types::json::record_of<IntegrationInput>,
    .schema_description = "Integration operations",
};

const ToolDefinition& integration_definition() {
  // Initialised on the first call; C++ makes concurrent first callers wait for that one
  // initialisation, so no lock is needed.
  static const ToolDefinition definition = definition_of(INTEGRATION_TOOL);
  return definition;
}

nlohmann::json integration_input_schema() {
  // Uses the same record and description as the declaration, so a field added to the record of
  // `IntegrationInput` shows up in both.
  return input_schema_of(types::json::record_of<IntegrationInput>(),
                         INTEGRATION_TOOL.schema_description);
}

// The context is left unnamed because it is not used; what a call does depends on the handles and
// the input alone.
ToolOutcome IntegrationTool::operator()(const IntegrationInput& input, ToolContext&) const {
  return run_integration_action(handles, input);
}

std::shared_ptr<BoundTool> make_integration_tool(IntegrationToolHandles handles) {
  // The handles are moved into the tool object, so the caller's copy should not be used
  // afterwards.
  return bind_tool<IntegrationInput>(INTEGRATION_TOOL, IntegrationTool{std::move(handles)});
}

}  // namespace qx::tools
