// A starting watcher catches up with edits made while none ran: real git
// checkouts indexed against the fake's ingest simulator, then changed,
// compared with their hash manifests, and pushed as targeted ingests; in
// process, and through the real executable started after the edits and
// killed between them.
#include "mcp-server/watch/watch_catch_up.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mcp-client/calls/ingest_local.hpp"
#include "mcp-server/watch/watch_ingest.hpp"
#include "mcp-session/dirty_files.hpp"
#include "support/eventually.hpp"
#include "watch_checkout.hpp"
#include "watch_child.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Binary mode keeps the text byte for byte comparable with the content taken from the upload
// bodies. A file that cannot be opened reads as an empty string, because the stream iterators then
// start at their end.
std::string read_catch_up_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixture sets two views side by side, the files the fake service ended up with and the files
// on disk, so a lost edit or a missed deletion shows as two unequal maps, whichever upload should
// have carried it. The indexing helper makes the baseline that later edits are compared with.
class WatchCatchUpTest : public ::qx::testing::WatchCheckoutHome {
 protected:
  // Indexed as `index` does, and mapped through the registry it leaves.
  WatchTarget indexed(const WatchTarget& target) {
    client::LocalIngestRequest request;
    request.path = target.path;
    request.project_id = kProject;
    request.workspace_id = kWorkspace;
    auto ran = client::run_ingest_local(client(), request);
    // A non-fatal check, because ASSERT cannot be used in a function that returns a value; on
    // failure the test goes on with the target it passed in.
    EXPECT_TRUE(ran.ok()) << (ran ? "" : types::to_string(ran.error()));
    const std::vector<WatchTarget> mapped = collect_watch_targets();
    // A single mapped target is expected here, which is why the first test binds its second
    // checkout after this call and not before.
    EXPECT_EQ(mapped.size(), 1u);
    return mapped.empty() ? target : mapped.front();
  }

  // The source files the service holds: every accepted upload in order.
  std::map<std::string, std::string> served() const {
    // The bodies are replayed into one map: a later upload of a path replaces its text, and inside
    // one body the files go in before the deletions come out. So edit.py sent as "edit = 1" and
    // later as "edit = 2" leaves the second text, and a path in both lists of one body ends up
    // absent.
    std::map<std::string, std::string> files;
    for (const json& body : ingest->accepted_bodies()) {
      for (const json& file : body["files"]) {
        files[file["path"].get<std::string>()] = file.value("content", "");
      }
      for (const json& gone : body.value("deleted_paths", json::array())) {
        files.erase(gone.get<std::string>());
      }
    }
    // The same .py filter as in on_disk, so whatever else an index uploads does not make the two
    // maps differ.
    std::erase_if(files, [](const auto& file) { return !file.first.ends_with(".py"); });
    return files;
  }
  static std::map<std::string, std::string> on_disk(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && entry.path().extension() == ".py") {
        // Keys are relative to the root, as in the upload bodies: <root>/src/new.py is compared as
        // src/new.py.
        files[fs::relative(entry.path(), root).string()] = read_catch_up_file(entry.path());
      }
    }
    return files;
  }

  // The targeted uploads after the first `skip`: changed and deleted paths.
  std::vector<std::pair<std::vector<std::string>, json>> targeted_after(std::size_t skip) const {
    std::vector<std::pair<std::vector<std::string>, json>> out;
    std::size_t seen = 0;
    for (const auto& r : fake.requests()) {
      if (r.method != "POST" || !r.path.ends_with("/files/ingest")) continue;
      // The increment stands first so that it runs for background uploads too: skip counts ingest
      // POSTs as they were sent, whatever their header. With skip 1 the first POST is dropped at
      // seen 0, and the second goes on to the header test at seen 1.
      if (seen++ < skip || r.header("x-quorvelantrix-background") == "true") continue;
      const json body = json::parse(r.body);
      std::vector<std::string> files;
      for (const json& file : body["files"]) files.push_back(file["path"].get<std::string>());
      // A body without deletions yields an empty array, so a caller can compare the second member
      // without testing for the key.
      out.emplace_back(files, body.value("deleted_paths", json::array()));
    }
    return out;
  }

  // No submission of the root is left between recording and settling.
  static bool submissions_settled(const WatchTarget& target) {
    auto state = session::load_dirty_files_state();
    // With no state to load there is no reservation to find, so the root counts as settled.
    if (!state) return true;
    for (const auto& s : session::list_pending_submissions(*state, watch_target_key(target).path)) {
      if (s.reserved) return false;
    }
    return true;
  }

  // The child must share the test's HOME to find the bindings and the index record made in
  // process, and the fake's address so that its uploads land in the same request record.
  testing::EnvChanges child_env() const {
    return testing::clean_env({{"HOME", home.string()},
                               {"QUORVELANTRIX_API_KEY", "watch-key"},
                               {"QUORVELANTRIX_API_URL", fake.base_url()},
                               {"QUORVELANTRIX_INSTALLATION_ID",
                                "aaaaaaaa-1111-4222-8333-bbbbbbbbbbbb"}});
  }
};

TEST_F(WatchCatchUpTest, ChangesSinceTheLastIndexAreNotedAsEventsAndPushedAsOneDelta) {
  const WatchTarget bound = bound_checkout("app");
  const fs::path root(bound.path);
  write_file(root / "keep.py", "keep = 1\n");
  write_file(root / "edit.py", "edit = 1\n");
  write_file(root / "gone.py", "gone = 1\n");
  // The index has to come between the first writes and the edits below: it fixes the content that
  // the catch-up compares with.
  const WatchTarget target = indexed(bound);
  ASSERT_TRUE(target.checkout_id);
  // Bound but never indexed from here: nothing to compare with.
  const WatchTarget fresh = bound_checkout("fresh");
  write_file(fs::path(fresh.path) / "x.py", "x = 1\n");

  write_file(root / "edit.py", "edit = 2\n");
  write_file(root / "new.py", "new = 1\n");
  fs::remove(root / "gone.py");
  auto pending = std::make_shared<PendingRoots>();
  catch_up_watched_roots({target, fresh}, *pending, durable_root_rescan_marker());

  // One root, not two: the fresh checkout adds no entry although it holds x.py.
  EXPECT_EQ(pending->size(), 1u);
  const auto entry = pending->entry(watch_target_key(target));
  ASSERT_TRUE(entry);
  // Pending paths are absolute, and a deleted file is listed beside the changed ones. keep.py is
  // absent because its content is still the indexed one.
  const std::set<std::string> changed = {(root / "edit.py").string(), (root / "new.py").string(),
                                         (root / "gone.py").string()};
  EXPECT_EQ(entry->paths, changed);
  EXPECT_FALSE(entry->full_rescan);
  // Recorded durably first, as an event would be.
  const auto durable = session::take_dirty_workspace_snapshot(watch_target_key(target).path);
  for (const std::string& path : changed) EXPECT_TRUE(durable.files.contains(path)) << path;

  // Taken after the catch-up and before the flush, so that targeted_after passes over the index's
  // own uploads.
  const std::size_t before = ingest->accepted_bodies().size();
  auto in_flight = std::make_shared<InFlightRoots>();
  // The executor runs the task inline, so the upload has ended when this call returns. A clock
  // moved ahead by the debounce makes the entry due at once, without a sleep.
  flush_due_roots(
      pending, in_flight, changed_paths_ingest_for(client()),
      [](std::function<void()> task) { task(); }, WatchClock::now() + kPendingDebounce);
  const auto pushed = targeted_after(before);
  ASSERT_EQ(pushed.size(), 1u);
  // The three absolute paths have become relative names split over two lists: the files still on
  // disk with their content, and the one that is gone.
  EXPECT_EQ(pushed[0].first, (std::vector<std::string>{"edit.py", "new.py"}));
  EXPECT_EQ(pushed[0].second, json::array({"gone.py"}));
  EXPECT_EQ(served(), on_disk(root));

  // A change its path cannot name asks for a rescan instead, durably.
  write_file(root / "odd\\name.py", "odd = 1\n");
  catch_up_watched_roots({target}, *pending, durable_root_rescan_marker());
  const auto rescan = pending->entry(watch_target_key(target));
  ASSERT_TRUE(rescan);
  EXPECT_TRUE(rescan->full_rescan);
  // The same PendingRoots is used as before, so the empty set also shows that the first delta's
  // paths did not stay behind after the flush.
  EXPECT_TRUE(rescan->paths.empty());
  EXPECT_TRUE(session::take_dirty_workspace_snapshot(watch_target_key(target).path).force_full);
}

TEST_F(WatchCatchUpTest, AStartingWatcherUploadsTheEditsMadeWhileNoneRan) {
  const WatchTarget bound = bound_checkout("app");
  const fs::path root(bound.path);
  write_file(root / "keep.py", "keep = 1\n");
  write_file(root / "edit.py", "edit = 1\n");
  write_file(root / "src" / "gone.py", "gone = 1\n");
  const WatchTarget target = indexed(bound);
  // Counted before the child starts, so that whatever it uploads lies after this mark.
  const std::size_t indexed_uploads = ingest->accepted_bodies().size();

  write_file(root / "edit.py", "edit = 2\n");
  write_file(root / "src" / "new.py", "new = 1\n");
  fs::remove(root / "src" / "gone.py");
  // Started after the last edit, so no file event can tell it of the changes; it has to find them
  // by comparing with the index.
  testing::WatchChild child(home / "watch.err", child_env());
  ASSERT_GT(child.pid(), 0);
  // A fatal check, since the lines below read the first element of the list.
  ASSERT_TRUE(qx::testing::eventually([&] { return !targeted_after(indexed_uploads).empty(); }))
      << child.err();
  const auto pushed = targeted_after(indexed_uploads);
  EXPECT_EQ(pushed[0].first, (std::vector<std::string>{"edit.py", "src/new.py"}));
  EXPECT_EQ(pushed[0].second, json::array({"src/gone.py"}));
  EXPECT_EQ(served(), on_disk(root));

  // The start-up lines come first, as they always did.
  const std::string err = child.err();
  const auto banner = err.find("Quorvelantrix watch started \u2014 monitoring 1 mapped project(s).");
  // Position 0 means that nothing at all was printed before the banner.
  EXPECT_EQ(banner, 0u) << err;
  EXPECT_LT(banner, err.find("changed while no watcher ran (2 changed + 1 deleted file(s))"))
      << err;
  // The lock is a state file like the others.
  struct stat lock {};
  ASSERT_EQ(::stat((home / ".quorvelantrix" / "watch.lock").c_str(), &lock), 0);
  // The mask keeps the set-id and sticky bits along with the permissions, so exactly read and
  // write for the owner passes.
  EXPECT_EQ(lock.st_mode & 07777, 0600u);
}

TEST_F(WatchCatchUpTest, EveryEditSurvivesWatchersKilledBetweenThem) {
  const WatchTarget bound = bound_checkout("app");
  const fs::path root(bound.path);
  for (int i = 0; i < 4; ++i) {
    write_file(root / ("f" + std::to_string(i) + ".py"), "v = 0\n");
  }
  const WatchTarget target = indexed(bound);

  // Round 0 edits f0 and removes f3, round 1 edits f1 and removes f2, round 2 writes f2 anew and
  // removes f1. A file under added/ joins in each round, so the end state is f0, f2, a0, a1 and
  // a2, and f2 also covers a path that was deleted and came back.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // A file of its own per round, because the child truncates its error file on opening.
    testing::WatchChild child(home / ("watch-" + std::to_string(round) + ".err"), child_env());
    ASSERT_GT(child.pid(), 0);
    // What the round before left is up once this watcher has caught up.
    ASSERT_TRUE(qx::testing::eventually([&] {
      // Equal maps alone are not enough: in round 0 they are equal from the index on, so the
      // banner shows that this child is up. The settled test keeps the kill from landing between
      // an upload's acceptance and its record.
      return served() == on_disk(root) && submissions_settled(target) &&
             child.err().find("Quorvelantrix watch started") != std::string::npos;
    })) << child.err();
    // Killed before the writes below, so that no running watcher sees them and the next one has to
    // catch up.
    child.kill_now();
    const std::string n = std::to_string(round);
    write_file(root / ("f" + n + ".py"), "v = " + std::to_string(round + 1) + "\n");
    write_file(root / "added" / ("a" + n + ".py"), "a = " + n + "\n");
    fs::remove(root / ("f" + std::to_string(3 - round) + ".py"));
  }
  // The edits of round 2 have no later round to check them, so one more watcher must bring them
  // up.
  testing::WatchChild last(home / "watch-last.err", child_env());
  ASSERT_TRUE(qx::testing::eventually([&] { return served() == on_disk(root); })) << last.err();
}

}  // namespace
}  // namespace qx::server
