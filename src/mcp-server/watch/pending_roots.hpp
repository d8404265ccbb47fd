// The watcher's gathered work: changes are collected per checkout root and
// handed to one targeted ingest once the root has been quiet for a while,
// never two at once for the same root. Sweeps and ingests hand unfinished
// work back into the same entries.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mcp-server/watch/watch_targets.hpp"

namespace qx::server {

using WatchClock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kPendingDebounce{1500};
inline constexpr std::chrono::milliseconds kInFlightHoldBack{1500};
// File events add paths while an entry lists fewer than this; past the
// threshold the root is rescanned in full.
inline constexpr std::size_t kPendingPathLimit = 257;
inline constexpr std::size_t kFullRescanThreshold = 256;

// Work handed back by a sweep or an ingest.
struct DirtyBatch {
  std::vector<std::string> paths;
  bool full_rescan = false;

  friend bool operator==(const DirtyBatch&, const DirtyBatch&) = default;
};

struct PendingRoot {
  WatchTarget project;  // root as mapped, project and checkout
  WatchClock::time_point due;
  std::set<std::string> paths;
  bool full_rescan = false;
};

// One root handed to a targeted ingest.
struct TargetedIngestJob {
  WatchTargetKey key;
  WatchTarget project;
  std::vector<std::string> paths;
  bool full_rescan = false;
};

class InFlightRoots;

class PendingRoots {
 public:
  // Every event pushes the root's due time back by the debounce.
  void note_changed_path(const WatchTarget& project, const std::string& path,
                         bool exact_version_kept, WatchClock::time_point now = WatchClock::now());
  // Merges a batch whole (no path limit) and makes the root due at once;
  // an empty batch without a rescan does nothing.
  void schedule(const WatchTarget& project, const DirtyBatch& batch,
                WatchClock::time_point now = WatchClock::now());

  std::optional<PendingRoot> entry(const WatchTargetKey& key) const;
  std::size_t size() const;

 private:
  friend std::vector<TargetedIngestJob> take_due_roots(PendingRoots&, InFlightRoots&,
                                                       WatchClock::time_point);
  PendingRoot& entry_for(const WatchTarget& project);

  mutable std::mutex mutex_;
  std::map<WatchTargetKey, PendingRoot> entries_;
};

class InFlightRoots {
 public:
  bool contains(const WatchTargetKey& key) const;
  void add(const WatchTargetKey& key);
  void remove(const WatchTargetKey& key);

 private:
  mutable std::mutex mutex_;
  std::set<WatchTargetKey> keys_;
};

// Takes every due root that is not in flight out of pending and marks it in
// flight; a due root still in flight is held back.
std::vector<TargetedIngestJob> take_due_roots(PendingRoots& pending, InFlightRoots& in_flight,
                                              WatchClock::time_point now = WatchClock::now());

// The ingest of one root's changes; answers the work still to do.
using ChangedPathsIngest = std::function<std::optional<DirtyBatch>(
    const WatchTarget& project, const std::vector<std::string>& paths, bool full_rescan)>;

// Runs the ingest, hands back what it left over, then frees the root.
void run_targeted_ingest_task(const TargetedIngestJob& job, const ChangedPathsIngest& ingest,
                              PendingRoots& pending, InFlightRoots& in_flight);

// Starts a task; the watcher's runtime in the daemon, inline in tests.
using TaskSpawner = std::function<void(std::function<void()>)>;

// The watcher's 500 ms step: every due root becomes one task.
void flush_due_roots(const std::shared_ptr<PendingRoots>& pending,
                     const std::shared_ptr<InFlightRoots>& in_flight,
                     const ChangedPathsIngest& ingest, const TaskSpawner& spawn,
                     WatchClock::time_point now = WatchClock::now());

}  // namespace qx::server
