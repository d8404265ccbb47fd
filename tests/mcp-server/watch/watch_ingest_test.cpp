// The watcher's reconciliation of watched roots over the real inotify
// watcher, and the ingest of one root's changes on real git checkouts
// against the ingest simulator: delta or full rescan, what is handed back,
// and what the durable dirty-file state keeps.
#include "mcp-server/watch/watch_ingest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "mcp-session/dirty_files.hpp"
#include "mcp-session/git_fixture.hpp"
#include "mcp-types/files/upload_policy.hpp"
#include "support/captured_log.hpp"
#include "watch_checkout.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::qx::testing::replies::error;

class WatchIngestTest : public ::qx::testing::WatchCheckoutHome {
 protected:
  static std::string key_of(const WatchTarget& target) { return watch_target_key(target).path; }

  // The durable submissions of the root, as the follow-up will find them.
  static std::vector<session::PendingSubmission> submissions(const WatchTarget& target) {
    auto state = session::load_dirty_files_state();
    if (!state) return {};
    return session::list_pending_submissions(*state, key_of(target));
  }

  // Source files written and recorded as the daemon records file events.
  static std::vector<std::string> edit(const WatchTarget& target, int count,
                                       const std::string& stem = "f") {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      const fs::path file = fs::path(target.path) / (stem + std::to_string(i) + ".py");
      write_file(file, "x = " + std::to_string(i) + "\n");
      paths.push_back(file.string());
    }
    EXPECT_FALSE(session::record_dirty_paths(key_of(target), paths).empty());
    return paths;
  }

  std::size_t files_uploaded() const {
    std::size_t n = 0;
    for (const json& body : ingest->accepted_bodies()) n += body["files"].size();
    return n;
  }
};

TEST_F(WatchIngestTest, BatchSizeChoosesBetweenDeltaAndFullRescan) {
  struct Case {
    const char* name;
    int paths;
    bool full;
  };
  for (const Case c : {Case{"d256", 256, false}, Case{"f257", 257, true}, Case{"f0", 0, true}}) {
    SCOPED_TRACE(c.name);
    const WatchTarget target = bound_checkout(c.name);
    auto paths = edit(target, std::max(c.paths, 3));
    paths.resize(static_cast<std::size_t>(c.paths));
    fake.clear_requests();
    const std::size_t before = files_uploaded();

    EXPECT_EQ(ingest_changed_paths(client(), target, paths, false), std::nullopt);

    // Settled as committed; the follow-up of the sweep retires it.
    const auto settled = submissions(target);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].full, c.full);
    EXPECT_EQ(settled[0].origin, "watch");
    EXPECT_TRUE(settled[0].jobs_completed);
    EXPECT_FALSE(settled[0].reserved);
    EXPECT_TRUE(settled[0].checkout_guard.has_value());
    EXPECT_GE(files_uploaded() - before, static_cast<std::size_t>(c.paths));
    // Only the full rescan runs as background work.
    bool background = false;
    for (const auto& r : fake.requests()) {
      if (!r.path.ends_with("/files/ingest")) continue;
      EXPECT_EQ(r.header("x-quorvelantrix-ingest-origin"), "watch");
      if (r.header("x-quorvelantrix-background") == "true") background = true;
    }
    EXPECT_EQ(background, c.full);
  }
}

TEST_F(WatchIngestTest, AnOnlyNonSourceChangeFlagsTheRootAndComesBack) {
  const WatchTarget target = bound_checkout("app");
  const std::string image = (fs::path(target.path) / "logo.png").string();
  write_file(image, "png");
  ASSERT_FALSE(session::record_dirty_paths(key_of(target), {image}).empty());

  const auto back = ingest_changed_paths(client(), target, {image}, false);
  EXPECT_EQ(back, (DirtyBatch{{image}, false}));
  EXPECT_TRUE(ingest->uploads().empty());
  EXPECT_TRUE(submissions(target).empty());
  EXPECT_TRUE(session::take_dirty_workspace_snapshot(key_of(target)).force_full);

  // The flag makes the next attempt a full rescan of the checkout.
  EXPECT_EQ(ingest_changed_paths(client(), target, {image}, false), std::nullopt);
  ASSERT_EQ(submissions(target).size(), 1u);
  EXPECT_TRUE(submissions(target)[0].full);
}

// What Git keeps, named by the change feed as the watcher records a file
// event, never goes up, each form in a checkout of its own with a commit:
// a real repository's .git, the same folder spelled .GIT and .Git, a bare
// clone in the checkout and a worktree's folder in .git, scripts and
// notes kept there among their files, and a worktree's .git file. The
// sources alone are read one by one, as the delta reads them; every file
// of the folder with them is handed back for a rescan of the checkout.
TEST_F(WatchIngestTest, NothingGitKeepsGoesUpFromTheChangeFeed) {
  const std::string mark = "git-own-a4";
  int made = 0;
  for (const bool whole : {false, true}) {
    for (const std::string& folder : qx::testing::kGitFolderWays) {
      SCOPED_TRACE(folder + (whole ? ", every file" : ", its sources"));
      const WatchTarget target = bound_checkout("c" + std::to_string(made++));
      const fs::path root(target.path);
      write_file(root / "app.py", "x = 1\n");
      qx::testing::make_git_folders_every_way(root, home, "app.py");
      std::vector<std::string> paths = {(root / "app.py").string()};
      for (const char* kept : {"hooks/pre-commit.sh", "info/notes.md"}) {
        write_file(root / folder / kept, "# " + mark + "\n");
        paths.push_back((root / folder / kept).string());
      }
      if (whole) {
        paths.push_back((root / "inner/.git").string());
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
          if (entry.is_regular_file()) paths.push_back(entry.path().string());
        }
      }
      ASSERT_LE(paths.size(), 256u);
      ASSERT_FALSE(session::record_dirty_paths(key_of(target), paths).empty());
      ingest->clear_uploads();
      for (int round = 0; round < 2; ++round) {
        if (ingest_changed_paths(client(), target, paths, false) == std::nullopt) break;
      }
      bool app_sent = false;
      for (const json& body : ingest->accepted_bodies()) {
        EXPECT_EQ(body.dump().find(mark), std::string::npos);
        for (const json& file : body["files"]) {
          const std::string path = file.value("path", "");
          app_sent = app_sent || path == "app.py";
          for (const fs::path& part : fs::path(path)) {
            EXPECT_FALSE(types::is_git_folder_name(part.native())) << path;
          }
          EXPECT_FALSE(path.starts_with("vendor/mirror.git/")) << path;
        }
      }
      EXPECT_TRUE(app_sent);
    }
  }
}

TEST_F(WatchIngestTest, ADeletedFileIsPushedAsADeletionThroughTheDaemonsFlush) {
  const WatchTarget target = bound_checkout("app");
  const auto paths = edit(target, 1, "gone");
  fs::remove(paths[0]);
  ::qx::testing::CapturedLog log;

  // The daemon's hand-off: a noted path, a due flush, the bound ingest.
  auto pending = std::make_shared<PendingRoots>();
  auto in_flight = std::make_shared<InFlightRoots>();
  const auto start = WatchClock::now();
  pending->note_changed_path(target, paths[0], true, start);
  flush_due_roots(
      pending, in_flight, changed_paths_ingest_for(client()),
      [](std::function<void()> task) { task(); }, start + kPendingDebounce);

  const auto bodies = ingest->accepted_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_TRUE(bodies[0]["files"].empty());
  EXPECT_EQ(bodies[0]["deleted_paths"], json::array({"gone0.py"}));
  EXPECT_EQ(pending->size(), 0u);  // settled: nothing handed back
  const std::string line = "watch: pushed 0 changed + 1 deleted file(s) for " + target.path +
                           " (0 rejected, committed=true)";
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
}

TEST_F(WatchIngestTest, QueuedJobsSettleOnlyWhenNothingWasCommitted) {
  ingest->set_queue_jobs(true);  // each upload a job that completes at once

  // The delta does not wait: its job is left to the sweep's follow-up.
  const WatchTarget delta = bound_checkout("delta");
  const auto edited = edit(delta, 1);
  EXPECT_EQ(ingest_changed_paths(client(), delta, edited, false), std::nullopt);
  const auto settled = submissions(delta);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].job_ids.size(), 1u);
  EXPECT_FALSE(settled[0].jobs_completed);

  // The full rescan waits for its job: committed with a job id is neither
  // answer, so the submission is released and the recorded paths return.
  const WatchTarget target = bound_checkout("app");
  const auto paths = edit(target, 2);
  const auto back = ingest_changed_paths(client(), target, paths, true);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->full_rescan);
  EXPECT_EQ(std::set<std::string>(back->paths.begin(), back->paths.end()),
            std::set<std::string>(paths.begin(), paths.end()));
  EXPECT_TRUE(submissions(target).empty());
  EXPECT_TRUE(session::take_dirty_workspace_snapshot(key_of(target)).force_full);
  EXPECT_FALSE(ingest->job_polls().empty());
}

TEST_F(WatchIngestTest, AnEarlierPendingSubmissionDefersTheBatchUnchanged) {
  const WatchTarget target = bound_checkout("app");
  const auto paths = edit(target, 2);
  session::SubmissionRequest earlier;
  earlier.project_id = kProject;
  earlier.workspace_id = *target.workspace_id;
  earlier.path_versions = {{paths[0], "v"}};
  ASSERT_TRUE(session::record_pending_submission(key_of(target), earlier));

  for (const bool full : {false, true}) {
    EXPECT_EQ(ingest_changed_paths(client(), target, paths, full), (DirtyBatch{paths, full}));
  }
  EXPECT_TRUE(ingest->uploads().empty());
  EXPECT_EQ(submissions(target).size(), 1u);
}

TEST_F(WatchIngestTest, BatchesThatAreNoLongerThisMappingsBusinessAreDropped) {
  const WatchTarget target = bound_checkout("app");
  const auto paths = edit(target, 1);
  WatchTarget other_checkout = target;
  other_checkout.checkout_id = "checkout-v1:elsewhere";
  WatchTarget no_checkout = target;
  no_checkout.checkout_id.reset();
  WatchTarget home_root{home.string(), kProject, target.workspace_id, target.checkout_id};
  struct Case {
    const char* name;
    WatchTarget target;
    bool warned;
  };
  for (const auto& c :
       {Case{"binding names another checkout", other_checkout, true},
        Case{"home folder", home_root, true}, Case{"no checkout id", no_checkout, false}}) {
    SCOPED_TRACE(c.name);
    ::qx::testing::CapturedLog log;
    EXPECT_EQ(ingest_changed_paths(client(), c.target, paths, false), std::nullopt);
    const auto lines = log.lines();
    const std::string warning = "watch: skipped " + c.target.path +
                                " because its root, checkout binding, or API ownership is not "
                                "current";
    EXPECT_EQ(std::find(lines.begin(), lines.end(), warning) != lines.end(), c.warned);
  }
  EXPECT_TRUE(ingest->uploads().empty());
  EXPECT_TRUE(submissions(target).empty());
}

TEST_F(WatchIngestTest, PathsWithoutADurableVersionAreDeferred) {
  const WatchTarget target = bound_checkout("app");
  const std::string unrecorded = (fs::path(target.path) / "new.py").string();
  write_file(unrecorded, "y = 1\n");
  ::qx::testing::CapturedLog log;
  EXPECT_EQ(ingest_changed_paths(client(), target, {unrecorded}, false),
            (DirtyBatch{{unrecorded}, false}));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"watch: durable path-version snapshot unavailable; deferring "
                                      "submission project_id=" +
                                      kProject.to_string()}));
  EXPECT_TRUE(ingest->uploads().empty());
  EXPECT_TRUE(submissions(target).empty());
}

TEST_F(WatchIngestTest, AFailedUploadReleasesTheSubmissionAndHandsTheWorkBack) {
  fake.route("POST", "/api/v1/projects/:p/files/ingest", error(409, "conflict"));
  // The delta hands back what it touched; the rescan what was recorded,
  // as a full rescan again.
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full);
    const WatchTarget target = bound_checkout(full ? "full" : "delta");
    const auto paths = edit(target, 2);
    const auto back = ingest_changed_paths(client(), target, paths, full);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->full_rescan, full);
    EXPECT_EQ(std::set<std::string>(back->paths.begin(), back->paths.end()),
              std::set<std::string>(paths.begin(), paths.end()));
    EXPECT_TRUE(submissions(target).empty());
    // A released full rescan leaves the root flagged; the delta's paths
    // simply stay dirty.
    const auto snapshot = session::take_dirty_workspace_snapshot(key_of(target));
    EXPECT_EQ(snapshot.force_full, full);
    EXPECT_EQ(snapshot.files.size(), 2u);
  }
}

TEST_F(WatchIngestTest, ReconcileWatchesMappedRootsAndDropsUnmappedOnes) {
  const WatchTarget kept = bound_checkout("kept");
  const WatchTarget dropped = bound_checkout("dropped");
  const WatchTarget missing{(home / "missing").string(), kProject, kWorkspace, "checkout-v1:m"};
  auto watcher = FsWatcher::start([](const FsNotification&) {});
  ASSERT_TRUE(watcher);
  std::set<std::string> watched;

  reconcile_watched_roots(**watcher, watched, {kept, dropped, missing, kept});
  EXPECT_EQ(watched, (std::set<std::string>{kept.path, dropped.path}));
  EXPECT_TRUE(session::take_dirty_workspace_snapshot(key_of(missing)).force_full);
  const std::size_t both = (*watcher)->watched_directories();

  // The missing root is tried again once it exists; the unmapped root
  // leaves the set even though its folder vanished under the watcher.
  fs::create_directories(missing.path);
  fs::remove_all(dropped.path);
  reconcile_watched_roots(**watcher, watched, {missing, kept});
  EXPECT_EQ(watched, (std::set<std::string>{kept.path, missing.path}));

  reconcile_watched_roots(**watcher, watched, {});
  EXPECT_TRUE(watched.empty());
  EXPECT_EQ((*watcher)->watched_directories(), 0u);
  EXPECT_GT(both, 0u);
}

TEST(CollectDirtyBatchTest, KeepsOrderAndReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(collect_dirty_batch({"/r/b.py", "/r/\xff.py", "/r/a.py"}, true),
            (DirtyBatch{{"/r/b.py", "/r/\xEF\xBF\xBD.py", "/r/a.py"}, true}));
}

}  // namespace
}  // namespace qx::server
