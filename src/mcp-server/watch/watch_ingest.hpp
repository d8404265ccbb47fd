// The watcher's side of a checkout's changes: keeping the change notifier
// on exactly the mapped roots, and the ingest of one root's gathered
// changes. The durable dirty-file state learns of every attempt before
// anything is uploaded, so a crash, a lost answer or a failed upload never
// loses a change: what is not settled stays recorded and comes back.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-server/watch/fs_watcher.hpp"
#include "mcp-server/watch/pending_roots.hpp"
#include "mcp-server/watch/watch_targets.hpp"

namespace qx::server {

inline constexpr std::string_view kWatchIngestOrigin = "watch";
// Page bound of the full rescan; other ingest callers leave it unbounded.
inline constexpr std::uint64_t kWatchFullScanBound = 20000;

// Watches every project's root not yet watched, then drops the watched
// roots no project names any more (roots compared byte for byte). A root
// that cannot be watched stays out of `watched`, so the next call tries
// again, and is flagged for a durable full rescan meanwhile.
void reconcile_watched_roots(FsWatcher& watcher, std::set<std::string>& watched,
                             const std::vector<WatchTarget>& projects);

// The paths as text (bytes that are not UTF-8 replaced), in order.
DirtyBatch collect_dirty_batch(const std::vector<std::string>& paths, bool full_rescan);

// The ingest of one root's changes: a delta of the changed and deleted
// files, or a full rescan when the batch is empty, larger than the
// threshold or the root is flagged. Never fails; answers the work still to
// be done for the root, none when the batch is settled or no longer this
// mapping's business.
std::optional<DirtyBatch> ingest_changed_paths(const client::McpClient& client,
                                               const WatchTarget& project,
                                               const std::vector<std::string>& paths,
                                               bool full_rescan);

// The daemon's ingest for `flush_due_roots`, bound to its client.
ChangedPathsIngest changed_paths_ingest_for(client::McpClient client);

}  // namespace qx::server
