// PLACEHOLDER owned by the records helper: delete this file when its actions land.
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/project/call.hpp"
namespace qx::tools {
namespace {
// Shared answer of the actions below. They ignore the call they are given and return this
// Validation error, so nothing is sent and no project changes. The text is the same for a list and
// for a delete, so it does not tell which action ran.
ToolOutcome pending_records() { return err(types::ClientError(types::ClientError::Validation{"not built yet"})); }
}  // namespace
ToolOutcome run_project_list(const ProjectCall&) { return pending_records(); }
ToolOutcome run_project_get(const ProjectCall&) { return pending_records(); }
ToolOutcome run_project_create(const ProjectCall&) { return pending_records(); }
ToolOutcome run_project_update(const ProjectCall&) { return pending_records(); }
ToolOutcome run_project_delete(const ProjectCall&) { return pending_records(); }
ToolOutcome run_project_merge(const ProjectCall&) { return pending_records(); }
ToolOutcome run_project_purge(const ProjectCall&) { return pending_records(); }
ToolOutcome run_project_forget_local(const ProjectCall&) { return pending_records(); }
ToolOutcome run_project_remove_paths(const ProjectCall&) { return pending_records(); }
ToolOutcome run_project_team_projects(const ProjectCall&) { return pending_records(); }
}  // namespace qx::tools
namespace qx::tools {
// Gives a null pointer whatever client is passed, so a caller must test the result before
// dereferencing it.
std::shared_ptr<BoundTool> make_projects_list_tool(client::McpClient) { return nullptr; }
std::shared_ptr<BoundTool> make_projects_create_tool(client::McpClient) { return nullptr; }
}  // namespace qx::tools
