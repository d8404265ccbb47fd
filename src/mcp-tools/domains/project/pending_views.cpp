// PLACEHOLDER owned by the views helper: delete this file when its actions land.
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/project/call.hpp"
namespace qx::tools {
namespace {
ToolOutcome pending_views() { return err(types::ClientError(types::ClientError::Validation{"not built yet"})); }
}  // namespace
ToolOutcome run_project_overview(const ProjectCall&) { return pending_views(); }
ToolOutcome run_project_statistics(const ProjectCall&) { return pending_views(); }
ToolOutcome run_project_files(const ProjectCall&) { return pending_views(); }
ToolOutcome run_project_index_history(const ProjectCall&) { return pending_views(); }
ToolOutcome run_project_recent_changes(const ProjectCall&) { return pending_views(); }
}  // namespace qx::tools
