// The watch daemon as a whole: in-process runs with the ingest, the hosted
// refresh and the watcher reconciliation injected, over real checkouts and
// the fake service; and runs of the real executable for the ways it starts
// and ends.
#include "mcp-server/watch/watch_daemon.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-server/editor_places_scope.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/watch/watch_control.hpp"
#include "mcp-server/watch/watch_lock.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/dirty_files.hpp"
#include "mcp-session/git_fixture.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/captured_log.hpp"
#include "support/settings_scope.hpp"
#include "watch_child.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const types::Uuid kDaemonWorkspace = *types::Uuid::parse("11111111-1111-4111-8111-111111111111");
const types::Uuid kDaemonProject = *types::Uuid::parse("33333333-3333-4333-8333-333333333333");
const types::Uuid kDaemonOtherProject = *types::Uuid::parse("44444444-4444-4444-8444-444444444444");

// The banner is split around the project count, so a test can build the line for the number it
// expects.
constexpr std::string_view kBannerStart = "Quorvelantrix watch started \u2014 monitoring ";
constexpr std::string_view kBannerEnd =
    " mapped project(s). Edits re-ingest automatically (debounce 1.5s).\n";

// Polls until the condition holds; false once the limit passes.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
  // The condition is tested before the clock, so it is tried at least once even with a zero limit,
  // and a condition that turns true during the last sleep still counts.
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  // The search goes on one character after each match, so overlapping matches count as well.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A free lock can be taken; another process's lock cannot.
bool watch_lock_free(const fs::path& home) {
  const int fd = ::open((home / ".quorvelantrix" / "watch.lock").c_str(), O_RDWR | O_CLOEXEC);
  // A lock file that cannot be opened, for instance because no watcher has made one, counts as
  // free.
  if (fd < 0) return true;
  const bool held = watch_lock_is_held(fd);
  ::close(fd);
  return !held;
}

void write_stop_request(const fs::path& home, std::uint32_t pid, const types::Uuid& owner) {
  // The pid and the owner id are parameters so that a test can write a request meant for another
  // watcher as well as one for the watcher it runs.
  WatchStopRequest request;
  request.role = std::string(kSyncBridgeRole);
  request.pid = pid;
  request.owner_id = owner;
  request.requested_at = "2026-01-01T00:00:00Z";
  write_text(home / ".quorvelantrix" / kWatchStopFile, types::json::to_text(request));
}

std::optional<WatchHeartbeat> heartbeat_of(const fs::path& home) {
  auto read = read_watch_heartbeat(home / ".quorvelantrix" / kWatchHeartbeatFile);
  // A heartbeat that is missing or cannot be read gives no value, so callers can poll for it.
  if (!read) return std::nullopt;
  return *read;
}

// A home folder with bound checkouts in it.
class WatchHome {
 public:
  WatchHome() {
    std::string pattern = (fs::temp_directory_path() / "qx-daemon-XXXXXX").string();
    // The resolved path matters because tests compare roots and file paths as plain strings with
    // what the daemon reports.
    base_ = fs::canonical(::mkdtemp(pattern.data()));
    // The home is a subfolder of the base, so checkouts and error files can lie beside it and not
    // among the watcher's own state files.
    home_ = base_ / "home";
    fs::create_directories(home_ / ".quorvelantrix");
  }
  ~WatchHome() {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  const fs::path& base() const { return base_; }
  const fs::path& home() const { return home_; }

  // A real git checkout bound to the project; the settings must name this
  // home while it is made.
  fs::path checkout(const fs::path& folder, const types::Uuid& project) {
    fs::create_directories(folder);
    ::qx::testing::run_git(folder, base_, {"init", "-q"});
    EXPECT_TRUE(session::auto_init_folder(folder.string(), kDaemonWorkspace, "Team", project, "App"));
    // The registry grows with each call and is written out whole, so a second checkout keeps the
    // first one's entry. The same folder given twice would replace its entry.
    registry_[folder.string()] = {{"project_id", project.to_string()}};
    write_text(home_ / ".quorvelantrix" / "indexed-projects.json",
               json{{"projects", registry_}}.dump());
    write_text(home_ / ".quorvelantrix" / "mappings.json", json{{"mappings", json::array()}}.dump());
    return folder;
  }

 private:
  fs::path base_;
  fs::path home_;
  json registry_ = json::object();
};

// ---- which checkout an event belongs to ----

TEST(WatchEventOwnerTest, TheDeepestRootOwnsAnEventAndSkippedFoldersBelowItDropIt) {
  const testing::EditorPlacesInstalled editors;
  // Entries 0 and 2 share a root, entry 1 is nested in it and ends in a slash, and entry 3 lies
  // below a folder whose name is skipped when it occurs inside a root.
  const std::vector<WatchTarget> projects = {
      {"/w/outer", kDaemonProject, {}, {}},
      {"/w/outer/inner/", kDaemonOtherProject, {}, {}},
      {"/w/outer", kDaemonOtherProject, {}, {}},
      {"/w/build/app", kDaemonProject, {}, {}},
  };
  struct Case {
    std::string path;
    int owner;  // index into projects, -1 for none
  };
  // The path /w/outer/inner/b.py lies below entries 0, 1 and 2; entry 1 has the deepest root and
  // owns it. A skipped name below the chosen root drops the event altogether instead of passing it
  // to a shallower root.
  const Case cases[] = {
      {"/w/outer/a.py", 0},  // same root twice: the earlier entry
      {"/w/outer/inner/b.py", 1},
      {"/w/outer/innerx/c.py", 0},  // a name prefix is no component prefix
      {"/w/outer/./src//d.py", 0},
      {"/w/outer/node_modules/pkg/x.js", -1},
      {"/w/outer/inner/.git/HEAD", -1},
      {"/w/outer/inner/src/node_modules", -1},
      // What an agent keeps where it works, in any case, and the secret
      // stores, whatever they hold; the rules file at the top is the project's.
      {"/w/outer/.aider.chat.history.md", -1},
      {"/w/outer/inner/.Aider.Input.History", -1},
      {"/w/outer/.aider.tags.cache.v4/cache.db", -1},
      {"/w/outer/.claude/settings.local.json", -1},
      {"/w/outer/inner/.Codex/config.toml", -1},
      {"/w/outer/.password-store/host.gpg", -1},
      {"/w/outer/.local/share/keyrings/login.keyring", -1},
      {"/w/outer/CLAUDE.md", 0},
      // Folders above the root are not the checkout's business.
      {"/w/build/app/src/m.py", 3},
      {"/w/build/app/build/out.o", -1},
      {"/w/outer/\xff/e.py", 0},  // not UTF-8: not tested
      {"/w/other/z.py", -1},
      {"/w", -1},
  };
  for (const Case& c : cases) {
    const WatchTarget* owner = watch_event_owner(projects, c.path);
    if (c.owner < 0) {
      EXPECT_EQ(owner, nullptr) << c.path;
    } else {
      // Addresses are compared and not contents, which tells entry 0 from entry 2 although their
      // roots are the same and shows that the result points into the caller's vector.
      EXPECT_EQ(owner, &projects[static_cast<std::size_t>(c.owner)]) << c.path;
    }
  }
}

// ---- in-process runs ----

struct IngestBatch {
  std::string root;
  std::vector<std::string> paths;
  bool full_rescan = false;
  // When the ingest was called, on the steady clock, so that tests can measure the debounce from
  // their last write.
  Clock::time_point at;
};

// Every call of the injected ingest.
class IngestLog {
 public:
  // The returned function holds a pointer to this log, so the log must outlive the daemon thread;
  // the fixture joins that thread before its members go.
  ChangedPathsIngest ingest() {
    return [this](const WatchTarget& project, const std::vector<std::string>& paths, bool full) {
      std::lock_guard lock(mutex_);
      batches_.push_back({project.path, paths, full, Clock::now()});
      // An empty optional: the injected ingest hands no DirtyBatch back to the daemon.
      return std::optional<DirtyBatch>{};
    };
  }
  std::vector<IngestBatch> batches() const {
    // A copy made under the lock, so a test can walk the batches while the daemon's thread adds
    // more.
    std::lock_guard lock(mutex_);
    return batches_;
  }
  std::vector<IngestBatch> batches_for(const fs::path& root) const {
    std::vector<IngestBatch> out;
    for (auto& batch : batches()) {
      if (batch.root == root.string()) out.push_back(batch);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<IngestBatch> batches_;
};

// Runs the daemon on a thread of the test process. The test and that thread meet in the locked
// text and ingest log, in two atomics, and in the files below HOME, through which the stop request
// travels just as it would between processes.
class WatchDaemonTest : public ::testing::Test {
 protected:
  WatchDaemonTest() {
    // One map serves both the process settings and the environment handed to the daemon, so the
    // two cannot disagree about the home or the service.
    vars_ = {{"HOME", home_.home().string()},
             {"QUORVELANTRIX_API_KEY", "watch-key"},
             {"QUORVELANTRIX_API_URL", fake_.base_url()},
             {"QUORVELANTRIX_INSTALLATION_ID", "aaaaaaaa-1111-4222-8333-bbbbbbbbbbbb"}};
    settings_.emplace(vars_);
    // The hosted messages name this machine.
    write_text(home_.home() / ".quorvelantrix" / "machine-id",
               "cccccccc-2222-4333-8444-dddddddddddd");
    client::reset_local_identities_for_tests();
    // The runtime in force before is remembered and put back in the destructor, so a later test
    // does not find a pointer to a destroyed one.
    previous_runtime_ = types::Runtime::current();
    types::Runtime::set_current(&runtime_);
  }
  ~WatchDaemonTest() override {
    // Still joinable when an assertion ended the test early. Destroying a joinable thread would
    // terminate the whole process, so the daemon is asked to stop, unless it has ended by itself,
    // and is then joined.
    if (daemon_.joinable()) {
      if (!finished_) stop();
      daemon_.join();
    }
    // Shut down after the join, when the daemon can no longer hand work to it.
    runtime_.shutdown(types::Deadline::after(5s));
    types::Runtime::set_current(previous_runtime_);
    client::reset_local_identities_for_tests();
  }

  WatchServices services() {
    // Defaults that keep a run local: output is gathered, ingests are logged, the hosted refresh
    // does nothing and no checkout record is given. A test replaces the parts it is about before
    // calling start.
    WatchServices s;
    s.env = ::qx::testing::environment_of(vars_);
    s.print = [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      printed_ += text;
    };
    s.changed_paths_ingest = [this](const client::McpClient&) { return ingest_.ingest(); };
    s.reconcile = [this](FsWatcher& watcher, std::set<std::string>& watched,
                         const std::vector<WatchTarget>& projects) {
      for (const WatchTarget& project : projects) {
        // A root is entered in the set only after its watch succeeded, so one that failed is tried
        // again at the next call.
        if (!watched.contains(project.path) && watcher.watch(project.path)) {
          watched.insert(project.path);
        }
      }
      // Counted after the loop, so a test that sees a non-zero count knows that the roots have
      // been gone through and its writes can raise events.
      ++reconciled_;
    };
    s.hosted_refresh = [](const client::McpClient&, const std::vector<WatchTarget>&,
                          const types::Uuid&, std::atomic<bool>&, std::atomic<bool>&) {};
    s.checkout_record = [](const WatchTarget&) { return std::optional<client::CheckoutSnapshot>{}; };
    return s;
  }

  void start(WatchServices s) {
    // The services are moved into the thread's function and so live as long as the run. The flag
    // is set after run_watch has returned, which tells the destructor that no stop request is
    // needed.
    daemon_ = std::thread([this, s = std::move(s)] {
      run_watch(s);
      finished_ = true;
    });
  }
  std::string printed() const {
    std::lock_guard lock(mutex_);
    return printed_;
  }
  bool started(std::size_t count) const {
    // In this process's locale, as the daemon prints it.
    const std::string banner =
        console_text(kBannerStart) + std::to_string(count) + std::string(kBannerEnd);
    // Both conditions are needed: the banner gives the number of projects, while the reconcile
    // count shows that watching has begun. Writing on the banner alone could come before the
    // watch.
    return eventually([&] {
      return reconciled_ > 0 && printed().find(banner) != std::string::npos;
    });
  }
  // Asks the daemon to stop as the service management would.
  void stop() {
    // The owner id is known from the heartbeat alone, so the daemon must have written one before
    // it can be stopped.
    const auto beat = heartbeat_of(home_.home());
    ASSERT_TRUE(beat);
    // The pid is that of the test process, since the daemon runs as one of its threads.
    write_stop_request(home_.home(), static_cast<std::uint32_t>(::getpid()), beat->owner_id);
  }
  void expect_stopped_cleanly() {
    ASSERT_TRUE(eventually([&] { return finished_.load(); }));
    // Joined before the files are looked at, and the destructor then finds nothing left to join.
    daemon_.join();
    EXPECT_FALSE(fs::exists(home_.home() / ".quorvelantrix" / kWatchHeartbeatFile));
    // The lock file itself stays after a clean end; what must be gone is the hold on it.
    EXPECT_TRUE(fs::exists(home_.home() / ".quorvelantrix" / "watch.lock"));
    EXPECT_TRUE(watch_lock_free(home_.home()));
  }

  WatchHome home_;
  ::qx::testing::FakeService fake_;
  std::map<std::string, std::string> vars_;
  // Optional because the variables are put together in the constructor's body, after the members
  // have been built.
  std::optional<::qx::testing::ScopedSettings> settings_;
  IngestLog ingest_;
  mutable std::mutex mutex_;
  std::string printed_;
  std::atomic<int> reconciled_{0};
  std::atomic<bool> finished_{false};
  std::thread daemon_;
  types::Runtime* previous_runtime_ = nullptr;
  types::Runtime runtime_{2};
};

TEST_F(WatchDaemonTest, EditsAreRecordedAndReachTheIngestAsOneBatchPerRootAfterTheDebounce) {
  // One checkout lies inside the other, so an edit below inner is under both roots and must reach
  // the inner project alone.
  const fs::path outer = home_.checkout(home_.base() / "outer", kDaemonProject);
  const fs::path inner = home_.checkout(outer / "inner", kDaemonOtherProject);
  fs::create_directories(outer / "src");
  fs::create_directories(outer / "node_modules" / "dep");
  WatchServices s = services();
  // Only the file events may schedule work here.
  s.periods.sweep = 1h;
  start(std::move(s));
  ASSERT_TRUE(started(2)) << printed();

  std::set<std::string> burst;
  for (int i = 0; i < 20; ++i) {
    const fs::path file = outer / "src" / ("f" + std::to_string(i) + ".py");
    write_text(file, "x = " + std::to_string(i) + "\n");
    burst.insert(file.string());
  }
  // Taken after the burst and before the writes to skipped folders, which must not count as edits
  // of the outer root.
  const auto last_outer_write = Clock::now();
  write_text(outer / "node_modules" / "dep" / "index.js", "x");
  write_text(inner / ".git" / "scratch", "x");
  write_text(inner / "x.py", "y = 1\n");
  const auto last_write = Clock::now();

  ASSERT_TRUE(eventually([&] {
    // Waits for both roots, because each has its own batch and nothing here fixes which comes
    // first.
    return !ingest_.batches_for(outer).empty() && !ingest_.batches_for(inner).empty();
  }));
  const IngestBatch outer_batch = ingest_.batches_for(outer).front();
  const IngestBatch inner_batch = ingest_.batches_for(inner).front();
  // Compared as sets, so neither the order of the events nor a path named twice matters.
  EXPECT_EQ(std::set<std::string>(outer_batch.paths.begin(), outer_batch.paths.end()), burst);
  EXPECT_FALSE(outer_batch.full_rescan);
  EXPECT_EQ(inner_batch.paths, std::vector<std::string>{(inner / "x.py").string()});
  // Measured from the last write and not the first: the whole burst has to be followed by 1.5
  // seconds of quiet before it is handed on.
  EXPECT_GE(outer_batch.at - last_outer_write, 1500ms);
  EXPECT_GE(inner_batch.at - last_write, 1500ms);

  // Each event was recorded durably before it was gathered.
  const auto durable = session::take_dirty_workspace_snapshot(outer.string());
  for (const std::string& path : burst) EXPECT_TRUE(durable.files.contains(path)) << path;
  EXPECT_FALSE(durable.files.contains((outer / "node_modules" / "dep" / "index.js").string()));

  stop();
  expect_stopped_cleanly();
  // Counted again after the daemon has ended: neither the skipped writes nor the stop itself led
  // to a second batch.
  EXPECT_EQ(ingest_.batches_for(outer).size(), 1u);
  EXPECT_EQ(ingest_.batches_for(inner).size(), 1u);
}

// What Git keeps inside a watched checkout, made by git itself while the
// daemon runs: a bare repository `git init --bare` makes (its first files
// come before its objects folder does) and pushes fill, and a copy of a
// repository's .git spelled .GIT that a commit then changes. None of their
// paths reaches the ingest, none asks for a full rescan, nothing of them is
// left in the durable state, and the source file changed beside them is
// handed on as before.
TEST_F(WatchDaemonTest, WhatGitKeepsInACheckoutIsLeftOutOfEveryBatch) {
  const fs::path root = home_.checkout(home_.base() / "app", kDaemonProject);
  // The source repository lies outside the watched root, so its own commits raise no events there
  // and only what the pushes and the copy put below the root is tested.
  const fs::path source = home_.base() / "source";
  fs::create_directories(source);
  ::qx::testing::run_git(source, home_.base(), {"init", "-q"});
  write_text(source / "lib.py", "x = 1\n");
  ::qx::testing::run_git(source, home_.base(), {"add", "lib.py"});
  ::qx::testing::run_git(source, home_.base(), {"commit", "-q", "-m", "one"});
  WatchServices s = services();
  s.periods.sweep = 1h;
  start(std::move(s));
  ASSERT_TRUE(started(1)) << printed();

  const fs::path bare = root / "mirrors" / "app.git";
  const fs::path cased = root / "copy" / ".GIT";
  fs::create_directories(bare.parent_path());
  ::qx::testing::run_git(root / "mirrors", home_.base(), {"init", "-q", "--bare", "app.git"});
  ::qx::testing::run_git(source, home_.base(), {"push", "-q", bare.string(), "main"});
  // A second push unpacks enough loose objects that their events alone
  // would pass the most a root gathers before it is rescanned whole.
  for (int i = 0; i < 90; ++i) {
    // Each file has its own text and so its own blob: 90 blobs, two trees and the commit make 93
    // new objects. That stays below git's default limit of 100, from which a push would be kept as
    // a single pack and raise few events.
    write_text(source / "gen" / ("m" + std::to_string(i) + ".py"), "v = " + std::to_string(i));
  }
  ::qx::testing::run_git(source, home_.base(), {"add", "gen"});
  ::qx::testing::run_git(source, home_.base(), {"commit", "-q", "-m", "many"});
  ::qx::testing::run_git(source, home_.base(), {"push", "-q", bare.string(), "main"});
  fs::create_directories(cased.parent_path());
  fs::copy(source / ".git", cased, fs::copy_options::recursive);
  write_text(root / "copy" / "lib.py", "x = 2\n");
  ::qx::testing::run_git(root / "copy", home_.base(), {"add", "lib.py"});
  ::qx::testing::run_git(root / "copy", home_.base(), {"commit", "-q", "-m", "two"});
  const fs::path changed = root / "src" / "app.py";
  // Written last, after all the git work, so a batch that names it comes when the events of that
  // work have had their chance to be gathered as well.
  write_text(changed, "y = 1\n");

  const auto delivered = [&] {
    for (const IngestBatch& batch : ingest_.batches_for(root)) {
      // A full rescan ends the wait too, so a wrong one is reported by the checks below at once
      // and not as a timeout.
      if (batch.full_rescan || std::find(batch.paths.begin(), batch.paths.end(),
                                         changed.string()) != batch.paths.end()) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(eventually(delivered));
  stop();
  expect_stopped_cleanly();
  const auto in_git = [&](const std::string& path) {
    return path.starts_with(bare.string()) || path.starts_with(cased.string());
  };
  // Looked at after the stop, when no batch can be added any more, so the checks cover all that
  // were handed on.
  for (const IngestBatch& batch : ingest_.batches_for(root)) {
    EXPECT_FALSE(batch.full_rescan);
    for (const std::string& path : batch.paths) EXPECT_FALSE(in_git(path)) << path;
  }
  const auto durable = session::take_dirty_workspace_snapshot(root.string());
  EXPECT_TRUE(durable.files.contains(changed.string()));
  EXPECT_FALSE(durable.force_full);
  // The durable state is checked apart from the batches: a path could be recorded there, and turn
  // up in a later run, without having reached the ingest in this one.
  for (const auto& [path, version] : durable.files) EXPECT_FALSE(in_git(path)) << path;
}

TEST_F(WatchDaemonTest, AnEditTheDurableStateCannotHoldStillAsksTheIngestForAFullRescan) {
  const fs::path root = home_.checkout(home_.base() / "app", kDaemonProject);
  // A folder where the lock file belongs: nothing can be recorded.
  fs::create_directories(home_.home() / ".quorvelantrix" / "dirty-files.lock");
  ::qx::testing::CapturedLog log;
  WatchServices s = services();
  s.periods.sweep = 1h;
  start(std::move(s));
  ASSERT_TRUE(started(1)) << printed();

  const fs::path file = root / "main.py";
  write_text(file, "print(1)\n");
  ASSERT_TRUE(eventually([&] { return !ingest_.batches_for(root).empty(); }));
  const IngestBatch batch = ingest_.batches_for(root).front();
  // With no durable record the path alone is not enough, so the batch asks for a rescan and still
  // names the file that led to it.
  EXPECT_TRUE(batch.full_rescan);
  EXPECT_EQ(batch.paths, std::vector<std::string>{file.string()});
  const std::string warning =
      "watch: could not retain an exact dirty version; requiring a full rescan project_id=" +
      kDaemonProject.to_string() + " path=" + file.string() + " persisted=false";
  const auto lines = log.lines();
  // The whole line is compared, including persisted=false, which says that the request for a
  // rescan could not be recorded either.
  EXPECT_NE(std::find(lines.begin(), lines.end(), warning), lines.end());
  stop();
  expect_stopped_cleanly();
}

TEST_F(WatchDaemonTest, TenThousandEditsInABurstLoseNone) {
  const fs::path root = home_.checkout(home_.base() / "big", kDaemonProject);
  fs::create_directories(root / "gen");
  // The periods are left as they are, unlike in the tests above, so the regular sweep may also
  // help to cover the burst.
  start(services());
  ASSERT_TRUE(started(1)) << printed();

  std::vector<std::string> written;
  for (int i = 0; i < 10'000; ++i) {
    const fs::path file = root / "gen" / ("m" + std::to_string(i) + ".py");
    write_text(file, "v = 1\n");
    written.push_back(file.string());
  }
  // Every path reaches the ingest by name, or the ingest is asked for a
  // full rescan of the root, which covers it.
  const auto covered = [&] {
    // Names are gathered over all batches, since a burst this long may be split: 6,000 paths in
    // one batch and 4,000 in the next would cover it.
    std::set<std::string> named;
    for (const IngestBatch& batch : ingest_.batches_for(root)) {
      // One full rescan is enough, whatever the other batches name.
      if (batch.full_rescan) return true;
      named.insert(batch.paths.begin(), batch.paths.end());
    }
    return std::all_of(written.begin(), written.end(),
                       [&](const std::string& p) { return named.contains(p); });
  };
  // A longer limit than the usual 20 seconds, as ten thousand files have to be written, noticed
  // and handed on.
  EXPECT_TRUE(eventually(covered, 120s));
  stop();
  expect_stopped_cleanly();
}

TEST_F(WatchDaemonTest, AWatcherThatCannotStartClosesTheChannelAndEndsTheDaemonLikeAStop) {
  home_.checkout(home_.base() / "app", kDaemonProject);
  WatchServices s = services();
  // Stands in for a platform that offers no file notification: the factory returns an error in
  // place of a watcher.
  s.start_watcher = [](FsWatcher::Handler) -> Result<std::unique_ptr<FsWatcher>, std::string> {
    return err(std::string("no notification"));
  };
  // The count is raised by hand because started waits for it to be above zero, and here the banner
  // alone has to decide.
  ++reconciled_;  // nothing is watched in this run
  start(std::move(s));
  ASSERT_TRUE(started(1)) << printed();
  // No stop request is written before this, so the daemon has to end by itself and still leave the
  // state of a clean stop.
  expect_stopped_cleanly();
  EXPECT_EQ(count_of(printed(), console_text(kBannerStart)), 1u);
}

TEST_F(WatchDaemonTest, HostedTasksRunOneAtATimeAndEndForGoodWithoutTheEndpoint) {
  const std::string heartbeat = "/api/v1/sync-bridge/heartbeat";
  fake_.route("POST", heartbeat, ::qx::testing::replies::json("{}"));
  const auto heartbeats = [&] {
    std::size_t n = 0;
    // The comparison adds one for each matching request and zero for the others.
    for (const auto& r : fake_.requests()) n += r.method == "POST" && r.path == heartbeat;
    return n;
  };

  // The gate holds a refresh for as long as the test likes, so an overlap would show by count and
  // not by lucky timing. The flag is read and written under the mutex, and the wait tests it again
  // after each wake-up.
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool open = false;
  std::atomic<int> calls{0};
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  WatchServices s = services();
  // All three periods are cut to 20 ms, so many ticks pass within the test's limits.
  s.periods.control = 20ms;
  s.periods.hosted_heartbeat = 20ms;
  s.periods.hosted_refresh = 20ms;
  s.hosted_refresh = [&](const client::McpClient&, const std::vector<WatchTarget>&,
                         const types::Uuid&, std::atomic<bool>&, std::atomic<bool>& busy) {
    // The busy flag must already be set when the refresh is entered; it is what later ticks can
    // see.
    EXPECT_TRUE(busy.load());
    // Keeps the highest number of refreshes inside at the same moment: a second one entering while
    // the first waits at the gate would make it 2.
    most = std::max(most.load(), ++running);
    ++calls;
    std::unique_lock lock(gate_mutex);
    gate.wait(lock, [&] { return open; });
    --running;
  };
  // A failed assertion must not leave a refresh waiting on this frame.
  struct OpenGate {
    std::function<void()> open;
    ~OpenGate() { open(); }
  } open_at_exit{[&] {
    {
      std::lock_guard lock(gate_mutex);
      open = true;
    }
    gate.notify_all();
  }};
  start(std::move(s));
  // No checkout is bound, so the banner counts 0 projects; the reconcile step still runs, and
  // counts, with an empty list.
  ASSERT_TRUE(started(0)) << printed();

  // While the first refresh is held, further ticks start none; the
  // heartbeats go on.
  ASSERT_TRUE(eventually([&] { return calls == 1; }));
  ASSERT_TRUE(eventually([&] { return heartbeats() >= 5; })) << [&] {
    std::string seen;
    for (const auto& r : fake_.requests()) seen += r.method + " " + r.path + "\n";
    return seen;
  }();
  // Five heartbeats have gone out while the first refresh was held, and none of the ticks behind
  // them started another.
  EXPECT_EQ(calls, 1);
  {
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate.notify_all();
  // With the gate open the refreshes follow one another again, which shows that the first one's
  // end released the next.
  ASSERT_TRUE(eventually([&] { return calls >= 3; }));
  EXPECT_EQ(most, 1);

  // A deployment without the endpoint switches both hosted tasks off. The
  // refusal is counted where it is given: the first may come before any
  // clearing of the record, and after it none follows.
  std::atomic<int> refused{0};
  fake_.route("POST", heartbeat, [&](const ::qx::testing::RecordedRequest&) {
    ++refused;
    return ::qx::testing::replies::error(404, "no such route");
  });
  ASSERT_TRUE(eventually([&] { return refused >= 1; }));
  // Reload markers count control ticks: each is taken on one.
  const fs::path reload = home_.home() / ".quorvelantrix" / kWatchReloadFile;
  const auto control_ticks = [&](int n) {
    for (int tick = 0; tick < n; ++tick) {
      // The daemon takes the marker away, so its absence is the sign that a control tick has run.
      // Waiting for that before writing the next one keeps two markers from being counted as one.
      write_text(reload, "");
      ASSERT_TRUE(eventually([&] { return !fs::exists(reload); }));
    }
  };
  control_ticks(2);  // the 404 has been taken in by now
  // Both counts are read after the refusal has been taken in, so a call already under way at that
  // time is not held against the daemon.
  const int calls_then = calls;
  const std::size_t heartbeats_then = heartbeats();
  // With equal periods, ten more control ticks leave time for several heartbeats and refreshes, so
  // unchanged counts mean that both are off and not merely late.
  control_ticks(10);
  EXPECT_EQ(calls, calls_then);
  EXPECT_EQ(heartbeats(), heartbeats_then);
  stop();
  expect_stopped_cleanly();
}

// ---- the real executable ----

using testing::WatchChild;

TEST(WatchProcessTest, DisabledLockedOutAndSignedOutRunsEndAtOnceWithStatusZero) {
  {
    WatchHome home;
    // The value has blanks around it and mixed case, so it checks that the switch is read loosely,
    // while the message names the plain form.
    const auto run = testing::run_executable(
        {"watch"}, testing::clean_env({{"HOME", home.home().string()},
                                       {"QUORVELANTRIX_WATCH", " Off "}}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Quorvelantrix watch is disabled (QUORVELANTRIX_WATCH=0).\n");
    // The switch is looked at before the lock, so a disabled run leaves no lock file behind.
    EXPECT_FALSE(fs::exists(home.home() / ".quorvelantrix" / "watch.lock"));
  }
  {
    // Another process holds the lock; its heartbeat stays byte for byte.
    WatchHome home;
    const fs::path folder = home.home() / ".quorvelantrix";
    const std::string theirs =
        R"({"schema_version":1,"role":"hosted_sync_bridge","version":"1.0.5","pid":1,)"
        R"("owner_id":"55555555-5555-4555-8555-555555555555","target_count":3,)"
        R"("refreshed_at":"2026-01-01T00:00:00Z"})"
        "\n";
    write_text(folder / kWatchHeartbeatFile, theirs);
    const int held = open_watch_lock(folder);
    ASSERT_GE(held, 0);
    // An flock lock belongs to the open file description, so the child, which opens the file for
    // itself, is refused for as long as this descriptor stays open.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const auto run = testing::run_executable(
        {"watch"}, testing::clean_env({{"HOME", home.home().string()},
                                       {"QUORVELANTRIX_API_KEY", "watch-key"}}));
    ::close(held);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Another Quorvelantrix watcher is already running on this machine.\n");
    // The run that was turned away must not touch a heartbeat that belongs to the holder of the
    // lock.
    EXPECT_EQ(read_text(folder / kWatchHeartbeatFile), theirs);
  }
  {
    WatchHome home;
    const auto run =
        testing::run_executable({"watch"}, testing::clean_env({{"HOME", home.home().string()}}));
    EXPECT_EQ(run.status, 0);
    // The reason in brackets is left open: the line is checked by its beginning, by its end, and
    // by holding a single newline.
    EXPECT_EQ(run.err.rfind("Quorvelantrix watch: no credentials (", 0), 0u) << run.err;
    EXPECT_TRUE(run.err.ends_with("). Run `quorvelantrix-mcp setup` first.\n")) << run.err;
    EXPECT_EQ(count_of(run.err, "\n"), 1u) << run.err;
    EXPECT_FALSE(fs::exists(home.home() / ".quorvelantrix" / kWatchHeartbeatFile));
    // A run without credentials must leave no lock held, so that a watcher can start right after
    // the setup.
    EXPECT_TRUE(watch_lock_free(home.home()));
  }
}

TEST(WatchProcessTest, ARunningWatcherObeysOnlyItsOwnStopRequestAndReloadsWithoutABanner) {
  WatchHome home;
  ::qx::testing::FakeService fake;
  ::qx::testing::ScopedSettings settings({{"HOME", home.home().string()}});
  const fs::path folder = home.home() / ".quorvelantrix";
  WatchChild child(home.base() / "watch.err",
                   testing::clean_env({{"HOME", home.home().string()},
                                       {"QUORVELANTRIX_API_KEY", "watch-key"},
                                       {"QUORVELANTRIX_API_URL", fake.base_url()}}));
  ASSERT_GT(child.pid(), 0);
  const std::string banner = std::string(kBannerStart) + "0" + std::string(kBannerEnd);
  ASSERT_TRUE(eventually([&] { return child.err().find(banner) != std::string::npos; }))
      << child.err();
  const auto beat = heartbeat_of(home.home());
  ASSERT_TRUE(beat);
  // The heartbeat names the process that was started here, so the pid and owner id read from it
  // can address the stop requests below.
  EXPECT_EQ(beat->pid, static_cast<std::uint32_t>(child.pid()));
  EXPECT_EQ(beat->target_count, 0u);
  // The lock is held by the child, which shows that this check sees a hold across processes.
  EXPECT_FALSE(watch_lock_free(home.home()));

  // Requests for another pid or another owner stay where they are; the
  // reload marker taken on the same tick shows they were looked at.
  const types::Uuid stranger = *types::Uuid::parse("66666666-6666-4666-8666-666666666666");
  // Each request is wrong in one field and right in the other, so both have to be compared for the
  // test to pass.
  const std::pair<std::uint32_t, types::Uuid> foreign[] = {
      {beat->pid + 1, beat->owner_id}, {beat->pid, stranger}};
  for (const auto& [pid, owner] : foreign) {
    write_stop_request(home.home(), pid, owner);
    write_text(folder / kWatchReloadFile, "");
    ASSERT_TRUE(eventually([&] { return !fs::exists(folder / kWatchReloadFile); }));
    // The request is left in place and not removed, since it may be meant for another watcher.
    EXPECT_TRUE(fs::exists(folder / kWatchStopFile));
    EXPECT_TRUE(child.running());
  }

  // A reload picks up a newly bound checkout and reports the new count.
  home.checkout(home.base() / "app", kDaemonProject);
  write_text(folder / kWatchReloadFile, "");
  ASSERT_TRUE(eventually([&] {
    return child.err().find("watch: reloaded managed checkout mappings targets=1") !=
           std::string::npos;
  })) << child.err();
  // Polled, because the heartbeat with the new count may be written some time after the reload
  // line.
  EXPECT_TRUE(eventually([&] {
    const auto now = heartbeat_of(home.home());
    return now && now->target_count == 1;
  }));

  // Replaces the foreign request that was still lying in the same file; this one matches in both
  // fields.
  write_stop_request(home.home(), beat->pid, beat->owner_id);
  // Status 0 also rules out an end by signal, which wait reports as 128 plus the signal's number.
  EXPECT_EQ(child.wait(), std::optional<int>(0));
  const std::string err = child.err();
  // One banner over the whole run, although the project count changed from 0 to 1 on the way.
  EXPECT_EQ(count_of(err, kBannerStart), 1u) << err;
  EXPECT_NE(err.find("watch: received managed graceful stop request"), std::string::npos) << err;
  // Unlike a foreign request, the watcher's own is removed, so it cannot stop a later run.
  EXPECT_FALSE(fs::exists(folder / kWatchStopFile));
  EXPECT_FALSE(fs::exists(folder / kWatchHeartbeatFile));
  EXPECT_TRUE(watch_lock_free(home.home()));
}

}  // namespace
}  // namespace qx::server
