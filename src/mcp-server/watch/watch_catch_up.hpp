// Edits made while no watcher ran reach no event. A starting watcher
// therefore compares each watched root once with its hash manifest, by
// stat, reading only files whose stat moved, and notes what changed as if
// it had just been seen: the paths go through the durable dirty-file state
// and the pending roots to a targeted ingest.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mcp-server/watch/pending_roots.hpp"
#include "mcp-server/watch/watch_events.hpp"
#include "mcp-server/watch/watch_targets.hpp"

namespace qx::server {

// What changed in one root since its last index: absolute paths of the
// changed and deleted files, or a full rescan when a change cannot be
// named by its path or there are more than a targeted ingest carries.
struct RootCatchUp {
  std::vector<std::string> paths;
  bool full_rescan = false;

  friend bool operator==(const RootCatchUp&, const RootCatchUp&) = default;
};

// None when nothing changed, the root was never indexed from here, or it
// is no longer this mapping's business (the sweep's checks).
std::optional<RootCatchUp> catch_up_root(const WatchTarget& project);

// Each project in turn: its changes noted in `pending` (a full rescan also
// marked durably).
void catch_up_watched_roots(const std::vector<WatchTarget>& projects, PendingRoots& pending,
                            const RootRescanMarker& mark_root);

}  // namespace qx::server
