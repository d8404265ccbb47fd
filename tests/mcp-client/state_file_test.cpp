// The one state-file writer: fresh temporaries beside the file, the modes it
// leaves, staged replacements, private folders, and the removal of
// temporaries that a killed writer left behind.
#include "mcp-client/state_file.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <vector>

#include "state_home.hpp"

namespace qx::client {
namespace {

namespace fs = std::filesystem;

class StateFile : public qx::testing::StateHome {
 protected:
  // The folder must exist before a test starts, because names() iterates it and a missing
  // directory would throw.
  StateFile() { fs::create_directories(folder()); }

  fs::path target() const { return folder() / "installation.json"; }

  // Lists hidden files too, so a leftover temporary shows up. The set sorts the names, which makes
  // comparisons independent of directory order.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder())) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }

  // Moves both timestamps into the past. With AT_SYMLINK_NOFOLLOW a link would be aged itself, not
  // the file it points to.
  static void age(const fs::path& path, std::chrono::seconds by) {
    const timespec then{::time(nullptr) - static_cast<time_t>(by.count()), 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
};

TEST_F(StateFile, EachReplacementWritesThroughATemporaryOfItsOwn) {
  // The expected name is a dot, the target's name, the writer's process id, a random version 4
  // UUID and the suffix. The UUID keeps two writes of one process apart.
  const std::regex pattern(
      R"(\.installation\.json\.)" + std::to_string(::getpid()) +
      R"(\.[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.tmp)");
  const fs::path first = temporary_path_for(target());
  const fs::path second = temporary_path_for(target());
  // The temporary has to share the target's folder: a rename is atomic only within one filesystem.
  EXPECT_EQ(first.parent_path(), folder());
  EXPECT_TRUE(std::regex_match(first.filename().string(), pattern)) << first;
  EXPECT_NE(first, second);

  ASSERT_TRUE(replace_state_file(target(), "one"));
  ASSERT_TRUE(replace_state_file(target(), "two"));
  EXPECT_EQ(read_file(target()), "two");
  EXPECT_EQ(mode_of(target()), 0600u);
  EXPECT_THAT(names(), ::testing::ElementsAre("installation.json"));
}

TEST_F(StateFile, ModeIsPrivateOrKeptFromTheReplacedFile) {
  struct Case {
    std::optional<mode_t> existing;
    FileMode mode;
    unsigned expected;
  };
  // Private narrows 0644 to 0600, while KeepExisting takes over the replaced file's mode. With no
  // file to copy from, KeepExisting falls back to 0600.
  const Case cases[] = {
      {0644, FileMode::Private, 0600},
      {0644, FileMode::KeepExisting, 0644},
      {0640, FileMode::KeepExisting, 0640},
      {std::nullopt, FileMode::KeepExisting, 0600},
  };
  for (const Case& c : cases) {
    fs::remove(target());
    if (c.existing) {
      write_file(target(), "old");
      // Set explicitly, since the mode of a newly written file depends on the umask.
      ASSERT_EQ(::chmod(target().c_str(), *c.existing), 0);
    }
    ASSERT_TRUE(replace_state_file(target(), "new", c.mode));
    EXPECT_EQ(mode_of(target()), c.expected) << std::oct << c.existing.value_or(0);
  }
}

TEST_F(StateFile, AStagedReplacementTakesEffectOnlyWhenCommitted) {
  write_file(target(), "old");
  {
    auto staged = stage_replacement(target(), "dropped");
    ASSERT_TRUE(staged);
    // The target and its temporary. Leaving the block destroys the uncommitted replacement, which
    // must delete the temporary and leave the target alone.
    EXPECT_EQ(names().size(), 2u);
  }
  EXPECT_EQ(read_file(target()), "old");
  EXPECT_THAT(names(), ::testing::ElementsAre("installation.json"));

  auto staged = stage_replacement(target(), "kept");
  ASSERT_TRUE(staged);
  EXPECT_EQ(read_file(target()), "old");
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(read_file(target()), "kept");
  EXPECT_THAT(names(), ::testing::ElementsAre("installation.json"));
}

// A writer killed between writing its temporary and the rename.
fs::path temporary_of_a_killed_writer(const fs::path& target) {
  // The child stages a replacement and kills itself. SIGKILL cannot be caught, so no destructor
  // runs and the temporary stays on disk.
  const pid_t child = ::fork();
  if (child == 0) {
    auto staged = stage_replacement(target, "half done");  // never committed nor dropped
    ::raise(SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // An empty path tells the caller that the child ended in some other way or that no temporary was
  // found.
  if (!WIFSIGNALED(status)) return {};
  // The child's process id between dots picks out its own temporary even while one from an earlier
  // child is still in the folder.
  const std::string marker = "." + std::to_string(child) + ".";
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    if (entry.path().filename().string().find(marker) != std::string::npos) return entry.path();
  }
  return {};
}

TEST_F(StateFile, TakingTheLockRemovesOnlyOldTemporariesOfItsOwnFile) {
  const fs::path stale = temporary_of_a_killed_writer(target());
  ASSERT_FALSE(stale.empty());
  EXPECT_EQ(read_file(stale), "half done");
  const fs::path fresh = temporary_of_a_killed_writer(target());
  ASSERT_FALSE(fresh.empty());
  const std::string id = "0f5c1e2a-3b4d-4e6f-8a9b-0c1d2e3f4a5b";
  // Each name breaks one part of the pattern: missing id parts, a malformed UUID, a process id
  // that is no number, an extra suffix, another target, no leading dot. They are aged below so
  // that only their names can save them.
  const std::vector<std::string> look_alikes = {
      ".installation.json.tmp",
      ".installation.json.12.not-a-uuid.tmp",
      ".installation.json.pid." + id + ".tmp",
      ".installation.json.12." + id + ".tmp.bak",
      ".other.json.12." + id + ".tmp",
      "installation.json.12." + id + ".tmp",
  };
  for (const auto& name : look_alikes) write_file(folder() / name, "x");
  // The name is right in every part, but it belongs to a directory, which must survive as well.
  fs::create_directory(folder() / (".installation.json.13." + id + ".tmp"));
  for (const auto& name : look_alikes) age(folder() / name, std::chrono::minutes(5));
  age(folder() / (".installation.json.13." + id + ".tmp"), std::chrono::minutes(5));
  // Only this temporary is made old; the fresh one keeps its recent time and must outlive the
  // first lock.
  age(stale, std::chrono::seconds(61));

  {
    auto lock = lock_state_file(target(), "lock refused: ");
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
    for (const auto& name : look_alikes) EXPECT_TRUE(fs::exists(folder() / name)) << name;
    EXPECT_TRUE(fs::is_directory(folder() / (".installation.json.13." + id + ".tmp")));
  }
  // The lock file remains after the lock is released. A missing file would fail here too, because
  // mode_of then returns 0.
  EXPECT_EQ(mode_of(folder() / "installation.lock"), 0600u);

  // A lock named by the file's owner clears the same file's temporaries.
  age(fresh, std::chrono::seconds(61));
  ASSERT_TRUE(lock_state_file(target(), "lock refused: ", folder() / "other.lock"));
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(StateFile, NewFoldersArePrivateAndExistingOnesStayAsTheyAre) {
  // Fixes the umask so that parents created with default permissions come out as 0755. It is
  // process-wide, so the old value is put back at the end.
  const mode_t mask = ::umask(022);
  const fs::path deep = home / "a" / "b" / "state";
  auto made = create_folder(deep);
  ASSERT_TRUE(made) << made.error().message;
  // The value says whether the folder was created: true here, false for the second call, which
  // must also leave the changed mode 0750 alone.
  EXPECT_TRUE(*made);
  EXPECT_EQ(mode_of(deep), 0700u);
  EXPECT_EQ(mode_of(home / "a"), 0755u);
  EXPECT_EQ(mode_of(home / "a" / "b"), 0755u);

  ASSERT_EQ(::chmod(deep.c_str(), 0750), 0);
  made = create_folder(deep);
  ASSERT_TRUE(made);
  EXPECT_FALSE(*made);
  EXPECT_EQ(mode_of(deep), 0750u);

  write_file(home / "plain", "x");
  // A plain file in the way is an error, not the "already there" answer of false.
  EXPECT_FALSE(create_folder(home / "plain"));
  ::umask(mask);
}

}  // namespace
}  // namespace qx::client
