// One call of the `integration` tool: what every action receives once the
// dispatcher has decoded the input, normalised the provider, parsed the
// explicit workspace and passed the action's provider and team gates, and
// the action entry points, split by theme.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/integration/input.hpp"
#include "mcp-tools/tool.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

struct IntegrationToolHandles {
  client::McpClient client;
  std::shared_ptr<session::SessionManager> sessions;
};

struct IntegrationCall {
  const IntegrationToolHandles& handles;
  const IntegrationInput& input;
  std::string provider;                  // lower-cased, untrimmed
  std::optional<types::Uuid> workspace;  // the agent's own, when it gave one
};

// Status and the connected list.
ToolOutcome integration_status(const IntegrationCall& call);
ToolOutcome integration_connected(const IntegrationCall& call);

// Search of one provider, and across all of them for a team.
ToolOutcome integration_search(const IntegrationCall& call);
ToolOutcome integration_team_search(const IntegrationCall& call);

// What the service derived from one provider's data.
ToolOutcome integration_stats(const IntegrationCall& call);
ToolOutcome integration_contributors(const IntegrationCall& call);
ToolOutcome integration_knowledge(const IntegrationCall& call);
ToolOutcome integration_summary(const IntegrationCall& call);

// Activity of one provider or all six, and of the team.
ToolOutcome integration_activity(const IntegrationCall& call);
ToolOutcome integration_team_activity(const IntegrationCall& call);

// Reads tied to one provider each.
ToolOutcome integration_channels(const IntegrationCall& call);
ToolOutcome integration_discussions(const IntegrationCall& call);
ToolOutcome integration_sync_users(const IntegrationCall& call);
ToolOutcome integration_repos(const IntegrationCall& call);
ToolOutcome integration_issues(const IntegrationCall& call);
ToolOutcome integration_files(const IntegrationCall& call);

// Notion pages and databases.
ToolOutcome integration_create_page(const IntegrationCall& call);
ToolOutcome integration_get_page(const IntegrationCall& call);
ToolOutcome integration_update_page(const IntegrationCall& call);
ToolOutcome integration_search_pages(const IntegrationCall& call);
ToolOutcome integration_list_databases(const IntegrationCall& call);
ToolOutcome integration_create_database(const IntegrationCall& call);
ToolOutcome integration_query_database(const IntegrationCall& call);

}  // namespace qx::tools
