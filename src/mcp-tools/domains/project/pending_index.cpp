// PLACEHOLDER owned by the index helper: delete this file when its actions land.
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/project/call.hpp"
namespace qx::tools {
namespace {
ToolOutcome pending_index() { return err(types::ClientError(types::ClientError::Validation{"not built yet"})); }
}  // namespace
ToolOutcome run_project_index(const ProjectCall&) { return pending_index(); }
ToolOutcome run_project_ingest_local(const ProjectCall&) { return pending_index(); }
ToolOutcome run_project_index_status(const ProjectCall&) { return pending_index(); }
}  // namespace qx::tools
namespace qx::tools {
std::shared_ptr<BoundTool> make_projects_index_tool(client::McpClient) { return nullptr; }
}  // namespace qx::tools
