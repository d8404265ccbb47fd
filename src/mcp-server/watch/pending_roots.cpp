/*
 * Gathers changes per root under one lock and turns due entries into ingest jobs. Events and
 * handed-back batches merge into the root's entry; a flush moves due entries out, marks their keys
 * in flight and spawns one task each. The task returns leftovers to the pending entries before it
 * frees the key. A root can thus collect new changes while its ingest runs, but they wait there
 * until it ends.
 */
#include "mcp-server/watch/pending_roots.hpp"

namespace qx::server {

// Finds or creates the entry and refreshes its target, so the latest mapping wins. The caller must
// hold the mutex.
PendingRoot& PendingRoots::entry_for(const WatchTarget& project) {
  PendingRoot& entry = entries_[watch_target_key(project)];
  entry.project = project;
  return entry;
}

void PendingRoots::note_changed_path(const WatchTarget& project, const std::string& path,
                                     bool exact_version_kept, WatchClock::time_point now) {
  std::lock_guard lock(mutex_);
  PendingRoot& entry = entry_for(project);
  entry.due = now + kPendingDebounce;
  if (!exact_version_kept) entry.full_rescan = true;
  // The limit sits one above the threshold so that the set can reach 257 and trip the rescan: 256
  // distinct paths are still listed individually, the 257th sets the flag, and later ones are not
  // stored.
  if (entry.paths.size() < kPendingPathLimit) entry.paths.insert(path);
  if (entry.paths.size() > kFullRescanThreshold) entry.full_rescan = true;
}

void PendingRoots::schedule(const WatchTarget& project, const DirtyBatch& batch,
                            WatchClock::time_point now) {
  if (batch.paths.empty() && !batch.full_rescan) return;
  std::lock_guard lock(mutex_);
  PendingRoot& entry = entry_for(project);
  // A rescan request is sticky: a later batch without one does not clear it.
  entry.full_rescan = entry.full_rescan || batch.full_rescan;
  entry.due = now;
  entry.paths.insert(batch.paths.begin(), batch.paths.end());
}

std::optional<PendingRoot> PendingRoots::entry(const WatchTargetKey& key) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t PendingRoots::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool InFlightRoots::contains(const WatchTargetKey& key) const {
  std::lock_guard lock(mutex_);
  return keys_.contains(key);
}

void InFlightRoots::add(const WatchTargetKey& key) {
  std::lock_guard lock(mutex_);
  keys_.insert(key);
}

void InFlightRoots::remove(const WatchTargetKey& key) {
  std::lock_guard lock(mutex_);
  keys_.erase(key);
}

// The in-flight lock is taken inside the pending lock here, so code holding the in-flight lock
// must not wait for the pending one.
std::vector<TargetedIngestJob> take_due_roots(PendingRoots& pending, InFlightRoots& in_flight,
                                              WatchClock::time_point now) {
  std::vector<TargetedIngestJob> jobs;
  {
    std::lock_guard lock(pending.mutex_);
    for (auto it = pending.entries_.begin(); it != pending.entries_.end();) {
      if (it->second.due > now) {
        ++it;
        continue;
      }
      if (in_flight.contains(it->first)) {
        // The entry keeps its paths and is looked at again after the hold-back, instead of on each
        // flush.
        it->second.due = now + kInFlightHoldBack;
        ++it;
        continue;
      }
      PendingRoot& entry = it->second;
      // The paths are copied out and the target moved, so the entry must be erased right after.
      jobs.push_back({it->first, std::move(entry.project),
                      std::vector<std::string>(entry.paths.begin(), entry.paths.end()),
                      entry.full_rescan});
      it = pending.entries_.erase(it);
    }
  }
  for (const TargetedIngestJob& job : jobs) in_flight.add(job.key);
  return jobs;
}

void run_targeted_ingest_task(const TargetedIngestJob& job, const ChangedPathsIngest& ingest,
                              PendingRoots& pending, InFlightRoots& in_flight) {
  // Leftovers are due at once, but while the key is still in flight a concurrent flush holds them
  // back. Without leftovers nothing is scheduled.
  if (auto left = ingest(job.project, job.paths, job.full_rescan)) pending.schedule(job.project, *left);
  in_flight.remove(job.key);
}

void flush_due_roots(const std::shared_ptr<PendingRoots>& pending,
                     const std::shared_ptr<InFlightRoots>& in_flight,
                     const ChangedPathsIngest& ingest, const TaskSpawner& spawn,
                     WatchClock::time_point now) {
  for (TargetedIngestJob& job : take_due_roots(*pending, *in_flight, now)) {
    // The task shares ownership of both collections, since it may still run after the flush has
    // returned.
    spawn([job = std::move(job), ingest, pending, in_flight] {
      run_targeted_ingest_task(job, ingest, *pending, *in_flight);
    });
  }
}

}  // namespace qx::server
