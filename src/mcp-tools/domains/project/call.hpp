// One call of the `project` tool: what the dispatcher gathers once (the
// session copy, the effective configuration, the request context, the
// scope values) and the action entry points it routes to. Each action
// family lives in its own file of this folder.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/project/input.hpp"
#include "mcp-tools/registration.hpp"
#include "mcp-tools/tool.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::tools {

class BoundTool;

// The handles the `project` tool object holds; nothing else.
struct ProjectToolHandles {
  client::McpClient client;
  SessionHandle sessions;
};

// Derived once per call; later session changes in the same call do not
// move them.
struct ProjectScopeValues {
  std::optional<types::Uuid> explicit_workspace;
  std::optional<types::Uuid> active_workspace;
  std::optional<types::Uuid> effective_workspace;
  std::optional<types::Uuid> explicit_project;
  std::optional<types::Uuid> active_project;
  std::optional<types::Uuid> effective_project;
  std::optional<std::string> effective_folder_path;
};

ProjectScopeValues derive_project_scope_values(
    const ProjectInput& input, const session::SessionSnapshot& session,
    const std::optional<client::RequestContext>& request_context,
    const types::ClientConfig& config);

// Everything an action reads; built by the dispatcher, read-only for the
// actions.
struct ProjectCall {
  const ProjectToolHandles& handles;
  const ProjectInput& input;
  std::string action_key;  // `action` fully lower-cased, not trimmed
  session::SessionSnapshot session;
  types::ClientConfig config;  // the effective client configuration
  std::optional<client::RequestContext> request_context;
  ProjectScopeValues scope;
  ToolContext& context;
};

// ---- the actions, by family ----

// Records (list and create run the legacy tools on their own input records).
ToolOutcome run_project_list(const ProjectCall& call);
ToolOutcome run_project_get(const ProjectCall& call);
ToolOutcome run_project_create(const ProjectCall& call);
ToolOutcome run_project_update(const ProjectCall& call);
ToolOutcome run_project_delete(const ProjectCall& call);
// Merge, purge and local clean-up.
ToolOutcome run_project_merge(const ProjectCall& call);  // `merge` and `combine`
ToolOutcome run_project_purge(const ProjectCall& call);
ToolOutcome run_project_forget_local(const ProjectCall& call);
ToolOutcome run_project_remove_paths(const ProjectCall& call);
ToolOutcome run_project_team_projects(const ProjectCall& call);
// Index roads.
ToolOutcome run_project_index(const ProjectCall& call);
ToolOutcome run_project_ingest_local(const ProjectCall& call);
ToolOutcome run_project_index_status(const ProjectCall& call);
// Overview, statistics, files.
ToolOutcome run_project_overview(const ProjectCall& call);
ToolOutcome run_project_statistics(const ProjectCall& call);
ToolOutcome run_project_files(const ProjectCall& call);
// Index history and recent Git changes.
ToolOutcome run_project_index_history(const ProjectCall& call);
ToolOutcome run_project_recent_changes(const ProjectCall& call);

// ---- the tool objects the registry holds ----
std::shared_ptr<BoundTool> make_project_tool(ProjectToolHandles handles);
std::shared_ptr<BoundTool> make_projects_list_tool(client::McpClient client);
std::shared_ptr<BoundTool> make_projects_create_tool(client::McpClient client);
std::shared_ptr<BoundTool> make_projects_index_tool(client::McpClient client);

}  // namespace qx::tools
