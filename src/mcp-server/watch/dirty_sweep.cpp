#include "mcp-server/watch/dirty_sweep.hpp"

#include "mcp-session/dirty_files.hpp"

namespace qx::server {

void sweep_durable_dirty_state(const client::McpClient& client,
                               const std::vector<WatchTarget>& projects, PendingRoots& pending,
                               const hooks::DrainContext& context) {
  for (const WatchTarget& project : projects) {
    if (context.cut_off()) return;
    if (!project.checkout_id || !project.workspace_id) continue;
    if (!is_allowed_watch_root(project.path) || !watch_target_still_bound(project)) continue;
    // The durable state is keyed by the canonical root, as the hooks record it.
    const std::string key = watch_target_key(project).path;
    for (const hooks::RequeuedSubmission& again : hooks::refresh_folder_attestation(
             client, key, project.project_id, *project.workspace_id, context)) {
      pending.schedule(project, DirtyBatch{again.paths, again.full});
    }
    // A pending submission's follow-up settles its paths; scheduling them
    // here as well would upload them twice.
    if (session::pending_submission_exists(key, project.project_id, *project.workspace_id)) continue;
    const session::DirtyWorkspaceSnapshot snapshot = session::take_dirty_workspace_snapshot(key);
    if (!snapshot.force_full && snapshot.files.empty()) continue;
    DirtyBatch batch;
    batch.paths.reserve(snapshot.files.size());
    for (const auto& [path, version] : snapshot.files) batch.paths.push_back(path);
    batch.full_rescan = snapshot.force_full || snapshot.files.size() > kFullRescanThreshold;
    pending.schedule(project, batch);
  }
}

}  // namespace qx::server
