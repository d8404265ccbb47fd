// The undo journal: what a command changed goes back as it was, last
// change first, with the file's mode and owner, new files and folders go,
// a removed folder comes back, and what a thread beside the command writes
// is not the command's to undo.
#include "mcp-types/files/undo_journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"

namespace qx::types {
namespace {

namespace fs = std::filesystem;
using qx::testing::read_file;
using qx::testing::write_file;

struct stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(UndoJournal, PutsBackBytesModeAndOwnerAndTakesAwayWhatWasNew) {
  const qx::testing::TempFolder root{"qx-undo"};
  const fs::path kept = root.path() / "kept.json";
  const fs::path fresh = root.path() / "made" / "deeper" / "fresh.json";
  const fs::path gone = root.path() / "gone";
  write_file(kept, "{\"user\": 1}\n");
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  // Another owner where the test may give one (root); else its own.
  const bool root_user = ::geteuid() == 0;
  if (root_user) ASSERT_EQ(::chown(kept.c_str(), 65534, 65534), 0);
  fs::create_directories(gone);
  ASSERT_EQ(::chmod(gone.c_str(), 0750), 0);
  const struct stat before = stat_of(kept);

  UndoJournal journal;
  EXPECT_TRUE(undo_journal_kept());
  // As the writers do: the change made, then what stood there noted.
  write_file(kept, "{\"user\": 1, \"ours\": 2}\n");
  ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
  journal_file_changed(kept, std::string_view("{\"user\": 1}\n"), before.st_mode, before.st_uid,
                       before.st_gid);
  // A second change of the same file keeps the first before-image.
  journal_file_changed(kept, std::string_view("{\"user\": 1, \"ours\": 2}\n"), 0600);
  std::error_code ec;
  EXPECT_TRUE(create_directories_noted(fresh.parent_path(), ec));
  write_file(fresh, "{}\n");
  journal_file_changed(fresh, std::nullopt);
  ASSERT_TRUE(fs::remove(gone));
  journal_folder_removed(gone, 040750);
  // A thread beside the command: its file is not the command's.
  const fs::path beside = root.path() / "index-status.txt";
  std::thread([&] {
    EXPECT_FALSE(undo_journal_kept());
    write_file(beside, "indexing\n");
    journal_file_changed(beside, std::nullopt);
  }).join();
  EXPECT_EQ(journal.changed().size(), 5u);  // two files, two folders made, one removed

  EXPECT_TRUE(journal.undo().empty());
  EXPECT_EQ(read_file(kept), "{\"user\": 1}\n");
  const struct stat after = stat_of(kept);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_FALSE(fs::exists(root.path() / "made"));
  EXPECT_EQ(stat_of(gone).st_mode & 07777, 0750u);
  EXPECT_EQ(read_file(beside), "indexing\n");
  EXPECT_TRUE(journal.changed().empty());
}

TEST(UndoJournal, AFolderSomethingElseFilledStaysAndAFileThatCannotGoBackIsNamed) {
  const qx::testing::TempFolder root{"qx-undo"};
  const fs::path folder = root.path() / "made";
  const fs::path file = root.path() / "away" / "settings.json";
  UndoJournal journal;
  std::error_code ec;
  create_directories_noted(folder, ec);
  write_file(folder / "the-users.txt", "mine\n");  // put there by someone else
  // A file whose folder is gone by the time it is put back.
  fs::create_directories(file.parent_path());
  write_file(file, "new\n");
  journal_file_changed(file, std::string_view("old\n"), 0644);
  fs::remove_all(file.parent_path());
  const auto left = journal.undo();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.front().starts_with("Could not put back " + file.string() + ": "))
      << left.front();
  EXPECT_EQ(read_file(folder / "the-users.txt"), "mine\n");
}

TEST(UndoJournal, NothingIsNotedWhileNoJournalIsKept) {
  const qx::testing::TempFolder root{"qx-undo"};
  EXPECT_FALSE(undo_journal_kept());
  journal_file_changed(root.path() / "x", std::nullopt);
  std::error_code ec;
  create_directories_noted(root.path() / "a" / "b", ec);
  UndoJournal journal;
  EXPECT_TRUE(journal.changed().empty());
  // One made while another is kept adds to it, and goes with it.
  {
    UndoJournal inner;
    journal_file_changed(root.path() / "y", std::nullopt);
  }
  EXPECT_EQ(journal.changed().size(), 1u);
}

// A file replaced whose former self was kept as a second link goes back
// by that link, inode, bytes and mode; a link made, replaced or taken out
// is as it stood; the steps run in their place among the changes, last
// first, and those after the files once everything else is back. Undone or
// not, nothing kept is left beside the file.
TEST(UndoJournal, KeptCopiesLinksAndStepsGoBackInTheirOrder) {
  const qx::testing::TempFolder root{"qx-undo"};
  const fs::path program = root.path() / "program";
  const fs::path kept = root.path() / ".program.kept";
  const fs::path made = root.path() / "made-link";
  const fs::path replaced = root.path() / "replaced-link";
  const fs::path removed = root.path() / "removed-link";
  std::vector<std::string> order;
  const auto step = [&](std::string name) {
    return [&order, name]() -> std::optional<std::string> {
      order.push_back(name);
      return std::nullopt;
    };
  };
  for (const bool undone : {true, false}) {
    SCOPED_TRACE(undone ? "undone" : "kept");
    order.clear();
    write_file(program, "old release\n", 0750);
    const ino_t inode = stat_of(program).st_ino;
    std::error_code ec;
    fs::remove(made, ec);
    fs::remove(replaced, ec);
    fs::remove(removed, ec);
    fs::create_symlink("first", replaced);
    fs::create_symlink("gone", removed);
    {
      UndoJournal journal;
      journal_undo_step(step("after the files"), true);
      journal_undo_step(step("first noted"));
      ASSERT_EQ(::link(program.c_str(), kept.c_str()), 0);
      write_file(root.path() / "staged", "new release\n", 0755);
      ASSERT_EQ(::rename((root.path() / "staged").c_str(), program.c_str()), 0);
      journal_file_kept(program, kept);
      fs::create_symlink("target", made);
      journal_link_changed(made, std::nullopt);
      fs::remove(replaced);
      fs::create_symlink("second", replaced);
      journal_link_changed(replaced, fs::path("first"));
      fs::remove(removed);
      journal_link_changed(removed, fs::path("gone"));
      journal_undo_step(step("last noted"));
      if (undone) {
        EXPECT_EQ(journal.undo(), std::vector<std::string>{});
        EXPECT_EQ(order,
                  (std::vector<std::string>{"last noted", "first noted", "after the files"}));
        EXPECT_EQ(read_file(program), "old release\n");
        EXPECT_EQ(stat_of(program).st_ino, inode);
        EXPECT_EQ(stat_of(program).st_mode & 07777, 0750u);
        EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
        EXPECT_EQ(fs::read_symlink(replaced), "first");
        EXPECT_EQ(fs::read_symlink(removed), "gone");
      }
    }
    EXPECT_FALSE(fs::exists(kept));
    if (!undone) {
      EXPECT_TRUE(order.empty());
      EXPECT_EQ(read_file(program), "new release\n");
      EXPECT_EQ(fs::read_symlink(replaced), "second");
    }
  }
}

}  // namespace
}  // namespace qx::types
