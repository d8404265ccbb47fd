/*
 * Compares watched checkouts with their last index and queues what changed while no watcher ran. A
 * root yields nothing, a list of paths, or a full rescan; listed paths go through
 * record_root_changes, while rescans are marked and scheduled directly. A root that cannot be
 * compared is passed over, so the others still get their turn.
 */
#include "mcp-server/watch/watch_catch_up.hpp"

#include <filesystem>

#include "mcp-client/calls/ingest_drift.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"

namespace qx::server {

namespace fs = std::filesystem;
using tools::keeper_log;
using tools::KeeperLevel;

// None stands for an unbound or disallowed root, a failed comparison and an unchanged checkout
// alike.
std::optional<RootCatchUp> catch_up_root(const WatchTarget& project) {
  if (!project.checkout_id || !project.workspace_id) return std::nullopt;
  if (!is_allowed_watch_root(project.path) || !watch_target_still_bound(project)) {
    return std::nullopt;
  }
  auto drift = client::checkout_drift_since_manifest(project.path, project.project_id,
                                                     *project.workspace_id);
  if (!drift) {
    keeper_log(KeeperLevel::Debug, "watch: could not compare " + project.path +
                                       " with its last index: " + types::to_string(drift.error()));
    return std::nullopt;
  }
  if (!*drift || (*drift)->empty()) return std::nullopt;
  const client::CheckoutDrift& found = **drift;
  keeper_log(KeeperLevel::Info, "watch: " + project.path + " changed while no watcher ran (" +
                                    std::to_string(found.changed.size()) + " changed + " +
                                    std::to_string(found.deleted.size()) + " deleted file(s))");
  RootCatchUp catch_up;
  // Changed and deleted files count together, and the limit itself still passes: only one more
  // file than kFullRescanThreshold turns the list into a rescan.
  catch_up.full_rescan = found.needs_full_rescan ||
                         found.changed.size() + found.deleted.size() > kFullRescanThreshold;
  // `paths` stays empty here, since a rescan does not need them.
  if (catch_up.full_rescan) return catch_up;
  // Below the root as mapped, as the watcher reports events.
  const fs::path root(project.path);
  for (const std::string& path : found.changed) catch_up.paths.push_back((root / path).string());
  for (const std::string& path : found.deleted) catch_up.paths.push_back((root / path).string());
  return catch_up;
}

void catch_up_watched_roots(const std::vector<WatchTarget>& projects, PendingRoots& pending,
                            const RootRescanMarker& mark_root) {
  for (const WatchTarget& project : projects) {
    const std::optional<RootCatchUp> found = catch_up_root(project);
    if (!found) continue;
    if (found->full_rescan) {
      // Durable too, so that a watcher stopped before the rescan leaves
      // the request to the next one's sweep.
      (void)mark_root(watch_target_key(project).path);
      // The batch names no paths; its true flag alone asks for the full rescan.
      pending.schedule(project, DirtyBatch{{}, true});
      continue;
    }
    record_root_changes(project, found->paths, pending, mark_root);
  }
}

}  // namespace qx::server
