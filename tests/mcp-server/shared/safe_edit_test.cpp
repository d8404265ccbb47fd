// Guarded writes of users' files: the recovery backup, a concurrent writer
// at each point where the target is looked at again, restores, and the
// JSON configuration edit cycle.
#include "mcp-server/shared/safe_edit.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/setup/text_edit/config_edit.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "support/dead_process.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;

// Drives the guarded file writer, the restores and the configuration edit cycle on real files in a
// temporary folder that HOME points to, with a second folder standing for everywhere outside it. A
// test names a path, the text it believes is there and the new text, then checks the result, the
// file, its backup and often the folder listing, where leftovers would show. Concurrent writers
// are played by a fault hook that the writer calls at fixed stages. Dry-run tests read the
// collected plan instead and check that the disk is unchanged.
class SafeEdit : public ::testing::Test {
 protected:
  // The hooks below capture test locals by reference. A failed ASSERT leaves a test early, and a
  // hook still set would then refer to variables that are gone.
  void TearDown() override { set_safe_edit_fault_hook({}); }

  static void write(const fs::path& path, const std::string& text, mode_t bits = 0644) {
    ::qx::testing::write_file(path, text, bits);
  }
  static std::string read(const fs::path& path) { return ::qx::testing::read_file(path); }
  static mode_t bits(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  // The suffix goes after the whole name, so settings.json gives settings.json.quorvelantrix.bak.
  // The folder is that of the path as named: for a link, the backup is looked for beside the link,
  // not beside its target.
  static fs::path backup_of(const fs::path& path) {
    return path.parent_path() / (path.filename().string() + ".quorvelantrix.bak");
  }
  // Everything in the folder: a failed write must leave no temporary.
  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  ::qx::testing::TempFolder folder_{"qx-safe-edit"};
  // Must stay after folder_, which it refers to, and before settings_, which reads it to set HOME,
  // because members are built in the order they are declared.
  const fs::path& root_ = folder_.path();
  // The folder is the home folder: links inside it are followed.
  ::qx::testing::ScopedSettings settings_{{{"HOME", root_.string()}}};
  ::qx::testing::TempFolder elsewhere_{"qx-safe-edit-elsewhere"};
};

// Asks for a backup and leaves the mode open; the tests below then see an existing file keep its
// bits and a new one get 0600.
const SafeWriteOptions kBackedUp{.make_backup = true, .owner_only = false, .mode = std::nullopt};

// The backup holds the text from before the first write. The second write replaces "new" with
// "newer" and leaves the backup at "old", since overwriting it would lose the user's own text for
// good.
TEST_F(SafeEdit, FirstManagedChangeKeepsTheOldTextOnceWithItsBits) {
  const fs::path file = root_ / "settings.json";
  write(file, "{\"old\": 1}\n", 0640);

  auto first =
      write_file_safely(file, "{\"new\": 2}\n", PreImage::expected("{\"old\": 1}\n"), kBackedUp);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(*first);
  EXPECT_EQ(read(file), "{\"new\": 2}\n");
  EXPECT_EQ(bits(file), 0640u);
  EXPECT_EQ(read(backup_of(file)), "{\"old\": 1}\n");
  EXPECT_EQ(bits(backup_of(file)), 0640u);

  ASSERT_TRUE(write_file_safely(file, "{\"newer\": 3}\n", PreImage::unchecked(), kBackedUp));
  EXPECT_EQ(read(backup_of(file)), "{\"old\": 1}\n");
  EXPECT_EQ(names(root_),
            (std::vector<std::string>{"settings.json", "settings.json.quorvelantrix.bak"}));

  // A file that did not exist before gets no backup.
  const fs::path fresh = root_ / "deep" / "new.json";
  auto created = write_file_safely(fresh, "{}\n", PreImage::expected(std::nullopt), kBackedUp);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(bits(fresh), 0600u);
  EXPECT_FALSE(fs::exists(backup_of(fresh)));
}

TEST_F(SafeEdit, ALinkInsideTheHomeFolderIsWrittenThroughAndBackedUpBesideItself) {
  const fs::path real = root_ / "dotfiles" / "mcp.json";
  write(real, "one\n");
  const fs::path link = root_ / "mcp.json";
  fs::create_symlink(real, link);

  // The write changes the text of the link's target and keeps the link, while the backup goes
  // beside the link, so nothing is added to dotfiles.
  ASSERT_TRUE(write_file_safely(link, "two\n", PreImage::expected("one\n"), kBackedUp));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(real), "two\n");
  EXPECT_EQ(read(backup_of(link)), "one\n");
  EXPECT_FALSE(fs::exists(backup_of(real)));
  EXPECT_EQ(names(root_ / "dotfiles"), (std::vector<std::string>{"mcp.json"}));

  // The restore reads the backup where the write left it and goes through
  // the link again.
  auto restored = restore_config_backup(link, "two\n", "one\n");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_TRUE(*restored);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(real), "one\n");
  EXPECT_FALSE(fs::exists(backup_of(link)));
}

TEST_F(SafeEdit, ALinkLeavingTheHomeFolderAndTheCheckoutIsRefused) {
  const fs::path outside = elsewhere_.path() / "passwd";
  write(outside, "root:x:0:0\n");
  const fs::path checkout = root_ / "work" / "shop";
  fs::create_directories(checkout / ".git");
  // A checkout outside the home folder: links into it from within it are
  // its own business, links out of it are not.
  const fs::path outer = elsewhere_.path() / "outer";
  fs::create_directories(outer / ".git");
  write(outer / "docs" / "AGENTS.md", "outer\n");
  struct Case {
    std::string name;
    fs::path link;    // the path named to the writer
    fs::path target;  // where it leads
    bool refused;
  };
  const std::vector<Case> cases = {
      {"editor config linked out of home", root_ / ".cursor" / "mcp.json", outside, true},
      {"checkout file linked out", checkout / "CLAUDE.md", outside, true},
      {"folder on the way linked out", root_ / ".codeium" / "windsurf", elsewhere_.path(), true},
      {"checkout outside home, link within it", outer / "AGENTS.md", outer / "docs" / "AGENTS.md",
       false},
      {"checkout outside home, link out of it", outer / "CLAUDE.md", outside, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(c.target, c.link);
    // A folder link is named by a file below it.
    const fs::path named = fs::is_directory(c.link) ? c.link / "passwd" : c.link;
    // Read through the resolved path before the write, so a refused case can show the target
    // unchanged and the allowed one can show that the backup holds the old text.
    const std::string before = read(fs::canonical(named));
    auto written = write_file_safely(named, "ours\n", PreImage::unchecked(), kBackedUp);
    if (!c.refused) {
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(read(c.target), "ours\n");
      EXPECT_EQ(read(backup_of(named)), before);
      continue;
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Refusing to write through the symbolic link " + named.string() +
                                   ": its target " + fs::canonical(named).string() +
                                   " lies outside the home folder and the checkout.");
    EXPECT_EQ(read(fs::canonical(named)), before);
    EXPECT_FALSE(fs::exists(backup_of(named)));
    // The edit cycle of a configuration ends at the same refusal.
    auto record = read_config_for_edit(named, false);
    // The refusal may come at the read or at the write: if the read yields a record, the write
    // made with it must fail.
    if (record) EXPECT_FALSE(write_edited_config(named, "{}\n", *record, false, true));
  }
  EXPECT_EQ(read(outside), "root:x:0:0\n");
  EXPECT_EQ(names(elsewhere_.path()), (std::vector<std::string>{"outer", "passwd"}));
}

// The backup goes beside the path as named: a folder on the way that leads
// out of the home folder is refused even when the file's own link leads
// back into it.
TEST_F(SafeEdit, TheBackupsFolderIsJudgedLikeTheFile) {
  const fs::path real = root_ / "dotfiles" / "settings.json";
  write(real, "mine\n");
  const fs::path away = elsewhere_.path() / "vs";
  fs::create_directories(away);
  fs::create_symlink(real, away / "settings.json");
  fs::create_directory_symlink(away, root_ / ".vscode");
  // The path passes two links: .vscode leads out to vs, and settings.json in there leads back to
  // dotfiles. Judged by the final file alone the write would pass, but its backup would land in
  // vs.
  const fs::path named = root_ / ".vscode" / "settings.json";

  auto refused = write_file_safely(named, "ours\n", PreImage::expected("mine\n"), kBackedUp);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refusing to write through the symbolic link " + named.string() +
                                 ": its target " + (away / "settings.json").string() +
                                 " lies outside the home folder and the checkout.");
  EXPECT_EQ(read(real), "mine\n");
  EXPECT_EQ(names(away), std::vector<std::string>{"settings.json"});
}

// A staged name carries the process id of its writer, and the next write to the same file sweeps
// up those whose process is gone. Both name forms listed in gone are recognised, while leftovers
// of other.json stay where they are.
TEST_F(SafeEdit, StagedFilesOfADeadRunAreRemovedByTheNextWriteBesideThem) {
  const fs::path file = root_ / "settings.json";
  write(file, "{}\n");
  const pid_t dead = qx::testing::dead_process_id();
  const std::string uuid = "0b0f4c1e-8d3a-4c55-9e2b-7f1a2b3c4d5e";
  const std::string live = std::to_string(::getpid());
  const std::vector<std::string> gone = {
      ".settings.json." + std::to_string(dead) + "." + uuid + ".tmp",
      ".settings.json.quorvelantrix.tmp." + std::to_string(dead) + ".0",
  };
  // Each differs from a removable name in one point: a live process, another file's name, or a
  // part that is not a UUID.
  const std::vector<std::string> kept = {
      ".settings.json." + live + "." + uuid + ".tmp",               // a writer still at work
      ".other.json." + std::to_string(dead) + "." + uuid + ".tmp",  // another file's
      ".settings.json." + std::to_string(dead) + ".not-a-uuid.tmp",
  };
  for (const auto& name : gone) write(root_ / name, "partial");
  for (const auto& name : kept) write(root_ / name, "partial");
  // Old enough to be abandoned whatever its process id says.
  const std::string old_live =
      ".settings.json." + live + ".1b0f4c1e-8d3a-4c55-9e2b-7f1a2b3c4d5e.tmp";
  write(root_ / old_live, "partial");
  // Set one minute past the age limit, so age alone gets it removed: its process id is the test's
  // own and still alive.
  fs::last_write_time(root_ / old_live, fs::file_time_type::clock::now() - kAbandonedStagingAge -
                                            std::chrono::minutes(1));

  ASSERT_TRUE(write_file_safely(file, "{\"a\": 1}\n", PreImage::unchecked(), kBackedUp));
  std::vector<std::string> expected = kept;
  expected.push_back("settings.json");
  expected.push_back("settings.json.quorvelantrix.bak");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(root_), expected);
}

TEST_F(SafeEdit, AnUntrustedBackupPathStopsTheWrite) {
  const fs::path file = root_ / "hooks.json";
  for (const bool as_link : {true, false}) {
    write(file, "mine\n");
    // Clears the link left by the first pass before the second makes a folder there. remove_all
    // removes a link itself, not what it leads to.
    fs::remove_all(backup_of(file));
    if (as_link) {
      write(root_ / "elsewhere", "other\n");
      fs::create_symlink(root_ / "elsewhere", backup_of(file));
    } else {
      fs::create_directory(backup_of(file));
    }
    auto refused = write_file_safely(file, "ours\n", PreImage::unchecked(), kBackedUp);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Refusing to trust recovery backup " + backup_of(file).string() +
                  (as_link ? " because it is a symlink." : " because it is not a regular file."));
    EXPECT_EQ(read(file), "mine\n");
  }
}

// The writer looks at the file again at two later points and gives up if the text is no longer
// what it expects. The error tells which look found the change: "preparing the edit" for the
// second read, "backing it up" for the third.
TEST_F(SafeEdit, AWriterAtEitherLookAgainWinsAndNothingOfOursStays) {
  const fs::path file = root_ / "config.toml";
  struct Case {
    SafeEditStage stage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {SafeEditStage::before_second_read, "preparing the edit"},
      {SafeEditStage::before_third_read, "backing it up"},
  };
  for (const Case& c : cases) {
    fs::remove(backup_of(file));
    write(file, "before\n");
    set_safe_edit_fault_hook([&](SafeEditStage stage, const fs::path& target) {
      // Plays the other writer: the text changes just before the chosen read, so that read is the
      // one to notice.
      if (stage == c.stage) write(target, "editor's\n");
    });
    auto refused = write_file_safely(file, "ours\n", PreImage::expected("before\n"), kBackedUp);
    set_safe_edit_fault_hook({});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Refusing to modify " + file.string() +
                                   " because it changed while Quorvelantrix was " + c.message +
                                   ". Re-run the command.");
    EXPECT_EQ(read(file), "editor's\n");
    // No temporary and no backup of a write that gave up.
    EXPECT_EQ(names(root_), std::vector<std::string>{"config.toml"});
  }

  // A file appearing where none was is a change too.
  const fs::path absent = root_ / "appears.json";
  set_safe_edit_fault_hook([&](SafeEditStage stage, const fs::path& target) {
    // Fires before the third read alone, so the file is still absent at the second look.
    if (stage == SafeEditStage::before_third_read) write(target, "theirs\n");
  });
  auto refused = write_file_safely(absent, "ours\n", PreImage::expected(std::nullopt), kBackedUp);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("backing it up"), std::string::npos);
  EXPECT_EQ(read(absent), "theirs\n");
}

// A write that gives up takes away a backup it made itself, as the test above shows, but not one
// from an earlier write. That one holds the user's first text and must outlive the failure.
TEST_F(SafeEdit, AnOlderBackupIsKeptWhenAWriteGivesUp) {
  const fs::path file = root_ / "settings.json";
  write(file, "second\n");
  write(backup_of(file), "first\n");
  set_safe_edit_fault_hook([&](SafeEditStage stage, const fs::path& target) {
    if (stage == SafeEditStage::before_third_read) write(target, "editor's\n");
  });
  EXPECT_FALSE(write_file_safely(file, "ours\n", PreImage::unchecked(), kBackedUp));
  EXPECT_EQ(read(backup_of(file)), "first\n");
}

// restore_config_backup takes the text the caller last saw in the target and the text it saw in
// the backup, and refuses if either no longer matches the disk. The calls go through a stale
// target, a stale backup, a real restore, a missing backup and a target with nothing to restore.
TEST_F(SafeEdit, RestorePutsTheBackupBackAndThenRemovesIt) {
  const fs::path file = root_ / "CLAUDE.md";
  write(file, "user text\n", 0604);
  ASSERT_TRUE(
      write_file_safely(file, "user text\nmanaged block\n", PreImage::unchecked(), kBackedUp));

  // The file now ends with the managed block, so the claim that it holds just "user text" is out
  // of date and is refused, even though that is the very text a restore would put back.
  auto same = restore_config_backup(file, std::string("user text\n"), "user text\n");
  ASSERT_FALSE(same);  // the caller's view of the target is stale
  EXPECT_NE(same.error().find("changed after Quorvelantrix read it"), std::string::npos);

  auto validated_elsewhere =
      restore_config_backup(file, std::string("user text\nmanaged block\n"), "other\n");
  ASSERT_FALSE(validated_elsewhere);
  EXPECT_EQ(validated_elsewhere.error(),
            "Refusing to restore " + file.string() + " because recovery backup " +
                backup_of(file).string() + " changed after it was validated.");

  auto restored =
      restore_config_backup(file, std::string("user text\nmanaged block\n"), "user text\n");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_TRUE(*restored);
  EXPECT_EQ(read(file), "user text\n");
  EXPECT_EQ(bits(file), 0604u);
  EXPECT_FALSE(fs::exists(backup_of(file)));

  auto missing = restore_config_backup(file, std::string("user text\n"), "user text\n");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("is missing."), std::string::npos);

  // A target that already holds the backup's text keeps the backup.
  write(backup_of(file), "user text\n");
  auto unchanged = restore_config_backup(file, std::string("user text\n"), "user text\n");
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_FALSE(*unchanged);
  EXPECT_TRUE(fs::exists(backup_of(file)));
}

TEST_F(SafeEdit, DryRunPlansTheRestoreAndTouchesNothing) {
  const fs::path file = root_ / "AGENTS.md";
  write(file, "a\nb\nmanaged\n");
  write(backup_of(file), "a\nb\n");
  set_dry_run_mode(true);
  DryRunScope scope;
  auto restored = restore_config_backup(file, std::string("a\nb\nmanaged\n"), "a\nb\n");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_TRUE(*restored);
  // The plan lists the file's change before the backup's removal. In that order the only copy of
  // the old text is not dropped until it is back in place.
  const auto plan = take_dry_run_changes();
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].kind, PlannedChangeKind::Modify);
  // The texts are described by size, not shown: "a\nb\nmanaged\n" is 3 lines of 2 + 2 + 8 = 12
  // bytes, and "a\nb\n" is 2 lines of 2 + 2 = 4.
  EXPECT_EQ(plan[0].detail,
            "  (content preview withheld; 3 line(s), 12 byte(s) -> 2 line(s), 4 byte(s))\n");
  EXPECT_EQ(plan[1].kind, PlannedChangeKind::Delete);
  EXPECT_EQ(plan[1].path, backup_of(file).string());
  EXPECT_EQ(read(file), "a\nb\nmanaged\n");
  EXPECT_TRUE(fs::exists(backup_of(file)));
}

// Steps of one dry run find what the steps before them would have left:
// a file one makes and another extends is one creation, the second step's
// backup of it is planned, and a file one step changes and another removes
// is planned removed; a file made and then removed is no change at all.
TEST_F(SafeEdit, ADryRunsStepsFindWhatTheEarlierStepsWouldHaveLeft) {
  const fs::path made = root_ / "settings.json";
  const fs::path kept = root_ / "mcp.json";
  const fs::path brief = root_ / "brief.json";
  write(kept, "{\"theirs\":1,\"ours\":2}");
  set_dry_run_mode(true);
  DryRunScope scope;
  ASSERT_TRUE(write_file_safely(made, "{\"a\":1}", PreImage::expected(std::nullopt), kBackedUp));
  auto read_back = read_file_if_exists(made);
  ASSERT_TRUE(read_back && *read_back);
  // Nothing is on disk yet; the read returns what the planned write would have left.
  EXPECT_EQ(**read_back, "{\"a\":1}");
  ASSERT_TRUE(
      write_file_safely(made, "{\"a\":1,\"b\":2}", PreImage::expected(**read_back), kBackedUp));
  // Written again as it would stand: nothing more to plan.
  auto same = write_file_safely(made, "{\"a\":1,\"b\":2}",
                                PreImage::expected(std::string("{\"a\":1,\"b\":2}")), kBackedUp);
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  ASSERT_TRUE(write_file_safely(kept, "{\"ours\":2}", PreImage::expected(read(kept)), kBackedUp));
  // Matched against the planned text, not the disk, where kept still has both keys.
  auto removed = remove_managed_file(kept, "{\"ours\":2}", std::nullopt);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  ASSERT_TRUE(write_file_safely(brief, "{}", PreImage::expected(std::nullopt), kBackedUp));
  ASSERT_TRUE(remove_managed_file(brief, "{}", std::nullopt));

  std::map<std::string, PlannedChangeKind> plan;
  // Keyed by path, so the comparison does not depend on the order of the plan. brief has no entry
  // because its creation and removal cancel out.
  for (const auto& change : take_dry_run_changes()) plan[change.path] = change.kind;
  EXPECT_EQ(plan, (std::map<std::string, PlannedChangeKind>{
                      {made.string(), PlannedChangeKind::Create},
                      {backup_of(made).string(), PlannedChangeKind::Create},
                      {kept.string(), PlannedChangeKind::Delete},
                      {backup_of(kept).string(), PlannedChangeKind::Create},
                  }));
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(read(kept), "{\"theirs\":1,\"ours\":2}");
  // The plan taken, the next reads what stands.
  auto after = read_file_if_exists(made);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
}

// A missing file and a blank one both give an empty object as root, so an edit can start from
// either; exists and text keep them apart for the write that follows.
TEST_F(SafeEdit, ConfigurationsReadForAnEditSayWhatTheyHeld) {
  const fs::path missing = root_ / "missing.json";
  auto none = read_config_for_edit(missing, false);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->exists);
  EXPECT_EQ(none->root, nlohmann::json::object());

  const fs::path blank = root_ / "blank.json";
  write(blank, " \n");
  auto empty = read_config_for_edit(blank, false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->exists);
  EXPECT_EQ(empty->text, " \n");
  EXPECT_EQ(empty->root, nlohmann::json::object());

  const fs::path commented = root_ / "settings.json";
  write(commented, "{\n  // mine\n  \"a\": 1,\n}\n");
  auto loose = read_config_for_edit(commented, false);
  ASSERT_TRUE(loose) << loose.error();
  // The comment and the trailing comma are read without an error, but the flag records that the
  // file was not strict JSON.
  EXPECT_TRUE(loose->not_plain_json);
  EXPECT_EQ(loose->root, nlohmann::json({{"a", 1}}));
  EXPECT_FALSE(read_config_for_edit(commented, true)->not_plain_json);
  // These three bytes are the UTF-8 byte order mark; even before a bare {} they set the flag.
  write(commented, "\xEF\xBB\xBF{}");
  EXPECT_TRUE(read_config_for_edit(commented, false)->not_plain_json);

  // "[1, 2]" is valid JSON of the wrong shape, while the second text does not parse at all. The
  // start of the error is all that is compared, as the parser's own words follow it.
  struct Bad {
    std::string text;
    std::string tail;
  };
  for (const Bad& bad : std::vector<Bad>{
           {"[1, 2]", ": expected a JSON object at the top level."},
           {"{\"a\": }",
            ": it is not valid JSON or contains duplicate object keys (Failed to parse JSON: "},
       }) {
    write(commented, bad.text);
    auto refused = read_config_for_edit(commented, false);
    ASSERT_FALSE(refused) << bad.text;
    EXPECT_TRUE(refused.error().starts_with("Refusing to modify " + commented.string() + bad.tail))
        << refused.error();
  }

  // A backup is read as it stands, never through a link.
  write(root_ / "real.bak", "{}");
  fs::create_symlink(root_ / "real.bak", root_ / "x.json.quorvelantrix.bak");
  // The link's target lies in the home folder and holds valid JSON, so it is the link itself that
  // is refused.
  EXPECT_FALSE(read_config_for_edit(root_ / "x.json.quorvelantrix.bak", false));
}

// The record keeps the file the link led to when it was read. Both files hold the same text, so
// comparing texts would not show that the link was moved; the write compares the target as well.
TEST_F(SafeEdit, AnEditIsWrittenAgainstWhatWasReadThroughTheSameLink) {
  const fs::path first = root_ / "a" / "mcp.json";
  const fs::path second = root_ / "b" / "mcp.json";
  write(first, "{}\n");
  write(second, "{}\n");
  const fs::path link = root_ / "mcp.json";
  fs::create_symlink(first, link);
  auto record = read_config_for_edit(link, false);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->path, first);

  fs::remove(link);
  fs::create_symlink(second, link);
  auto moved = write_edited_config(link, "{\"x\": 1}\n", *record, false, true);
  ASSERT_FALSE(moved);
  EXPECT_EQ(
      moved.error(),
      "Refusing to modify " + link.string() +
          " because its symlink target changed after Quorvelantrix read it. Re-run the command.");

  fs::remove(link);
  fs::create_symlink(first, link);
  auto written = write_edited_config(link, "{\"x\": 1}\n", *record, false, true);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read(first), "{\"x\": 1}\n");
  EXPECT_EQ(read(backup_of(link)), "{}\n");

  // The record of a missing file is written only while it is still missing.
  const fs::path later = root_ / "later.json";
  auto absent = read_config_for_edit(later, false);
  ASSERT_TRUE(absent);
  // The record says there was no file, so one that turns up in the meantime counts as a change.
  write(later, "{}\n");
  EXPECT_FALSE(write_edited_config(later, "{\"x\": 1}\n", *absent, false, true));
}

// Opening a FIFO for reading normally blocks until a writer opens it, and none does here, so a
// plain open would hang the test. Even an unchecked write reads the target first, which is where
// the error arises.
TEST_F(SafeEdit, AFifoInPlaceOfAConfigurationIsAnErrorNotAHang) {
  const fs::path fifo = root_ / "settings.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto refused = write_file_safely(fifo, "{}\n", PreImage::unchecked(), kBackedUp);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Could not read " + fifo.string() + " before writing"))
      << refused.error();
  EXPECT_FALSE(read_config_for_edit(fifo, false));
}

// The project and the outside file are both under the home folder, so the home rule would let
// these links pass; what refuses them is the root given to the write.
TEST_F(SafeEdit, ProjectFilesAreWrittenOnlyInsideTheirRoot) {
  const fs::path project = root_ / "project";
  const fs::path outside = root_ / "home/settings.json";
  write(outside, "{\"theme\": 1}\n");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    fs::path target;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"plain new file", [] {}, project / "CLAUDE.md", true},
      {"link to a file outside", [&] { fs::create_symlink(outside, project / "AGENTS.md"); },
       project / "AGENTS.md", false},
      {"folder linked outside",
       [&] { fs::create_directory_symlink(root_ / "home", project / ".cursor"); },
       project / ".cursor/rules.mdc", false},
      {"link that stays inside",
       [&] {
         write(project / "docs/GEMINI.md", "{\"a\": 1}\n");
         fs::create_symlink(project / "docs/GEMINI.md", project / "GEMINI.md");
       },
       project / "GEMINI.md", true},
  };
  // The project folder must exist before the cases make links in it. Each arrange runs just before
  // its own case, so the links build up over the loop.
  fs::create_directories(project);
  for (const Case& c : cases) {
    c.arrange();
    auto record = read_config_for_edit(c.target, false);
    // Reading through a link that leaves the project succeeds; the bound applies at the write.
    ASSERT_TRUE(record) << c.name << ": " << record.error();
    auto written = write_config_file_within_root(project, c.target, "{}\n", *record, false, true);
    EXPECT_EQ(static_cast<bool>(written), c.allowed) << c.name;
    if (!c.allowed) {
      EXPECT_TRUE(written.error().starts_with("Refusing to modify " + c.target.string() +
                                              " because it resolves outside " + project.string()))
          << written.error();
    }
  }
  EXPECT_EQ(read(outside), "{\"theme\": 1}\n");
  EXPECT_FALSE(fs::exists(root_ / "home/rules.mdc"));
  EXPECT_EQ(read(project / "docs/GEMINI.md"), "{}\n");
}

}  // namespace
}  // namespace qx::server::setup
