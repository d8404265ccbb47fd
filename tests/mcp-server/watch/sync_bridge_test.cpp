// The sync bridge's own files and service: guarded writes and deletes, the
// lock and heartbeat, the stop and reload files, the detached launch, and
// the systemd user unit driven through a fake `systemctl`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "mcp-server/cli.hpp"
#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-server/watch/sync_bridge_service.hpp"
#include "mcp-server/watch/watch_control.hpp"
#include "mcp-server/watch/watch_lock.hpp"
#include "mcp-types/process/process.hpp"
#include "support/settings_scope.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives a test a throwaway home directory and points HOME at it, so that paths the bridge code
// derives from HOME, such as the unit under .config/systemd/user, land inside root_ and go away
// with the object. Create it before asking for any such path: a plan or helper path taken earlier
// would belong to the real home.
class BridgeHome {
 public:
  BridgeHome() {
    std::string pattern = (fs::temp_directory_path() / "qx-bridge-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer it is given, which is why pattern is a
    // mutable string. Resolving the result with canonical matters on hosts where the temp folder
    // is itself a link: the tests compare full paths and error texts, and an unresolved prefix
    // could make equal files look different.
    root_ = fs::canonical(::mkdtemp(pattern.data()));
    settings_.emplace(std::map<std::string, std::string>{{"HOME", root_.string()}});
  }
  ~BridgeHome() {
    // The settings go first, so HOME no longer names the folder by the time it is deleted. The
    // error_code form of remove_all keeps a failed cleanup from throwing out of a destructor.
    settings_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path state() const { return root_ / ".quorvelantrix"; }
  ::qx::testing::ScopedSettings& settings() { return *settings_; }

  // Makes missing parent folders and truncates what was there. The stream is a temporary that
  // closes at the end of its statement, so the text is on disk when the call returns and a script
  // written this way can be run at once.
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string instead of failing. The launch test
  // polls on that, and FakeSystemctl::calls relies on it to report no calls before the log exists.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  fs::path root_;
  // Optional because the override can be built only once root_ is known, and because the
  // destructor has to end it before the folder is removed.
  std::optional<::qx::testing::ScopedSettings> settings_;
};

// Holds `watch.lock` the way a running daemon does, from another open file.
class HeldLock {
 public:
  // An flock lock belongs to the open file description, so this descriptor conflicts with one the
  // tested code opens itself, even within the same process. LOCK_NB makes a second holder fail the
  // expectation instead of hanging the test, so two HeldLock objects on one folder must not
  // overlap.
  explicit HeldLock(const fs::path& folder) {
    fd_ = open_watch_lock(folder);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the descriptor releases the lock but leaves the lock file in place, so a later probe
  // meets a file that exists and is free.
  ~HeldLock() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// Builds a heartbeat with the production encoder. The default pid 4242 and the fixed owner id are
// the identity that the stop request tests use for the watcher, and the default of 3 targets is
// what the health test expects back. Changing one of them here means changing those tests too.
std::string heartbeat_text(const types::Timestamp& at, std::string_view version = kVersion,
                           std::uint32_t pid = 4242, std::uint64_t targets = 3) {
  WatchHeartbeat beat;
  beat.role = std::string(kSyncBridgeRole);
  beat.version = std::string(version);
  beat.pid = pid;
  beat.owner_id = *types::Uuid::parse("0b6f6a7e-3c1d-4c53-9f0e-7d2b1a4c5e6f");
  beat.target_count = targets;
  beat.refreshed_at = at.to_rfc3339(types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
  return encode_watch_heartbeat(beat);
}

// Moves the whole seconds and leaves the rest of the timestamp alone, so an offset of -180 is
// exactly 180 seconds away and the tests can stand right on the edge of the freshness window.
types::Timestamp shifted(const types::Timestamp& t, std::int64_t seconds) {
  types::Timestamp out = t;
  out.seconds += seconds;
  return out;
}

// ---- guarded writes and deletes ----

TEST(SafeEditTest, WritesReplacesAndKeepsEqualContent) {
  BridgeHome home;
  const fs::path file = home.root() / "sub" / "a.txt";
  // An expected pre-image of nullopt means the file must not exist yet. The folder "sub" does not
  // exist either, so this also covers the writer making parent folders. The value inside the
  // result tells whether the content changed.
  auto first = write_file_safely(file, "one\n", PreImage::expected(std::nullopt));
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(*first);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Equal content is a success that reports false. Callers can tell "nothing to do" from "written"
  // without reading the file themselves.
  auto same = write_file_safely(file, "one\n", PreImage::unchecked());
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);

  // The pre-image says "other" while the file holds "one", as if someone had edited it between the
  // read and the write. The writer must give an error and leave the file as it was.
  auto stale = write_file_safely(file, "two\n", PreImage::expected("other\n"));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "Refusing to modify " + file.string() +
                               " because it changed after Quorvelantrix read it. Re-run the command.");
  EXPECT_EQ(BridgeHome::read(file), "one\n");

  // Through a link the real file is replaced and the link stays.
  const fs::path link = home.root() / "link.txt";
  fs::create_symlink(file, link);
  // The pre-image is compared with the content behind the link, "one", not with anything about the
  // link itself.
  ASSERT_TRUE(write_file_safely(link, "three\n", PreImage::expected("one\n")));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(BridgeHome::read(file), "three\n");
  // The real file's folder is the one scanned, since a write that swaps in a finished file by
  // rename needs its temporary file on the same file system as the target.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "a.txt") << "temporary file left behind";
  }
}

TEST(SafeEditTest, DryRunRecordsThePlanAndWritesNothing) {
  BridgeHome home;
  const fs::path file = home.root() / "plan.txt";
  set_dry_run_mode(true);
  setup::DryRunScope scope;
  auto written = write_file_safely(file, "a\nb", PreImage::unchecked());
  ASSERT_TRUE(written);
  // True here means that a real run would have changed the file. The result has the same meaning
  // in both modes, so callers need no separate path for a dry run.
  EXPECT_TRUE(*written);
  EXPECT_FALSE(fs::exists(file));
  const auto plan = take_dry_run_changes();
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].kind, PlannedChangeKind::Create);
  // The missing file counts as 0 lines and 0 bytes. The new text "a\nb" is 3 bytes and 2 lines,
  // because a last line without a newline still counts. The preview gives sizes and withholds the
  // content.
  EXPECT_EQ(plan[0].detail,
            "  (content preview withheld; 0 line(s), 0 byte(s) -> 2 line(s), 3 byte(s))\n");
}

TEST(SafeEditTest, RemovesOnlyTheExactManagedFile) {
  BridgeHome home;
  const fs::path file = home.root() / "managed";
  // A file that is already gone is a success with false, which lets a removal be repeated without
  // error.
  auto missing = remove_managed_file(file, "x");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  BridgeHome::write(file, "edited");
  // Deletion needs the exact content the caller expects. "edited" is not "generated", so the file
  // is taken as changed by the user and kept.
  auto changed = remove_managed_file(file, "generated");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "Refusing to delete " + file.string() +
                                 " because it no longer matches the generated content.");
  EXPECT_TRUE(fs::exists(file));

  const fs::path link = home.root() / "link";
  fs::create_symlink(file, link);
  // The content behind the link does match the expected text, so the refusal comes from the link
  // alone. Deleting through it would either drop the user's link or reach a file elsewhere.
  auto refused = remove_managed_file(link, "edited");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refusing to delete symlinked file " + link.string() +
                                 "; remove the Quorvelantrix content from its target manually.");

  auto removed = remove_managed_file(file, "edited");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(file));
}

// ---- switch, heartbeat and freshness ----

TEST(WatchLockTest, SwitchReadsTrimmedWordsInAnyCase) {
  BridgeHome home;
  // The bridge is on unless the value is one of a few words. " Off " is trimmed and lowered to
  // "off" and disables it; an unset or empty value, "2" and even "disabled" leave it on.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {" Off ", false}, {"0", false},        {"NO", false},
      {"false", false},     {"disabled", true}, {"2", true},       {"", true},
  };
  for (const auto& [value, enabled] : cases) {
    if (value) {
      home.settings().set("QUORVELANTRIX_WATCH", *value);
    } else {
      home.settings().unset("QUORVELANTRIX_WATCH");
    }
    EXPECT_EQ(watch_env_enabled(), enabled) << value.value_or("(unset)");
  }
}

TEST(WatchLockTest, FreshnessWindowIsThreeMinutesBackFiveAhead) {
  const types::Timestamp now = types::Timestamp::now();
  // Both edges belong to the window: an age of 180 seconds is fresh and 181 is not, and 300
  // seconds ahead is fresh while 301 is not. The margin ahead tolerates a clock that was set back
  // after the heartbeat was written. The same now is used to build and to judge the heartbeat, so
  // the edges are exact.
  const std::pair<std::int64_t, bool> cases[] = {
      {0, true}, {-180, true}, {-181, false}, {299, true}, {300, true}, {301, false}, {-100000, false},
  };
  for (const auto& [offset, fresh] : cases) {
    auto beat = types::json::from_text<WatchHeartbeat>(heartbeat_text(shifted(now, offset)));
    ASSERT_TRUE(beat);
    EXPECT_EQ(watch_heartbeat_fresh(*beat, now), fresh) << offset;
  }
  auto beat = *types::json::from_text<WatchHeartbeat>(heartbeat_text(now));
  // From here one field at a time is spoiled and then put right before the next, so each refusal
  // has a single cause. The role is compared with its case, and a time that does not parse counts
  // as not fresh.
  beat.schema_version = 2;
  EXPECT_FALSE(watch_heartbeat_fresh(beat, now));
  beat.schema_version = 1;
  beat.role = "Hosted_Sync_Bridge";
  EXPECT_FALSE(watch_heartbeat_fresh(beat, now));
  beat.role = std::string(kSyncBridgeRole);
  beat.refreshed_at = "yesterday";
  EXPECT_FALSE(watch_heartbeat_fresh(beat, now));
}

TEST(WatchLockTest, HeartbeatRoundTripsAndRefusesLinksAndOversizedFiles) {
  BridgeHome home;
  const fs::path path = home.state() / kWatchHeartbeatFile;
  const auto owner = types::Uuid::new_v4();
  write_watch_heartbeat({path, owner, 77}, 5);
  const std::string text = BridgeHome::read(path);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the changing time out. Member order and the version text are pinned: a new release
  // version has to be entered here as well.
  EXPECT_EQ(text.rfind("{\"schema_version\":1,\"role\":\"hosted_sync_bridge\",\"version\":\"1.0.5\","
                       "\"pid\":77,\"owner_id\":\"" + owner.to_string() + "\",\"target_count\":5,"
                       "\"refreshed_at\":\"", 0), 0u) << text;
  // The time is written in UTC with a numeric offset instead of Z, and the record ends with a
  // newline.
  EXPECT_NE(text.find("+00:00\"}\n"), std::string::npos) << text;
  auto read = read_watch_heartbeat(path);
  ASSERT_TRUE(read && *read);
  EXPECT_TRUE(watch_heartbeat_fresh(**read, types::Timestamp::now()));

  const fs::path missing = home.state() / "none.json";
  // A missing heartbeat is a success that holds no value, while a refused or damaged one is an
  // error. The health check keeps the two apart in its messages.
  auto absent = read_watch_heartbeat(missing);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  // 65,537 bytes is one more than 64 KiB. The content is plain spaces, so nothing but the size and
  // the link is under test, and both refusals share one message.
  BridgeHome::write(home.root() / "big.json", std::string(65'537, ' '));
  fs::create_symlink(home.root() / "big.json", home.root() / "link.json");
  for (const fs::path& bad : {home.root() / "big.json", home.root() / "link.json"}) {
    auto refused = read_watch_heartbeat(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "invalid sync bridge heartbeat file");
  }
  // The writer will not write through a link either.
  write_watch_heartbeat({home.root() / "link.json", owner, 1}, 0);
  // The heartbeat writer returns no result to check, so the unchanged size of the link's target is
  // the evidence that nothing was written through it.
  EXPECT_EQ(BridgeHome::read(home.root() / "big.json").size(), 65'537u);

  BridgeHome::write(path, "{\"schema_version\":1,\"role\":\"hosted_sync_bridge\",\"version\":\"1\","
                          "\"pid\":1,\"owner_id\":\"" + owner.to_string() +
                              "\",\"refreshed_at\":\"x\"}");
  auto incomplete = read_watch_heartbeat(path);
  ASSERT_FALSE(incomplete);
  EXPECT_NE(incomplete.error().find("missing field `target_count`"), std::string::npos)
      << incomplete.error();

  // The record may also be a JSON array with its values in member order: schema, role, version,
  // pid, owner, targets, time. The fourth value, 9, therefore has to come back as the pid.
  BridgeHome::write(path, "[1,\"hosted_sync_bridge\",\"1.0.5\",9,\"" + owner.to_string() +
                              "\",2,\"2026-01-01T00:00:00+00:00\"]");
  auto positional = read_watch_heartbeat(path);
  ASSERT_TRUE(positional && *positional) << (positional ? "" : positional.error());
  EXPECT_EQ((*positional)->pid, 9u);
}

TEST(WatchLockTest, TheLockFileIsTheOwnersAloneWhetherNewOrLeftByAnOlderBuild) {
  BridgeHome home;
  // A umask of 022 takes away only the write bits of group and others, so it does not hide a lock
  // file created with read access for them. The old value is restored after the second open,
  // because the umask belongs to the whole process and would leak into other tests.
  const mode_t saved = ::umask(022);
  const fs::path lock = home.state() / kWatchLockFile;
  // The mask 07777 keeps the setuid, setgid and sticky bits as well, so 0600 means that none of
  // those is set either.
  const auto mode_of = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(lock.c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  const int made = open_watch_lock(home.state());
  ASSERT_GE(made, 0);
  ::close(made);
  EXPECT_EQ(mode_of(), 0600u);

  // Widening the mode by hand stands in for a lock file that is already there. A creation mode has
  // no effect on an existing file, so opening it must tighten the permissions explicitly.
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
  const int reopened = open_watch_lock(home.state());
  ::umask(saved);
  ASSERT_GE(reopened, 0);
  ::close(reopened);
  EXPECT_EQ(mode_of(), 0600u);
}

// ---- stop and reload files ----

TEST(WatchControlTest, StopRequestIsConsumedOnlyWhenAddressedToThisWatcher) {
  BridgeHome home;
  // A request is addressed by pid and owner id together. The pid alone is not enough, because the
  // system can give the same number to a later process.
  const WatchDaemonIdentity self{home.state() / kWatchHeartbeatFile,
                                 *types::Uuid::parse("0b6f6a7e-3c1d-4c53-9f0e-7d2b1a4c5e6f"), 4242};
  const std::string owner = "\"0b6f6a7e-3c1d-4c53-9f0e-7d2b1a4c5e6f\"";
  struct Case {
    const char* name;
    std::string text;
    bool consumed;
  };
  // Objects may have their members in any order and carry extra ones, and arrays list schema,
  // role, pid, owner and time. The refused cases each differ in one point, such as pid 4241 for
  // 4242. In the oversized case the JSON is followed only by blanks, which a parser would accept,
  // so its length is what refuses it.
  const Case cases[] = {
      {"object", "{\"schema_version\":1,\"role\":\"hosted_sync_bridge\",\"pid\":4242,\"owner_id\":" +
                     owner + ",\"requested_at\":\"now\"}\n",
       true},
      {"array", "[1,\"hosted_sync_bridge\",4242," + owner + ",\"t\"]", true},
      {"extra member", "{\"reason\":\"x\",\"requested_at\":\"t\",\"owner_id\":" + owner +
                           ",\"pid\":4242,\"role\":\"hosted_sync_bridge\",\"schema_version\":1}",
       true},
      {"schema 2", "[2,\"hosted_sync_bridge\",4242," + owner + ",\"t\"]", false},
      {"role case", "[1,\"Hosted_Sync_Bridge\",4242," + owner + ",\"t\"]", false},
      {"old pid", "[1,\"hosted_sync_bridge\",4241," + owner + ",\"t\"]", false},
      {"no requested_at", "{\"schema_version\":1,\"role\":\"hosted_sync_bridge\",\"pid\":4242,"
                          "\"owner_id\":" + owner + "}",
       false},
      {"trailing text", "[1,\"hosted_sync_bridge\",4242," + owner + ",\"t\"] x", false},
      {"oversized", "[1,\"hosted_sync_bridge\",4242," + owner + ",\"t\"]" + std::string(65'536, ' '),
       false},
  };
  const fs::path stop = home.state() / kWatchStopFile;
  for (const Case& c : cases) {
    BridgeHome::write(stop, c.text);
    EXPECT_EQ(consume_stop_request(home.state(), self), c.consumed) << c.name;
    // Consuming a request deletes the file. One that is not accepted stays where it is, so a
    // request meant for another watcher is not lost.
    EXPECT_EQ(fs::exists(stop), !c.consumed) << c.name;
    // Clears the refused requests so that the next case starts empty; after a consumed one there
    // is nothing to remove. It also leaves no file for the final check, where a missing request
    // gives false.
    fs::remove(stop);
  }
  EXPECT_FALSE(consume_stop_request(home.state(), self));
}

TEST(WatchControlTest, ReloadMarkerIsConsumedOnce) {
  BridgeHome home;
  // An empty file is enough, since its presence is the whole message.
  BridgeHome::write(home.state() / kWatchReloadFile, "");
  EXPECT_TRUE(consume_reload_request(home.state()));
  EXPECT_FALSE(consume_reload_request(home.state()));
  // A directory of the same name is not a marker: it must neither trigger a reload nor be removed.
  // If it were accepted but could not be deleted, the watcher would reload on every check.
  fs::create_directories(home.state() / kWatchReloadFile);
  EXPECT_FALSE(consume_reload_request(home.state()));
  EXPECT_TRUE(fs::is_directory(home.state() / kWatchReloadFile));
}

// ---- launch ----

TEST(WatchLaunchTest, StartsTheManagedHelperUnlessADaemonHoldsTheLock) {
  BridgeHome home;
  const fs::path marker = home.root() / "launched";
  const fs::path helper = managed_binary_path();
  BridgeHome::write(helper, "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\n");
  fs::permissions(helper, fs::perms::owner_all);
  EXPECT_EQ(background_watcher_program(), helper);

  {
    // The lock is held only inside this block. It is free again for the next launch, where the
    // switch alone has to prevent the start.
    HeldLock daemon(home.state());
    launch_background_watcher();
  }
  home.settings().set("QUORVELANTRIX_WATCH", "off");
  launch_background_watcher();
  // The launch is detached and gives the test nothing to wait on. The pause leaves time for a
  // helper started by mistake to write its marker before the test concludes that neither launch
  // ran.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(marker));

  home.settings().unset("QUORVELANTRIX_WATCH");
  launch_background_watcher();
  // Waits up to 100 times 20 ms, or 2 seconds. It looks for text instead of the file's existence
  // because the shell creates the marker before echo fills it.
  for (int i = 0; i < 100 && BridgeHome::read(marker).empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(BridgeHome::read(marker), "watch\n");
}

TEST(WatchLaunchTest, WithoutTheManagedHelperTheRunningExecutableIsChosen) {
  BridgeHome home;
  // The link under /proc names the test program itself, which is the fallback when no helper file
  // exists in this fresh home.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(background_watcher_program(), self);
}

// ---- service registration and health ----

class FakeSystemctl {
 public:
  explicit FakeSystemctl(const fs::path& folder) : log_(folder / "systemctl.log") {
    program_ = folder / "systemctl";
    // The script logs its arguments and then exits with 1 if a file named "fail-" plus the second
    // argument exists. The first argument is "--user", so the second is the subcommand: after
    // fail("start"), the call "--user start" with a unit is logged and fails. Failed calls
    // therefore still show up in calls().
    BridgeHome::write(program_, "#!/bin/sh\necho \"$*\" >> '" + log_.string() +
                                    "'\n[ -e '" + (folder / "fail-").string() +
                                    "'\"$2\" ] && exit 1\nexit 0\n");
    fs::permissions(program_, fs::perms::owner_all);
    fail_prefix_ = folder / "fail-";
  }
  ServiceManager manager() const { return {program_.string()}; }
  std::string calls() const { return BridgeHome::read(log_); }
  // Empties the log but keeps the failure files, so a subcommand that was made to fail goes on
  // failing for the rest of the test.
  void clear() const { fs::remove(log_); }
  void fail(const std::string& subcommand) const { BridgeHome::write(fail_prefix_.string() + subcommand, ""); }

 private:
  fs::path program_;
  fs::path log_;
  fs::path fail_prefix_;
};

TEST(SyncBridgeServiceTest, PropertyListIsByteExact) {
  auto plist = launch_agent_plist("/Users/a&b/.quorvelantrix/bin/quorvelantrix-mcp");
  ASSERT_TRUE(plist);
  EXPECT_EQ(*plist,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<!-- # Quorvelantrix managed hosted sync bridge: hosted-sync-bridge-v1 -->\n"
            "<plist version=\"1.0\">\n<dict>\n<key>Label</key>\n"
            "<string>com.quorvelantrix.mcp.sync-bridge</string>\n"
            "<key>ProgramArguments</key>\n<array>\n"
            "<string>/Users/a&amp;b/.quorvelantrix/bin/quorvelantrix-mcp</string>\n"
            "<string>watch</string>\n</array>\n<key>RunAtLoad</key>\n<true/>\n"
            "<key>KeepAlive</key>\n<true/>\n<key>ProcessType</key>\n"
            "<string>Background</string>\n</dict>\n</plist>\n");
  // The remaining characters with a meaning in XML are escaped too, so a path cannot close the
  // string element early.
  EXPECT_NE(launch_agent_plist("<'\">")->find("<string>&lt;&apos;&quot;&gt;</string>"),
            std::string::npos);
  // The refused bytes are a newline, DEL, U+0085 encoded as C2 85, and FF, which cannot occur in
  // UTF-8. The third shows that the check works on decoded characters: neither of its bytes is an
  // ASCII control code.
  const std::pair<std::string, std::string> refused[] = {
      {"/a\nb", "Managed helper path contains a control character"},
      {"/a\x7f", "Managed helper path contains a control character"},
      {"/a\xc2\x85", "Managed helper path contains a control character"},
      {"/a\xff", "Managed helper path is not valid UTF-8"},
  };
  for (const auto& [path, message] : refused) {
    auto bad = launch_agent_plist(path);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), message);
    // The systemd unit applies the same checks with the same messages, so a path is refused alike
    // on both platforms.
    EXPECT_EQ(systemd_user_unit(path).error(), message);
  }
}

TEST(SyncBridgeServiceTest, UnitQuotesThePathSoNothingExpands) {
  auto unit = systemd_user_unit("/home/a b/%h/$X;*/quorvelantrix-mcp");
  ASSERT_TRUE(unit);
  // systemd expands a percent sign as a specifier, so it is doubled: "%h" becomes "%%h" and reads
  // back as the plain text. The quotes keep the space from splitting the path, and the other
  // characters stay as they are.
  EXPECT_NE(unit->find("ExecStart=\"/home/a b/%%h/$X;*/quorvelantrix-mcp\" watch\n"),
            std::string::npos)
      << *unit;
  // The marker has to be the very first line, because a later registration recognises a unit it
  // may replace by it.
  EXPECT_EQ(unit->rfind(std::string(kSyncBridgeMarker) + "\n", 0), 0u);
  EXPECT_NE(unit->find("Restart=always\n"), std::string::npos);
  EXPECT_NE(unit->find("WantedBy=default.target\n"), std::string::npos);
  for (std::string_view path : {"/home/a\"b/x", "/home/a'b/x", "/home/a\\b/x"}) {
    auto refused = systemd_user_unit(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(),
              "Managed helper path contains a quote or backslash, which a systemd unit cannot run");
  }
}

// systemd itself reads the quoted path back as the file that exists.
TEST(SyncBridgeServiceTest, SystemdAcceptsTheUnitWhereItsVerifierIsInstalled) {
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
  BridgeHome home;
  // The helper really exists under this awkward name. If systemd split or expanded the quoted
  // path, it would look for another file and the verifier would complain.
  const fs::path helper = home.root() / "odd dir %h $HOME ;*" / "quorvelantrix-mcp";
  BridgeHome::write(helper, "#!/bin/sh\n");
  fs::permissions(helper, fs::perms::owner_all);
  const fs::path unit = home.root() / "com.quorvelantrix.mcp.sync-bridge.service";
  BridgeHome::write(unit, *systemd_user_unit(helper.string()));
  types::Command verify("/usr/bin/systemd-analyze");
  // Without the man page check the result depends on the unit alone, not on which documentation is
  // installed.
  verify.args({"verify", "--man=no", unit.string()});
  auto ran = types::run_process(verify, types::Deadline::after(std::chrono::seconds(30)));
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->status.success()) << ran->out << ran->err;
}

TEST(SyncBridgeServiceTest, RegisterLoadsOnceAndLeavesAnUnchangedUnitAlone) {
  BridgeHome home;
  FakeSystemctl systemctl(home.root());
  auto plan = sync_bridge_service_plan();
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->path, home.root() / ".config/systemd/user/com.quorvelantrix.mcp.sync-bridge.service");

  auto first = register_sync_bridge_service(systemctl.manager());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (SyncBridgeServiceState{SyncBridgeServiceKind::LinuxSystemdUser,
                                            SyncBridgeRegistration::Registered,
                                            SyncBridgeActivation::Loaded, true}));
  EXPECT_EQ(BridgeHome::read(plan->path), plan->content);
  const std::string unit = "com.quorvelantrix.mcp.sync-bridge.service\n";
  // A new unit file has to be reloaded before systemd knows it, so daemon-reload comes first, then
  // enable, then start. The exact comparison pins the order and rules out further calls.
  EXPECT_EQ(systemctl.calls(),
            "--user daemon-reload\n--user enable " + unit + "--user start " + unit);

  // Whether the link for later logins could be made or not, the start
  // decides.
  systemctl.clear();
  // The unit file already matches the plan, so no reload is made, but enable is tried again. Its
  // failure is ignored and the successful start still gives Loaded.
  systemctl.fail("enable");
  auto again = register_sync_bridge_service(systemctl.manager());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->changed);
  EXPECT_EQ(again->activation, SyncBridgeActivation::Loaded);
  EXPECT_EQ(systemctl.calls(), "--user enable " + unit + "--user start " + unit);

  // Now both enable and start fail. The registration itself still succeeds, and the activation
  // tells the caller that nothing was started.
  systemctl.fail("start");
  auto down = register_sync_bridge_service(systemctl.manager());
  ASSERT_TRUE(down);
  EXPECT_EQ(down->activation, SyncBridgeActivation::NotLoaded);

  // A watcher of this version that runs already is left as it is.
  {
    // The held lock is enough for Running: no heartbeat was written in this test. The start that
    // would fail here is not even attempted, and enable remains so that later logins have the
    // link.
    HeldLock daemon(home.state());
    systemctl.clear();
    auto running = register_sync_bridge_service(systemctl.manager());
    ASSERT_TRUE(running);
    EXPECT_EQ(running->activation, SyncBridgeActivation::Running);
    EXPECT_EQ(systemctl.calls(), "--user enable " + unit);
  }

  auto status = sync_bridge_status_for_doctor();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->registration, SyncBridgeRegistration::Registered);

  systemctl.clear();
  auto removed = remove_sync_bridge_service(systemctl.manager());
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, (SyncBridgeServiceState{SyncBridgeServiceKind::LinuxSystemdUser,
                                              SyncBridgeRegistration::Absent,
                                              SyncBridgeActivation::NotLoaded, true}));
  EXPECT_FALSE(fs::exists(plan->path));
  // Only the first call is pinned. The unit must be stopped and disabled while systemd can still
  // find its file, so this comes before any later cleanup calls.
  EXPECT_EQ(systemctl.calls().rfind(
                "--user disable --now com.quorvelantrix.mcp.sync-bridge.service\n", 0),
            0u);
  // Removing an absent unit succeeds without a change, so an uninstall can be repeated.
  auto gone = remove_sync_bridge_service(systemctl.manager());
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->changed);
}

// A service manager that never answers holds no run up: each call ends at
// the limit as a failed one, and the caller launches the watcher instead.
TEST(SyncBridgeServiceTest, AServiceManagerThatNeverAnswersIsAFailedOne) {
  BridgeHome home;
  const fs::path program = home.root() / "systemctl";
  // exec makes the shell become sleep, so ending the process at the limit ends the sleeper too and
  // leaves no child behind.
  BridgeHome::write(program, "#!/bin/sh\nexec sleep 60\n");
  fs::permissions(program, fs::perms::owner_all);
  // The limit applies to a single call. Three calls of 200 ms come to about 0.6 seconds, far below
  // both the 10 seconds allowed at the end and the 60 seconds of one unbounded sleep.
  const ServiceManager manager{program.string(), 200ms};
  const auto started = std::chrono::steady_clock::now();
  auto state = register_sync_bridge_service(manager);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->activation, SyncBridgeActivation::NotLoaded);
  // daemon-reload, enable and start, each cut off.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(SyncBridgeServiceTest, ForeignUnitsAreNeverReplacedOrRemoved) {
  BridgeHome home;
  FakeSystemctl systemctl(home.root());
  const auto plan = *sync_bridge_service_plan();
  // This unit has the right name but no marker, so it belongs to the user.
  BridgeHome::write(plan.path, "[Service]\nExecStart=/usr/bin/true\n");
  const std::string suffix = " because it is not the exact Quorvelantrix-managed file";

  auto registered = register_sync_bridge_service(systemctl.manager());
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "Refusing to replace sync bridge registration " +
                                    plan.path.string() + suffix);
  EXPECT_EQ(sync_bridge_status_for_doctor()->registration, SyncBridgeRegistration::Foreign);
  auto removed = remove_sync_bridge_service(systemctl.manager());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(),
            "Refusing to remove sync bridge registration " + plan.path.string() + suffix);
  EXPECT_EQ(BridgeHome::read(plan.path), "[Service]\nExecStart=/usr/bin/true\n");
  // Both refusals come before any systemctl call. Otherwise the user's own service could be
  // stopped or enabled although its file was left alone.
  EXPECT_TRUE(systemctl.calls().empty());

  // An earlier release's unit carries the marker and is replaced.
  BridgeHome::write(plan.path, std::string(kSyncBridgeMarker) + "\n[Service]\nExecStart=/old\n");
  auto upgraded = register_sync_bridge_service(systemctl.manager());
  ASSERT_TRUE(upgraded) << upgraded.error();
  EXPECT_TRUE(upgraded->changed);
  EXPECT_EQ(BridgeHome::read(plan.path), plan.content);

  fs::remove(plan.path);
  // The link's target does not exist, so a check that followed links would see no file at all and
  // go on to register. The link itself has to be examined.
  fs::create_symlink(home.root() / "elsewhere", plan.path);
  auto linked = register_sync_bridge_service(systemctl.manager());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Refusing to trust sync bridge registration " + plan.path.string() +
                                " because it is a symlink");
}

// A dry run asks the service manager only whether it answers, writes
// nothing, and plans what the run would make and start: the unit, its link
// for later logins, and the service where the manager answers (the
// watcher is then its, with the files a watcher makes), nothing to start
// where a watcher runs already.
TEST(SyncBridgeServiceTest, DryRunPlansWhatTheRunWouldMakeAndStart) {
  struct Case {
    const char* name;
    bool manager_answers;
    bool watcher_runs;
    SyncBridgeActivation activation;
    std::string calls;
  };
  const Case cases[] = {
      {"the manager answers", true, false, SyncBridgeActivation::DryRun,
       "--user show --property=Version\n"},
      {"no manager", false, false, SyncBridgeActivation::NotLoaded,
       "--user show --property=Version\n"},
      {"a watcher runs", true, true, SyncBridgeActivation::Running, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeHome home;
    FakeSystemctl systemctl(home.root());
    if (!c.manager_answers) systemctl.fail("show");
    const auto plan = *sync_bridge_service_plan();
    std::optional<HeldLock> daemon;
    if (c.watcher_runs) {
      // The unit is put in place beforehand, so this case plans it as Unchanged and reports no
      // change, while the other two start without a file and plan a Create.
      BridgeHome::write(plan.path, plan.content);
      daemon.emplace(home.state());
    }
    set_dry_run_mode(true);
    setup::DryRunScope scope;
    auto state = register_sync_bridge_service(systemctl.manager());
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->activation, c.activation);
    EXPECT_EQ(state->changed, !c.watcher_runs);
    EXPECT_EQ(fs::exists(plan.path), c.watcher_runs);
    // With a watcher running there is nothing to start, so the manager is not even asked whether
    // it answers.
    EXPECT_EQ(systemctl.calls(), c.calls);

    std::map<std::string, PlannedChangeKind> planned;
    // Keyed by path, the plan can be compared without depending on the order in which the changes
    // were recorded.
    for (const auto& change : take_dry_run_changes()) planned[change.path] = change.kind;
    // This is the link that enabling the unit would make, as its WantedBy line names
    // default.target. It is planned in all three cases, even when the manager does not answer.
    std::map<std::string, PlannedChangeKind> wanted = {
        {(plan.path.parent_path() / "default.target.wants" / plan.path.filename()).string(),
         PlannedChangeKind::Create}};
    wanted[plan.path.string()] =
        c.watcher_runs ? PlannedChangeKind::Unchanged : PlannedChangeKind::Create;
    // The start and the lock file a started watcher would create are planned only when the manager
    // answers and no watcher runs yet.
    if (c.activation == SyncBridgeActivation::DryRun) {
      wanted["systemd user service com.quorvelantrix.mcp.sync-bridge.service"] =
          PlannedChangeKind::Start;
      wanted[(home.state() / "watch.lock").string()] = PlannedChangeKind::Create;
    }
    EXPECT_EQ(planned, wanted);
  }
}

TEST(SyncBridgeServiceTest, AnOutdatedBridgeIsAskedToStopThenRestarted) {
  BridgeHome home;
  FakeSystemctl systemctl(home.root());
  const auto plan = *sync_bridge_service_plan();
  BridgeHome::write(plan.path, plan.content);
  // The heartbeat is fresh and its lock is held, so the old version 0.9.0 is the one thing that
  // sets this watcher apart from a current one.
  BridgeHome::write(home.state() / kWatchHeartbeatFile,
                    heartbeat_text(types::Timestamp::now(), "0.9.0"));
  HeldLock daemon(home.state());

  auto state = register_sync_bridge_service(systemctl.manager());
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->activation, SyncBridgeActivation::Loaded);
  const std::string stop = BridgeHome::read(home.state() / kWatchStopFile);
  // The stop request copies pid and owner from the heartbeat, which addresses it to the outdated
  // watcher and not to the one that takes its place.
  EXPECT_EQ(stop.rfind("{\"schema_version\":1,\"role\":\"hosted_sync_bridge\",\"pid\":4242,"
                       "\"owner_id\":\"0b6f6a7e-3c1d-4c53-9f0e-7d2b1a4c5e6f\",\"requested_at\":\"",
                       0),
            0u)
      << stop;
  // A restart is needed here because a plain start does nothing for a unit that is already active,
  // and the old program would keep running.
  EXPECT_NE(systemctl.calls().find("--user restart com.quorvelantrix.mcp.sync-bridge.service\n"),
            std::string::npos)
      << systemctl.calls();
}

TEST(SyncBridgeServiceTest, HealthFollowsLockAndHeartbeat) {
  BridgeHome home;
  const fs::path beat = home.state() / kWatchHeartbeatFile;
  const auto now = types::Timestamp::now();
  struct Case {
    const char* name;
    bool held;
    std::optional<std::string> heartbeat;
    std::string detail;
    BridgeRunning running;
    BridgeLevel level;
  };
  // The lock alone decides whether a bridge is running, and the heartbeat then decides how healthy
  // that is. A free lock with no heartbeat is simply down, while a free lock with a heartbeat is
  // degraded: inconsistent if it is fresh, stale if it is 600 seconds old.
  const Case cases[] = {
      {"running", true, heartbeat_text(now), "managed hosted sync bridge is running",
       BridgeRunning::Yes, BridgeLevel::Healthy},
      {"held, missing", true, std::nullopt,
       "managed hosted sync bridge heartbeat is stale or invalid", BridgeRunning::Yes,
       BridgeLevel::Degraded},
      {"held, unreadable", true, "{", "managed hosted sync bridge heartbeat is unreadable",
       BridgeRunning::Yes, BridgeLevel::Degraded},
      {"free, none", false, std::nullopt, "managed hosted sync bridge is not running",
       BridgeRunning::No, BridgeLevel::Down},
      {"free, fresh", false, heartbeat_text(now),
       "managed hosted sync bridge state is inconsistent", BridgeRunning::No,
       BridgeLevel::Degraded},
      {"free, stale", false, heartbeat_text(shifted(now, -600)),
       "managed hosted sync bridge heartbeat is stale or invalid", BridgeRunning::No,
       BridgeLevel::Degraded},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(beat, ec);
    if (c.heartbeat) BridgeHome::write(beat, *c.heartbeat);
    std::optional<HeldLock> lock;
    if (c.held) lock.emplace(home.state());
    const SyncBridgeHealth health = check_sync_bridge_heartbeat();
    EXPECT_EQ(health.detail, c.detail) << c.name;
    EXPECT_EQ(health.running, c.running) << c.name;
    EXPECT_EQ(health.level, c.level) << c.name;
    EXPECT_EQ(health.component, "hosted_sync_bridge");
    // The one-byte text "{" cannot be parsed and has no identity to report. The other heartbeats,
    // including the stale one, still pass on their pid and target count.
    if (c.heartbeat && c.heartbeat->size() > 1) {
      EXPECT_EQ(health.pid, 4242u) << c.name;
      EXPECT_EQ(health.target_count, 3u) << c.name;
    }
  }

  // The stale heartbeat of the last case is still on disk, so this also shows that the switch
  // takes precedence over what the files say.
  home.settings().set("QUORVELANTRIX_WATCH", "off");
  const SyncBridgeHealth off = check_sync_bridge_heartbeat();
  EXPECT_EQ(off.detail, "the hosted sync bridge is disabled by QUORVELANTRIX_WATCH");
  EXPECT_EQ(off.level, BridgeLevel::Disabled);
  EXPECT_FALSE(off.enabled);
}

// After a start the health is read again until a watcher of this version
// runs; one that already does, or a bridge switched off, ends the wait at
// once, and a watcher of another version is only judged once it is over.
TEST(SyncBridgeServiceTest, WaitAfterAStartEndsOnceAWatcherOfThisVersionRuns) {
  BridgeHome home;
  const fs::path beat = home.state() / kWatchHeartbeatFile;
  struct Case {
    const char* name;
    std::optional<std::string> watch;
    std::string version;
    BridgeLevel level;
    bool waits;
  };
  // The second case is Healthy as well and still waits, so it is the version in the heartbeat, not
  // the level, that ends the wait.
  const Case cases[] = {
      {"this version already runs", std::nullopt, std::string(kVersion), BridgeLevel::Healthy,
       false},
      {"another version still runs", std::nullopt, "0.9.0", BridgeLevel::Healthy, true},
      {"switched off", "off", std::string(kVersion), BridgeLevel::Disabled, false},
  };
  constexpr auto kLimit = 400ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.watch) {
      home.settings().set("QUORVELANTRIX_WATCH", *c.watch);
    } else {
      home.settings().unset("QUORVELANTRIX_WATCH");
    }
    BridgeHome::write(beat, heartbeat_text(types::Timestamp::now(), c.version));
    HeldLock daemon(home.state());
    const auto started = std::chrono::steady_clock::now();
    // The second argument is the number of linked checkouts the watcher has to report. Zero takes
    // that condition out, leaving version and switch to decide.
    const SyncBridgeHealth health = await_started_bridge(started, 0, kLimit);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(health.level, c.level);
    if (c.waits) {
      EXPECT_GE(took, kLimit);
      // The wait may overrun its limit of 400 ms by less than 300 ms, which leaves room for the
      // last poll and a slow machine.
      EXPECT_LT(took, kLimit + 300ms);
    } else {
      EXPECT_LT(took, 100ms);
    }
  }
}

// A watcher writes its first heartbeat as it takes its lock, before it has
// read which checkouts it keeps: read then, a repair that started it said
// it "monitors no checkout root" of the checkout it was started for.
TEST(SyncBridgeServiceTest, WaitAfterAStartEndsOnceTheWatcherKeepsTheCheckoutsLinked) {
  BridgeHome home;
  const fs::path beat = home.state() / kWatchHeartbeatFile;
  const auto now = types::Timestamp::now();
  // The limit is far above the 150 ms after which the heartbeat changes, so the wait can end
  // because of the new count and not because time ran out.
  constexpr auto kLimit = 2s;
  {
    SCOPED_TRACE("the watcher reads its checkouts a moment after its lock");
    // Healthy in every respect except that it reports 0 targets while one checkout is expected.
    // Returning at this point would give a target count of 0 and fail the check below.
    BridgeHome::write(beat, heartbeat_text(now, kVersion, 4242, 0));
    HeldLock daemon(home.state());
    const auto started = std::chrono::steady_clock::now();
    std::thread reads([&] {
      std::this_thread::sleep_for(150ms);
      BridgeHome::write(beat, heartbeat_text(types::Timestamp::now(), kVersion, 4242, 1));
    });
    const SyncBridgeHealth health = await_started_bridge(started, 1, kLimit);
    // The thread uses beat by reference and must be joined before the block ends, since destroying
    // a running std::thread terminates the program. The checks come after the join.
    reads.join();
    EXPECT_EQ(health.level, BridgeLevel::Healthy);
    EXPECT_EQ(health.target_count, 1u);
  }
  {
    SCOPED_TRACE("no checkout is linked: the first heartbeat is the answer");
    BridgeHome::write(beat, heartbeat_text(now, kVersion, 4242, 0));
    HeldLock daemon(home.state());
    // The same heartbeat with 0 targets now satisfies an expected count of 0.
    const SyncBridgeHealth health = await_started_bridge(std::chrono::steady_clock::now(), 0, kLimit);
    EXPECT_EQ(health.level, BridgeLevel::Healthy);
    EXPECT_EQ(health.target_count, 0u);
  }
}

TEST(SyncBridgeServiceTest, StopRequestNeedsARunningBridgeWithAnIdentity) {
  BridgeHome home;
  // With the lock free there is no one to stop, which is a success with false and not an error.
  auto idle = request_sync_bridge_stop();
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);

  HeldLock daemon(home.state());
  // A held lock without a heartbeat is an error: something runs, but there is no pid or owner to
  // address the request to.
  auto missing = request_sync_bridge_stop();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "sync bridge lock is held but its heartbeat is missing");

  std::string foreign = heartbeat_text(types::Timestamp::now());
  // Both role names are 18 characters long, so the swap leaves the rest of the JSON valid and only
  // the role is wrong.
  foreign.replace(foreign.find("hosted_sync_bridge"), 18, "other_role_bridge!");
  BridgeHome::write(home.state() / kWatchHeartbeatFile, foreign);
  auto invalid = request_sync_bridge_stop();
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "sync bridge heartbeat identity is invalid");

  BridgeHome::write(home.state() / kWatchHeartbeatFile, heartbeat_text(types::Timestamp::now()));
  auto written = request_sync_bridge_stop();
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(*written);
  // The watcher it names consumes it.
  const WatchDaemonIdentity self{home.state() / kWatchHeartbeatFile,
                                 *types::Uuid::parse("0b6f6a7e-3c1d-4c53-9f0e-7d2b1a4c5e6f"), 4242};
  EXPECT_TRUE(consume_stop_request(home.state(), self));
}

TEST(SyncBridgeServiceTest, LockProbeTellsHeldFreeAndUnreadable) {
  BridgeHome home;
  EXPECT_EQ(probe_watch_lock(home.state()), WatchLockProbe::Free);
  // Probing must not create the lock file, so that a status check leaves no trace in a home where
  // the bridge has not run.
  EXPECT_FALSE(fs::exists(home.state() / kWatchLockFile));
  {
    HeldLock daemon(home.state());
    EXPECT_EQ(probe_watch_lock(home.state()), WatchLockProbe::Held);
  }
  EXPECT_EQ(probe_watch_lock(home.state()), WatchLockProbe::Free);
  fs::remove(home.state() / kWatchLockFile);
  // A directory in the lock file's place cannot be opened as a lock. The probe reports that
  // separately, since calling it Free would claim that no watcher runs.
  fs::create_directories(home.state() / kWatchLockFile);
  EXPECT_EQ(probe_watch_lock(home.state()), WatchLockProbe::Unreadable);
}

}  // namespace
}  // namespace qx::server
