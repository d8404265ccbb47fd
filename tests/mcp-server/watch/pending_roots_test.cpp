// The watcher's pending roots: debounce, the path cap, hand-backs from
// sweeps and ingests, and one ingest at a time per root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mcp-server/watch/pending_roots.hpp"

namespace qx::server {
namespace {

using namespace std::chrono_literals;

// Exercises the table of changed roots together with the flush that turns due entries into ingest
// tasks, without threads or sleeps. Each test notes paths with times of its choosing or schedules
// a batch, and most then flush at a chosen moment. Spawned tasks are held in a list until the test
// runs them, so a root can be examined while it counts as in flight. A recorder stands in for the
// ingest, keeps each call and can hand a batch back once. Targets built here must be given a valid
// UUID, since the parse result is read unchecked.
WatchTarget project(std::string root, std::string_view id = "11111111-1111-4111-8111-111111111111") {
  return {std::move(root), *types::Uuid::parse(id), std::nullopt, std::nullopt};
}

// Runs tasks when told to, so a test can look at a root while it is in flight.
struct HeldTasks {
  std::vector<std::function<void()>> tasks;
  TaskSpawner spawner() {
    return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
  }
  void run_all() {
    // Takes the list away before running it, so a task that spawns another adds to `tasks` and not
    // to the vector being walked.
    auto now = std::move(tasks);
    tasks.clear();
    for (auto& task : now) task();
  }
};

struct RootIngestRecorder {
  std::vector<TargetedIngestJob> calls;
  std::optional<DirtyBatch> hand_back;
  ChangedPathsIngest function() {
    return [this](const WatchTarget& p, const std::vector<std::string>& paths, bool full) {
      calls.push_back({watch_target_key(p), p, paths, full});
      auto out = hand_back;
      // A hand-back is given once; otherwise every later ingest would return the same batch and
      // the root would never settle.
      hand_back.reset();
      return out;
    };
  }
};

TEST(PendingRootsTest, ABurstOfEditsBecomesOneCappedJobAfterTheQuietPeriod) {
  // Shared, because the spawned tasks use both tables after the flush that made them has returned.
  auto pending = std::make_shared<PendingRoots>();
  auto in_flight = std::make_shared<InFlightRoots>();
  RootIngestRecorder ingest;
  HeldTasks tasks;
  const WatchTarget repo = project("/nonexistent/repo");
  const auto start = WatchClock::time_point{} + 100s;
  // The 1000 edits touch only 500 different paths, 1ms apart. The job below must hold exactly
  // `kPendingPathLimit` of them and ask for a rescan to cover the rest.
  for (int i = 0; i < 1000; ++i) {
    pending->note_changed_path(repo, "/nonexistent/repo/f" + std::to_string(i % 500), true,
                               start + std::chrono::milliseconds(i));
  }
  pending->note_changed_path(repo, "/nonexistent/repo/f0", true, start + 1s);
  const auto last = start + 1s;

  // The quiet period runs from the last edit, not the first: at 1499ms after it nothing is due,
  // and at 1500ms the root is.
  flush_due_roots(pending, in_flight, ingest.function(), tasks.spawner(), last + 1499ms);
  EXPECT_TRUE(tasks.tasks.empty());
  flush_due_roots(pending, in_flight, ingest.function(), tasks.spawner(), last + 1500ms);
  ASSERT_EQ(tasks.tasks.size(), 1u);
  tasks.run_all();
  ASSERT_EQ(ingest.calls.size(), 1u);
  EXPECT_EQ(ingest.calls[0].paths.size(), kPendingPathLimit);
  EXPECT_TRUE(ingest.calls[0].full_rescan);
  EXPECT_EQ(pending->size(), 0u);
  EXPECT_FALSE(in_flight->contains(watch_target_key(repo)));
}

TEST(PendingRootsTest, RepeatsListOnceAndALostVersionForcesARescan) {
  PendingRoots pending;
  const WatchTarget repo = project("/nonexistent/repo");
  for (int i = 0; i < 10; ++i) pending.note_changed_path(repo, "/nonexistent/repo/a", true);
  auto entry = pending.entry(watch_target_key(repo));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->paths.size(), 1u);
  EXPECT_FALSE(entry->full_rescan);
  // The `false` marks a change whose version was lost, so listing the path is not enough and the
  // whole root has to be rescanned.
  pending.note_changed_path(repo, "/nonexistent/repo/b", false);
  EXPECT_TRUE(pending.entry(watch_target_key(repo))->full_rescan);
}

TEST(PendingRootsTest, ARootInFlightIsHeldBackUntilItsIngestEnds) {
  auto pending = std::make_shared<PendingRoots>();
  auto in_flight = std::make_shared<InFlightRoots>();
  RootIngestRecorder ingest;
  HeldTasks tasks;
  const WatchTarget repo = project("/nonexistent/repo");
  // The hand-back below is due at the real clock's now.
  auto now = WatchClock::now();
  pending->note_changed_path(repo, "/nonexistent/repo/a", true, now);
  // Two seconds is past the 1500ms quiet period, so the edit just noted is due.
  now += 2s;
  flush_due_roots(pending, in_flight, ingest.function(), tasks.spawner(), now);
  ASSERT_EQ(tasks.tasks.size(), 1u);

  // Edited again while the first ingest runs: due, but held back.
  pending->note_changed_path(repo, "/nonexistent/repo/b", true, now);
  now += 2s;
  // Moves the first task aside without running it. The root stays in flight, and the list is empty
  // for the check on the next flush.
  std::vector<std::function<void()>> first = std::move(tasks.tasks);
  tasks.tasks.clear();
  flush_due_roots(pending, in_flight, ingest.function(), tasks.spawner(), now);
  EXPECT_TRUE(tasks.tasks.empty());
  // The flush does not drop the held root but puts its due time off, counted from the flush.
  EXPECT_EQ(pending->entry(watch_target_key(repo))->due, now + kInFlightHoldBack);

  // The ingest ends and hands a batch back; both merge into the held entry.
  ingest.hand_back = DirtyBatch{{"/nonexistent/repo/c"}, false};
  // Ending the ingest frees the root and schedules the batch it handed back. That batch is due at
  // the real clock's time, which lies behind the test's `now`, so the merged entry is due at once
  // despite the hold-back.
  first[0]();
  flush_due_roots(pending, in_flight, ingest.function(), tasks.spawner(), now);
  ASSERT_EQ(tasks.tasks.size(), 1u);
  tasks.run_all();
  ASSERT_EQ(ingest.calls.size(), 2u);
  EXPECT_EQ(ingest.calls[1].paths,
            (std::vector<std::string>{"/nonexistent/repo/b", "/nonexistent/repo/c"}));
}

TEST(PendingRootsTest, SweepBatchesStayWholeAndEventsThenOnlyForceARescan) {
  PendingRoots pending;
  const WatchTarget repo = project("/nonexistent/repo");
  // 1000 paths is above the cap that edits are held to, yet a batch from a sweep has to be kept in
  // full.
  DirtyBatch sweep;
  for (int i = 0; i < 1000; ++i) sweep.paths.push_back("/nonexistent/repo/s" + std::to_string(i));
  pending.schedule(repo, sweep);
  EXPECT_EQ(pending.entry(watch_target_key(repo))->paths.size(), 1000u);
  // The entry is already over the cap, so the new path is not listed; the rescan flag is what
  // keeps the change from being lost.
  pending.note_changed_path(repo, "/nonexistent/repo/new", true);
  const auto entry = pending.entry(watch_target_key(repo));
  EXPECT_EQ(entry->paths.size(), 1000u);
  EXPECT_TRUE(entry->full_rescan);

  pending.schedule(project("/nonexistent/other"), DirtyBatch{});
  EXPECT_EQ(pending.size(), 1u) << "an empty batch schedules nothing";
}

TEST(PendingRootsTest, OneRootMappedToTwoProjectsKeepsTwoEntries) {
  auto pending = std::make_shared<PendingRoots>();
  auto in_flight = std::make_shared<InFlightRoots>();
  RootIngestRecorder ingest;
  HeldTasks tasks;
  const WatchTarget a = project("/nonexistent/repo");
  // Differs from `a` in the project id alone, so the key has to include the project as well as the
  // root.
  const WatchTarget b = project("/nonexistent/repo", "22222222-2222-4222-8222-222222222222");
  pending->note_changed_path(a, "/nonexistent/repo/x", true, WatchClock::time_point{});
  pending->note_changed_path(b, "/nonexistent/repo/x", true, WatchClock::time_point{});
  flush_due_roots(pending, in_flight, ingest.function(), tasks.spawner(),
                  WatchClock::time_point{} + 2s);
  // Being in flight is also tracked by that key: starting one project's ingest must not hold back
  // the other's on the same folder.
  EXPECT_EQ(tasks.tasks.size(), 2u);
  EXPECT_TRUE(in_flight->contains(watch_target_key(a)));
  EXPECT_TRUE(in_flight->contains(watch_target_key(b)));
  tasks.run_all();
  EXPECT_FALSE(in_flight->contains(watch_target_key(a)));
}

}  // namespace
}  // namespace qx::server
