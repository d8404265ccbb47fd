#include "mcp-tools/domains/integration/dispatch.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/integration/checks.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using IntegrationAction = ToolOutcome (*)(const IntegrationCall&);

constexpr std::string_view kIntegSlackOnly[] = {"slack"};
constexpr std::string_view kIntegGithubOnly[] = {"github"};
constexpr std::string_view kIntegIssueProviders[] = {"github", "linear", "jira"};
constexpr std::string_view kIntegFigmaOnly[] = {"figma"};
constexpr std::string_view kIntegNotionOnly[] = {"notion"};

constexpr std::string_view kIntegTeamActivityRefusal =
    "team_activity requires team mode with an active team membership. Switch with "
    "session(action=\"set_account_mode\", account_mode=\"team\").";
constexpr std::string_view kIntegTeamSearchRefusal =
    "team_search requires team mode. Cross-provider search aggregates results from all "
    "connected integrations (Linear + Jira + GitHub + Slack + Notion + Figma).";

// One action: its entry point, the providers it is tied to (none: any text)
// with the refusal for another one, and the refusal outside team mode for
// the team-only actions.
struct IntegrationActionRow {
  std::string_view name;
  IntegrationAction run;
  std::span<const std::string_view> providers{};
  std::string_view provider_refusal{};
  std::string_view team_refusal{};
};

// In INTEGRATION_ACTIONS order.
constexpr IntegrationActionRow kIntegActionRows[] = {
    {"status", &integration_status},
    {"search", &integration_search},
    {"stats", &integration_stats},
    {"activity", &integration_activity},
    {"contributors", &integration_contributors},
    {"knowledge", &integration_knowledge},
    {"summary", &integration_summary},
    {"channels", &integration_channels, kIntegSlackOnly, "channels action is only for Slack"},
    {"discussions", &integration_discussions, kIntegSlackOnly,
     "discussions action is only for Slack"},
    {"sync_users", &integration_sync_users, kIntegSlackOnly, "sync_users action is only for Slack"},
    {"repos", &integration_repos, kIntegGithubOnly, "repos action is only for GitHub"},
    {"issues", &integration_issues, kIntegIssueProviders,
     "issues action is only for GitHub, Linear, or Jira"},
    {"create_page", &integration_create_page, kIntegNotionOnly,
     "create_page action is only for Notion"},
    {"create_database", &integration_create_database, kIntegNotionOnly,
     "create_database action is only for Notion"},
    {"list_databases", &integration_list_databases, kIntegNotionOnly,
     "list_databases action is only for Notion"},
    {"search_pages", &integration_search_pages, kIntegNotionOnly,
     "search_pages action is only for Notion"},
    {"get_page", &integration_get_page, kIntegNotionOnly, "get_page action is only for Notion"},
    {"query_database", &integration_query_database, kIntegNotionOnly,
     "query_database action is only for Notion"},
    {"update_page", &integration_update_page, kIntegNotionOnly,
     "update_page action is only for Notion"},
    {"team_activity", &integration_team_activity, {}, {}, kIntegTeamActivityRefusal},
    {"team_search", &integration_team_search, {}, {}, kIntegTeamSearchRefusal},
    {"files", &integration_files, kIntegFigmaOnly, "files action is only for Figma"},
    {"connected", &integration_connected},
};
static_assert(std::size(kIntegActionRows) == INTEGRATION_ACTIONS.size());

constexpr bool integ_rows_follow_the_action_list() {
  for (std::size_t i = 0; i < INTEGRATION_ACTIONS.size(); ++i) {
    if (kIntegActionRows[i].name != INTEGRATION_ACTIONS[i]) return false;
  }
  return true;
}
static_assert(integ_rows_follow_the_action_list());

std::string integ_actions_joined() {
  std::string out;
  for (std::string_view action : INTEGRATION_ACTIONS) {
    if (!out.empty()) out.append(", ");
    out.append(action);
  }
  return out;
}

}  // namespace

ToolOutcome run_integration_action(const IntegrationToolHandles& handles,
                                   const IntegrationInput& input) {
  std::string provider = types::unicode_lowercase(input.provider);
  const std::string action = types::unicode_lowercase(input.action);
  auto workspace = parse_optional_workspace_uuid(input.workspace_id);
  if (!workspace) return qx::err(std::move(workspace).error());

  const auto* row = std::find_if(std::begin(kIntegActionRows), std::end(kIntegActionRows),
                                 [&](const IntegrationActionRow& r) { return r.name == action; });
  if (row == std::end(kIntegActionRows)) {
    return qx::err(integration_refusal("Unknown action: " + action +
                                       ". Available actions: " + integ_actions_joined()));
  }
  if (!row->providers.empty() &&
      std::find(row->providers.begin(), row->providers.end(), provider) == row->providers.end()) {
    return qx::err(integration_refusal(std::string(row->provider_refusal)));
  }
  const IntegrationCall call{handles, input, std::move(provider), *workspace};
  if (!row->team_refusal.empty() && !integration_team_mode(call)) {
    return qx::err(integration_refusal(std::string(row->team_refusal)));
  }
  return row->run(call);
}

}  // namespace qx::tools
