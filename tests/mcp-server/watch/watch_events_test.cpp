// The watch daemon's inputs: the inotify watcher on real folder trees, the
// handler that turns notifications into channel paths or durable rescans,
// and the set of checkouts it watches, collected from real bindings.
#include "mcp-server/watch/watch_events.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <thread>

#include "fake-service/fake_service.hpp"
#include "mcp-client/checkout/checkout_guard.hpp"
#include "mcp-server/hook_handlers/hook_client.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/watch/dirty_sweep.hpp"
#include "mcp-server/watch/fs_watcher.hpp"
#include "mcp-server/watch/watch_targets.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/dirty_files.hpp"
#include "support/captured_log.hpp"
#include "support/settings_scope.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Owns one freshly made folder under the system temp directory and deletes it with its contents on
// destruction, so each test works on a real tree of its own.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "qx-watch-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which is why the pattern is a mutable
    // string. The result is made canonical because the tests compare paths as text: if the temp
    // directory were reached through a link, one file could otherwise have two spellings.
    root_ = fs::canonical(::mkdtemp(pattern.data()));
  }
  ~TempTree() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, which a
    // destructor must not do.
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  // Creates missing parent folders, then replaces the file's content. The stream is a temporary,
  // so it is flushed and closed before the call returns. With a path such as new/deep/b.txt, two
  // folders and a file appear in quick succession, which the watcher tests use to outrun the
  // adding of watches.
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  fs::path root_;
};

// Every path the watcher reported, and every error, as they arrive.
class Recorder {
 public:
  // The returned callback holds a bare pointer to this recorder, so the recorder must outlive the
  // watcher. The tests declare it first, which makes it the later of the two to be destroyed.
  FsWatcher::Handler handler() {
    return [this](const FsNotification& notification) {
      std::lock_guard lock(mutex_);
      if (const auto* event = std::get_if<FsEvent>(&notification)) {
        // Paths go into a set, so repeated reports of one file collapse into one entry, and
        // neither their number nor their order can be read back.
        paths_.insert(event->paths.begin(), event->paths.end());
      } else {
        errors_.push_back(std::get<FsWatchError>(notification).message);
      }
      changed_.notify_all();
    };
  }
  // Waits until the path is in the set or the limit passes. The predicate is tested before
  // sleeping, so a report that came in before the call is found at once. A path counts as reported
  // until clear() is called.
  bool wait_for(const std::string& path, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return paths_.contains(path); });
  }
  // Returns a copy made under the lock, so a test can loop over it while the handler goes on
  // inserting.
  std::set<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    paths_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> paths_;
  std::vector<std::string> errors_;
};

// A marker written last lets a test know every earlier change has arrived.
void settle(Recorder& recorder, const fs::path& folder) {
  // Numbers the marker files so that each call waits for a name not used before. A reused name
  // could already be in the recorder and end the wait too early.
  static int n = 0;
  const fs::path marker = folder / ("settle-" + std::to_string(++n));
  TempTree::write(marker, "x");
  // A failed ASSERT returns from this helper only. The calling test is marked as failed but still
  // runs its remaining lines.
  ASSERT_TRUE(recorder.wait_for(marker.string()));
}

TEST(FsWatcherTest, ReportsChangesBelowTheRootIncludingFoldersMadeAfterTheWatchStarted) {
  TempTree tree;
  TempTree::write(tree.root() / "src" / "a.txt", "a");
  Recorder recorder;
  auto watcher = FsWatcher::start(recorder.handler());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch(tree.root()));

  // The file lies one level below the watched root and was there before the watch began, so its
  // report shows that existing subfolders are covered too.
  TempTree::write(tree.root() / "src" / "a.txt", "changed");
  EXPECT_TRUE(recorder.wait_for((tree.root() / "src" / "a.txt").string()));

  // A new folder and a file in it, made before the watcher can add the
  // folder: the file is still reported, and later edits inside are seen.
  TempTree::write(tree.root() / "new" / "deep" / "b.txt", "b");
  EXPECT_TRUE(recorder.wait_for((tree.root() / "new" / "deep" / "b.txt").string()));
  TempTree::write(tree.root() / "new" / "deep" / "c.txt", "c");
  EXPECT_TRUE(recorder.wait_for((tree.root() / "new" / "deep" / "c.txt").string()));

  // A renamed folder reports under its new name from then on.
  fs::rename(tree.root() / "new", tree.root() / "moved");
  // Waiting for the new folder name first makes sure the rename has been handled before anything
  // is written below it.
  EXPECT_TRUE(recorder.wait_for((tree.root() / "moved").string()));
  // The write goes into a subfolder of the renamed folder, so the new name has to reach nested
  // folders as well, not just the one that was renamed.
  TempTree::write(tree.root() / "moved" / "deep" / "d.txt", "d");
  EXPECT_TRUE(recorder.wait_for((tree.root() / "moved" / "deep" / "d.txt").string()));
  fs::remove(tree.root() / "src" / "a.txt");
  EXPECT_TRUE(recorder.wait_for((tree.root() / "src" / "a.txt").string()));
}

TEST(FsWatcherTest, LinksAreNotFollowedAndUnwatchStopsReports) {
  TempTree tree;
  TempTree outside;
  fs::create_directories(tree.root() / "checkout");
  fs::create_directories(outside.root() / "elsewhere");
  fs::create_directory_symlink(outside.root() / "elsewhere", tree.root() / "checkout" / "link");
  Recorder recorder;
  auto watcher = FsWatcher::start(recorder.handler());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch(tree.root() / "checkout"));
  // The checkout folder alone is counted. Its one entry is a link to a folder, and following it
  // would make the count 2.
  EXPECT_EQ((*watcher)->watched_directories(), 1u);

  TempTree::write(outside.root() / "elsewhere" / "x.txt", "x");
  // A missing report proves something only once earlier events have had time to arrive, so a
  // marker is written inside the watched folder after the outside file and waited for.
  settle(recorder, tree.root() / "checkout");
  // The search is for the bare file name, so a report would be caught whether it spelled the path
  // through the link or through the real folder.
  for (const auto& path : recorder.paths()) EXPECT_EQ(path.find("x.txt"), std::string::npos) << path;

  (*watcher)->unwatch(tree.root() / "checkout");
  EXPECT_EQ((*watcher)->watched_directories(), 0u);
  recorder.clear();
  TempTree::write(tree.root() / "checkout" / "after.txt", "y");
  // When the check passes, the whole limit is spent waiting for a report that must not come, so it
  // is 300 ms here and not the default five seconds.
  EXPECT_FALSE(recorder.wait_for((tree.root() / "checkout" / "after.txt").string(), 300ms));
}

TEST(FsWatcherTest, OverlappingRootsShareWatchesAndAMissingRootFails) {
  TempTree tree;
  fs::create_directories(tree.root() / "outer" / "inner" / "leaf");
  Recorder recorder;
  auto watcher = FsWatcher::start(recorder.handler());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch(tree.root() / "outer"));
  ASSERT_TRUE((*watcher)->watch(tree.root() / "outer" / "inner"));
  // Outer, inner and leaf make three. The second watch call names a folder already covered and
  // adds nothing to the count.
  EXPECT_EQ((*watcher)->watched_directories(), 3u);

  // Dropping the inner root keeps its folders: the outer root covers them.
  (*watcher)->unwatch(tree.root() / "outer" / "inner");
  EXPECT_EQ((*watcher)->watched_directories(), 3u);
  TempTree::write(tree.root() / "outer" / "inner" / "leaf" / "f.txt", "f");
  EXPECT_TRUE(recorder.wait_for((tree.root() / "outer" / "inner" / "leaf" / "f.txt").string()));

  auto missing = (*watcher)->watch(tree.root() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("absent"), std::string::npos);
  // The failed call for the absent root leaves the existing watches as they were.
  EXPECT_EQ((*watcher)->watched_directories(), 3u);
}

// ---- the handler ----

struct MarkerLog {
  std::vector<std::string> marked;
  std::set<std::string> failing;
  // The callback notes each root in call order before it decides the result, so marked lists
  // attempts, including those that fail. Roots in failing get false, which is how the tests make
  // the persisted count lower than the target count. The callback points at this object, which
  // must outlive it.
  RootRescanMarker marker() {
    return [this](const std::string& root) {
      marked.push_back(root);
      return !failing.contains(root);
    };
  }
};

// Empties the channel without waiting: the zero timeout ends the loop at the first receive that
// yields nothing. This suits the tests because forward_watch_events has already returned when they
// drain.
std::vector<std::string> drain(PathChannel& channel) {
  std::vector<std::string> out;
  while (auto path = channel.receive_for(0ms)) out.push_back(*path);
  return out;
}

TEST(ForwardWatchEventsTest, PathsThatDoNotFitBecomeDurableRescansOfEveryRoot) {
  WatchedRoots roots;
  // The order is deliberately not alphabetical, since /r/three would sort before /r/two. The marks
  // expected below follow the order given here.
  roots.replace({"/r/one", "/r/two", "/r/three"});
  MarkerLog markers;
  // One root refuses its mark. The others must still be tried, and the log must tell the two
  // numbers apart: three targets, two persisted.
  markers.failing.insert("/r/two");

  // One channel state with what must come out of it: the paths delivered in order, and whether the
  // roots are marked for a rescan.
  struct Case {
    const char* name;
    std::size_t capacity;
    bool closed;
    std::vector<std::string> delivered;
    bool rescans;
  };
  // All cases send the same three paths. With capacity 2, /r/one/a and /r/one/b are delivered and
  // /r/two/c does not fit. All three roots are then marked, even /r/three, which had no event, and
  // /r/one, whose paths did get through.
  const std::vector<Case> cases = {
      {"fits", 4, false, {"/r/one/a", "/r/one/b", "/r/two/c"}, false},
      {"two of three fit", 2, false, {"/r/one/a", "/r/one/b"}, true},
      {"receiver gone", 4, true, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker log is shared by the cases, so marks left by the previous one have to be dropped
    // first.
    markers.marked.clear();
    PathChannel channel(c.capacity);
    // Closing before the send plays the part of a receiver that has gone away. Nothing is
    // delivered although there is room for four.
    if (c.closed) channel.close();
    qx::testing::CapturedLog log;
    forward_watch_events(FsEvent{{"/r/one/a", "/r/one/b", "/r/two/c"}}, roots, channel,
                         markers.marker());
    EXPECT_EQ(drain(channel), c.delivered);
    if (c.rescans) {
      EXPECT_EQ(markers.marked, (std::vector<std::string>{"/r/one", "/r/two", "/r/three"}));
      EXPECT_EQ(log.lines(),
                (std::vector<std::string>{"watch: notify channel overflow/disconnect; durable "
                                          "full rescans required targets=3 persisted=2"}));
    } else {
      EXPECT_TRUE(markers.marked.empty());
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST(ForwardWatchEventsTest, AWatcherErrorIsAFidelityLossForEveryRoot) {
  WatchedRoots roots;
  roots.replace({"/r/one", "/r/two"});
  MarkerLog markers;
  PathChannel channel(8);
  qx::testing::CapturedLog log;
  forward_watch_events(FsWatchError{"queue overflowed"}, roots, channel, markers.marker());
  EXPECT_EQ(markers.marked, (std::vector<std::string>{"/r/one", "/r/two"}));
  // An error names no paths, so the channel stays empty although it has room, and the roots are
  // marked directly.
  EXPECT_TRUE(drain(channel).empty());
  ASSERT_EQ(log.lines().size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test. The wording of
  // the reason that follows is left open, and the counts are checked separately.
  EXPECT_EQ(log.lines()[0].rfind("watch: filesystem notification fidelity lost; scheduled durable "
                                 "full rescans reason=",
                                 0),
            0u);
  EXPECT_NE(log.lines()[0].find("targets=2 persisted=2"), std::string::npos);

  // No roots: nothing to mark, the warning still tells.
  WatchedRoots none;
  qx::testing::CapturedLog quiet;
  markers.marked.clear();
  forward_watch_events(FsWatchError{"gone"}, none, channel, markers.marker());
  EXPECT_TRUE(markers.marked.empty());
  ASSERT_EQ(quiet.lines().size(), 1u);
  EXPECT_NE(quiet.lines()[0].find("targets=0 persisted=0"), std::string::npos);
}

TEST(ForwardWatchEventsTest, LookupKeepsListOrderAndSkipsUnknownPaths) {
  const std::map<std::string, std::string> versions{{"/a", "1"}, {"/b", "2"}, {"/c", "3"}};
  // The result follows the requested list, so /c comes before /a although the map itself would
  // give /a first. /x has no version and is left out without an error.
  EXPECT_EQ(lookup_paths_in_map({"/c", "/x", "/a"}, versions),
            (std::vector<std::pair<std::string, std::string>>{{"/c", "3"}, {"/a", "1"}}));
}

// ---- home-bound: durable marks and watched checkouts ----

// A burst of events in a folder asks once whether the folder is Git's, and
// again only once an event names the folder or what makes a repository of
// it; folders above the root are never asked of.
TEST(GitFoldersTest, AFolderIsJudgedOnceUntilAnEventMayHaveChangedWhatItIs) {
  // Counts how often the judge below was asked about each folder. These counts, not just the
  // answers, show whether a remembered verdict was used.
  std::map<std::string, int> asked;
  // The judge's view of the world. The test edits this set behind the back of GitFolders to see
  // when it asks again.
  std::set<std::string> git = {"/w/app/mirror.git"};
  GitFolders folders([&](std::string_view name, const fs::path& folder) {
    ++asked[folder.string()];
    EXPECT_EQ(name, folder.filename().string());
    return git.contains(folder.string());
  });
  // Feeds the event in first and then asks about the same path, so an event that voids a verdict
  // takes effect before the question.
  const auto holds = [&](const std::string& path, bool last = false) {
    folders.note_event(path);
    std::vector<std::string> parts;
    for (const fs::path& part : fs::path(path)) parts.push_back(part.string());
    return folders.holds(parts, 3, last);
  };
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(holds("/w/app/src/deep/f" + std::to_string(i) + ".py"));
    EXPECT_TRUE(holds("/w/app/mirror.git/objects/ab/o" + std::to_string(i)));
  }
  // Two hundred questions led to three calls of the judge. Nothing below mirror.git was asked
  // about, because the search stops at the first folder found to be Git's, and the file names at
  // the end were not judged either.
  EXPECT_EQ(asked, (std::map<std::string, int>{
                       {"/w/app/src", 1}, {"/w/app/src/deep", 1}, {"/w/app/mirror.git", 1}}));
  // The folder's own event, and one for each mark of a repository in it
  // (with a trailing slash as a folder's event may be written), judge it
  // again; a file of another name in it does not. The folder turns a
  // repository and back between the events.
  bool is_git = false;
  // The judge's answer for src is flipped before each event, while is_git follows what GitFolders
  // should believe. The five marks give true, false, true, false, true, with one new question
  // each. Before notes.md the set is flipped once more, but that name voids nothing, so the
  // remembered true must still be returned and the count must not move.
  for (const char* event : {"/w/app/src", "/w/app/src/HEAD", "/w/app/src/objects/",
                            "/w/app/src/refs", "/w/app/src/commondir", "/w/app/src/notes.md"}) {
    SCOPED_TRACE(event);
    const bool mark = std::string_view(event) != "/w/app/src/notes.md";
    const int before = asked["/w/app/src"];
    if (is_git) {
      git.erase("/w/app/src");
    } else {
      git.insert("/w/app/src");
    }
    folders.note_event(event);
    if (mark) is_git = !is_git;
    EXPECT_EQ(holds("/w/app/src/y.py"), is_git);
    EXPECT_EQ(asked["/w/app/src"] - before, mark ? 1 : 0);
  }
  // The final component is judged only when asked for.
  EXPECT_FALSE(holds("/w/app/vendor/mirror2.git"));
  git.insert("/w/app/vendor/mirror2.git");
  EXPECT_TRUE(holds("/w/app/vendor/mirror2.git", true));
  // count() is used here because operator[] would insert an entry for the folder being looked up.
  // The root /w/app itself is also never judged, not just its parent.
  EXPECT_EQ(asked.count("/w"), 0u);
  EXPECT_EQ(asked.count("/w/app"), 0u);
}

// Points HOME at a folder inside a temporary tree, so the registry, the mappings and the dirty
// state that the code reads and writes belong to one test alone.
class WatchHomeTest : public ::testing::Test {
 protected:
  WatchHomeTest() {
    home = tree.root() / "home";
    fs::create_directories(home / ".quorvelantrix");
    settings.set("HOME", home.string());
  }
  // Creates a folder under the test home and binds it to the given project, always in kWorkspace.
  // This also writes to the mappings file, so a test that needs exact mappings must call
  // write_mappings after its last binding.
  fs::path bound_folder(const std::string& name, const types::Uuid& project) {
    const fs::path folder = home / name;
    fs::create_directories(folder);
    auto bound = session::auto_init_folder(folder.string(), kWorkspace, "Team", project, "App");
    // EXPECT is used because ASSERT cannot appear in a function that returns a value.
    EXPECT_TRUE(bound);
    return folder;
  }
  // Replaces the whole registry and adds the outer "projects" member itself, so callers pass just
  // the map from folder path to entry.
  void write_registry(const json& projects) {
    TempTree::write(home / ".quorvelantrix" / "indexed-projects.json",
                    json{{"projects", projects}}.dump());
  }
  // Writes the value as given, without a wrapper, because tests use both the object with a
  // "mappings" member and the bare array.
  void write_mappings(const json& mappings) {
    TempTree::write(home / ".quorvelantrix" / "mappings.json", mappings.dump());
  }

  static inline const types::Uuid kWorkspace =
      *types::Uuid::parse("11111111-1111-4111-8111-111111111111");
  static inline const types::Uuid kOtherWorkspace =
      *types::Uuid::parse("22222222-2222-4222-8222-222222222222");
  static inline const types::Uuid kProject =
      *types::Uuid::parse("33333333-3333-4333-8333-333333333333");
  static inline const types::Uuid kOtherProject =
      *types::Uuid::parse("44444444-4444-4444-8444-444444444444");

  TempTree tree;
  fs::path home;
  qx::testing::ScopedSettings settings;
};

TEST_F(WatchHomeTest, TheDurableMarkAsksTheRootsNextDrainForAFullRescan) {
  const auto mark = durable_root_rescan_marker();
  // A root made of blanks is refused, so no entry can be stored under a meaningless key.
  EXPECT_FALSE(mark("  "));
  const std::string root = (home / "checkout").string();
  // The checkout folder was never created, so a root need not exist on disk to be marked.
  EXPECT_TRUE(mark(root));
  const auto state = session::load_dirty_files_state();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["workspaces"][root]["force_full"], true);

  // A root mapped through a link is marked where the ingest looks: under
  // its canonical path.
  const fs::path real = home / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, home / "linked");
  EXPECT_TRUE(mark((home / "linked").string()));
  const auto after = session::load_dirty_files_state();
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["workspaces"][fs::canonical(real).string()]["force_full"], true);
  // The link's own spelling must not get an entry as well, or one checkout would have its state
  // under two keys.
  EXPECT_FALSE((*after)["workspaces"].contains((home / "linked").string()));
}

TEST_F(WatchHomeTest, TargetsAreBoundUnambiguousFoldersSortedByPath) {
  const fs::path beta = bound_folder("beta", kProject);
  const fs::path alpha = bound_folder("alpha", kProject);
  const fs::path contested = bound_folder("contested", kProject);
  const fs::path unbound = home / "unbound";
  fs::create_directories(unbound);
  // auto_init_folder wrote mappings; the test states its own.
  write_registry({{alpha.string(), {{"project_id", kProject.to_string()}}},
                  {contested.string(), {{"project_id", kProject.to_string()}}},
                  {unbound.string(), {{"project_id", kProject.to_string()}}},
                  {(home / "gone").string(), {{"project_id", kProject.to_string()}}},
                  {"/", {{"project_id", kProject.to_string()}}}});
  // Alpha is also in the registry under a cleaner spelling, and its malformed workspace id here
  // does not cost it its place. Beta is known from this file alone. Contested is claimed for two
  // projects and is dropped, although one claim agrees with its binding. The entry with a number
  // as its path is skipped.
  write_mappings({{"mappings",
                   {{{"path", (alpha / ".").string()}, {"project_id", kProject.to_string()},
                     {"workspace_id", "not-a-uuid"}},
                    {{"path", beta.string()}, {"project_id", kProject.to_string()},
                     {"workspace_id", kWorkspace.to_string()}},
                    {{"path", contested.string()}, {"project_id", kOtherProject.to_string()}},
                    {{"path", contested.string()}, {"project_id", kProject.to_string()}},
                    {{"path", 7}, {"project_id", kProject.to_string()}}}}});

  const auto targets = collect_watch_targets();
  // Of the registry's other entries, unbound has no binding, gone does not exist and "/" is too
  // broad, which leaves alpha and beta.
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].path, alpha.string());  // the registry's spelling, first claim
  EXPECT_EQ(targets[1].path, beta.string());
  for (const auto& target : targets) {
    EXPECT_EQ(target.workspace_id, kWorkspace);
    ASSERT_TRUE(target.checkout_id);
    EXPECT_TRUE(watch_target_still_bound(target));
  }
  EXPECT_EQ(watch_target_paths(targets),
            (std::vector<std::string>{alpha.string(), beta.string()}));
  // The key ignores how the path is spelled and does not depend on the workspace or the checkout
  // id, which are both empty on the left and set on the right.
  EXPECT_EQ(watch_target_key(WatchTarget{(alpha / ".").string(), kProject, {}, {}}),
            watch_target_key(targets[0]));

  // Each copy differs from a target just accepted in one field, so that field alone explains the
  // refusal.
  WatchTarget other_workspace = targets[0];
  other_workspace.workspace_id = kOtherWorkspace;
  EXPECT_FALSE(watch_target_still_bound(other_workspace));
  WatchTarget other_checkout = targets[0];
  other_checkout.checkout_id = targets[1].checkout_id;
  EXPECT_FALSE(watch_target_still_bound(other_checkout));
}

TEST_F(WatchHomeTest, AMappingWhoseWorkspaceDisagreesWithTheBindingIsDropped) {
  const fs::path folder = bound_folder("app", kProject);
  // With an empty registry, the mapping under test is the one possible source of a target.
  write_registry(json::object());
  write_mappings(json::array({{{"path", folder.string()},
                               {"project_id", kProject.to_string()},
                               {"workspace_id", kOtherWorkspace.to_string()}}}));
  EXPECT_TRUE(collect_watch_targets().empty());

  // The bare array form is read like the member; without a workspace the
  // binding's is taken.
  write_mappings(
      json::array({{{"path", folder.string()}, {"project_id", kProject.to_string()}}}));
  const auto targets = collect_watch_targets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].workspace_id, kWorkspace);
}

TEST_F(WatchHomeTest, NothingToReadGivesNoTargetsAndBroadRootsAreRefused) {
  // The test home holds no registry and no mappings yet. Missing files count as empty and are not
  // an error.
  EXPECT_TRUE(collect_watch_targets().empty());
  EXPECT_FALSE(is_allowed_watch_root("/"));
  // The home folder itself is refused, while a bound folder directly below it is allowed.
  EXPECT_FALSE(is_allowed_watch_root(home));
  EXPECT_TRUE(is_allowed_watch_root(bound_folder("app", kProject)));
}

// The sweep moves the hooks' durable work into the pending roots.
TEST_F(WatchHomeTest, SweepSchedulesDurableWorkOfBoundCheckoutsOnly) {
  ::qx::testing::FakeService fake;
  const fs::path big = bound_folder("big", kProject);
  const fs::path small = bound_folder("small", kProject);
  const fs::path forced = bound_folder("forced", kProject);
  const fs::path reserved = bound_folder("reserved", kProject);
  write_registry({{big.string(), {{"project_id", kProject.to_string()}}},
                  {small.string(), {{"project_id", kProject.to_string()}}},
                  {forced.string(), {{"project_id", kProject.to_string()}}},
                  {reserved.string(), {{"project_id", kProject.to_string()}}}});
  // Overwrites the mappings left by the bindings, so the registry alone decides the targets.
  write_mappings({{"mappings", json::array()}});
  // Targets come back sorted by path, and the indexes used below rest on that: 0 is big, 1 is
  // forced, 2 is reserved and 3 is small.
  auto targets = collect_watch_targets();
  ASSERT_EQ(targets.size(), 4u);

  std::vector<std::string> many;
  // Three hundred paths are more than the 256 past which the sweep also asks for a full rescan.
  for (int i = 0; i < 300; ++i) many.push_back((big / ("f" + std::to_string(i) + ".py")).string());
  ASSERT_FALSE(session::record_dirty_paths(big.string(), many).empty());
  ASSERT_FALSE(session::record_dirty_paths(small.string(), {(small / "a.py").string()}).empty());
  // Forced has the rescan flag but no listed paths, so its entry must come from the flag alone.
  ASSERT_TRUE(session::mark_workspace_for_full_rescan(forced.string()));
  ASSERT_FALSE(session::record_dirty_paths(
                   reserved.string(), {(reserved / "r.py").string(), (reserved / "s.py").string()})
                   .empty());
  session::SubmissionRequest request;
  request.project_id = kProject;
  request.workspace_id = kWorkspace;
  // The submission covers r.py but not s.py. Both were recorded as dirty, and neither may be swept
  // while the job runs.
  request.path_versions = {{(reserved / "r.py").string(), "1"}};
  request.checkout_guard = *client::checkout_guard_for_ingest(reserved.string(), kProject, kWorkspace);
  const auto submission = session::record_pending_submission(reserved.string(), request);
  ASSERT_TRUE(submission);
  const types::Uuid job = *types::Uuid::parse("55555555-5555-4555-8555-555555555555");
  // Ties the submission to one job id, whose status the sweep can then ask the service for.
  ASSERT_TRUE(session::settle_pending_submission(reserved.string(), *submission, {job}, false, true));
  // The fake service reports any job of this project as running, which keeps the submission
  // pending through both sweeps.
  fake.route("GET", "/api/v1/projects/" + kProject.to_string() + "/ingest/jobs/:j",
             ::qx::testing::replies::json(R"({"status":"running"})"));

  // Without a checkout id a target is never swept.
  std::vector<WatchTarget> swept = targets;
  WatchTarget anonymous = targets[1];
  anonymous.checkout_id.reset();
  swept.push_back(anonymous);

  const hooks::HookConfig config{"sweep-key", fake.base_url(), big.string(), kProject, kWorkspace};
  const auto client = *hooks::client_from_hook_config(config);
  PendingRoots pending;
  sweep_durable_dirty_state(client, swept, pending);

  // Every durably listed path goes into one batch, with a full rescan past 256.
  const auto big_entry = pending.entry(watch_target_key(targets[0]));
  ASSERT_TRUE(big_entry);
  // The expected size is read back from the durable state instead of being written as 300, so the
  // check is that the sweep dropped none of the paths held there.
  EXPECT_EQ(big_entry->paths.size(), session::take_dirty_workspace_snapshot(big.string()).files.size());
  EXPECT_GE(big_entry->paths.size(), 256u);
  EXPECT_TRUE(big_entry->full_rescan);
  const auto forced_entry = pending.entry(watch_target_key(targets[1]));
  ASSERT_TRUE(forced_entry);
  EXPECT_TRUE(forced_entry->paths.empty());
  EXPECT_TRUE(forced_entry->full_rescan);
  // Its job still runs: the submission's follow-up owns the checkout's
  // durable paths.
  EXPECT_FALSE(pending.entry(watch_target_key(targets[2])));
  EXPECT_TRUE(session::pending_submission_exists(reserved.string(), kProject, kWorkspace));
  const auto small_entry = pending.entry(watch_target_key(targets[3]));
  ASSERT_TRUE(small_entry);
  EXPECT_EQ(small_entry->paths, (std::set<std::string>{(small / "a.py").string()}));
  EXPECT_FALSE(small_entry->full_rescan);

  // Nothing was settled: the next sweep schedules the same work again.
  PendingRoots again;
  sweep_durable_dirty_state(client, targets, again);
  EXPECT_TRUE(again.entry(watch_target_key(targets[3])));
  EXPECT_TRUE(again.entry(watch_target_key(targets[0])));
}

TEST(WatchUuidPickerTest, YieldsOnlyUuidTextsInAnyAcceptedForm) {
  const json array = json::array({"33333333-3333-4333-8333-333333333333", 5, "nope",
                                  "{44444444-4444-4444-8444-444444444444}",
                                  "urn:uuid:55555555-5555-4555-8555-555555555555",
                                  "66666666666646668666666666666666"});
  std::vector<std::string> seen;
  // The cursor carries the position from call to call, so each call resumes after the last hit.
  // The number and the text "nope" are passed over without ending the loop.
  std::size_t cursor = 0;
  while (auto text = first_uuid_text_in_array(&array, cursor)) seen.push_back(*text);
  // Braces and the urn prefix are removed and the bare 32 digits gain their hyphens, so all
  // accepted forms come out in one spelling.
  EXPECT_EQ(seen, (std::vector<std::string>{"33333333-3333-4333-8333-333333333333",
                                            "44444444-4444-4444-8444-444444444444",
                                            "55555555-5555-4555-8555-555555555555",
                                            "66666666-6666-4666-8666-666666666666"}));
  std::size_t none = 0;
  // A null array is accepted and yields nothing.
  EXPECT_FALSE(first_uuid_in_array(nullptr, none));
}

TEST(HostedCheckoutsTest, SharedCheckoutIdsAreLeftOutEntirelyAndTheRestSorted) {
  auto target = [](const char* path, int n, bool workspace) {
    // A UUID has 36 characters, and one more byte holds the terminator. The number is padded to
    // the 12 digits of the last group, so 1 ends in 000000000001.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    WatchTarget t{path, *types::Uuid::parse(id), std::nullopt, std::nullopt};
    if (workspace) t.workspace_id = t.project_id;
    return t;
  };
  const std::vector<WatchTarget> targets = {target("/a", 1, true), target("/b", 2, true),
                                            target("/c", 3, true), target("/d", 4, false),
                                            target("/e", 5, true)};
  // /b and /c share an id, so both are left out and neither wins. /d has an id of its own but no
  // workspace, and is left out too. The rest sort by checkout id: ck-a puts /e ahead of /a with
  // ck-z, the reverse of path order.
  const std::map<std::string, std::string> checkout_of = {
      {"/a", "ck-z"}, {"/b", "ck-shared"}, {"/c", "ck-shared"}, {"/d", "ck-d"}, {"/e", "ck-a"}};
  const auto hosted = hosted_checkouts_for_targets(
      targets, [&](const WatchTarget& t) -> std::optional<client::CheckoutSnapshot> {
        client::CheckoutSnapshot record{};
        record.checkout_id = checkout_of.at(t.path);
        return record;
      });
  ASSERT_EQ(hosted.size(), 2u);
  EXPECT_EQ(hosted[0].target.path, "/e");
  EXPECT_EQ(hosted[1].target.path, "/a");
}

}  // namespace
}  // namespace qx::server
