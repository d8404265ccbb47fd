/*
 * Runs the local ingest in two steps: it resolves the folder and scope to a project, then hands
 * that project to the background indexer. A failed resolution is returned as it is, before any run
 * is started.
 */
#include "mcp-tools/domains/project/ingest_local_action.hpp"

#include "mcp-tools/domains/project/background_index.hpp"
#include "mcp-tools/domains/project/scope.hpp"
#include "mcp-tools/local_path_guard.hpp"

namespace qx::tools {

ToolOutcome run_project_ingest_local(const ProjectCall& call,
                                     const ProjectIndexServices& services) {
  // Comes first, so that a refused caller causes no scope resolution and no project creation.
  if (auto refused = refuse_local_files_for_remote_caller("ingest_local"))
    return err(std::move(*refused));
  const ProjectScopeValues& scope = call.scope;
  // An absent `skip_project_creation` counts as false.
  auto resolved = resolve_local_folder_project_scope(
      call.handles, "ingest_local", scope.effective_folder_path, scope.effective_workspace,
      scope.explicit_project, scope.active_project,
      call.input.skip_project_creation.value_or(false));
  if (!resolved) return err(std::move(resolved).error());
  return start_background_local_index(call.handles.client, *resolved, "ingest_local",
                                      call.input.force, call.input.generate_editor_rules, services);
}

ToolOutcome run_project_ingest_local(const ProjectCall& call) {
  return run_project_ingest_local(call, ProjectIndexServices::for_process());
}

}  // namespace qx::tools
