/*
 * Checks the guard that ends a watch scope: when it goes out of scope, the heartbeat file is
 * removed if it names the same pid and owner, and the lock held on the given descriptor is
 * released either way. The fixture creates and locks a file in a temporary directory; each test
 * writes a heartbeat, runs a guard and then looks at both files. Closing the descriptor stays with
 * the fixture.
 */
#include "mcp-session/watch_guards.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "temp_dir.hpp"

namespace qx::session {
namespace {

namespace fs = std::filesystem;

// The extra text is spliced in raw after owner_id, so it has to start with a comma and hold
// complete members to keep the JSON valid.
std::string heartbeat_text(std::uint32_t pid, const types::Uuid& owner, std::string extra = "") {
  return R"({"pid": )" + std::to_string(pid) + R"(, "owner_id": ")" + owner.to_string() + "\"" +
         extra + R"(, "updated_at": "2024-05-01T10:00:00Z"})";
}

// Whether another open of the lock file can take the lock now.
bool lock_is_free(const fs::path& lock) {
  // flock belongs to the open file description, so this second open conflicts with lock_fd even
  // inside one process. Locking lock_fd itself again would just succeed and prove nothing.
  const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB makes a held lock return at once instead of hanging the test. A lock won here is
  // dropped again by the close.
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

class WatchLockGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock_fd, 0);
    ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  }
  void TearDown() override { ::close(lock_fd); }

  fs::path lock_path() const { return dir.path() / "watch.lock"; }
  fs::path heartbeat() const { return dir.path() / "watch.heartbeat.json"; }

  testing::TempDir dir;
  int lock_fd = -1;
  const types::Uuid owner = types::Uuid::new_v4();
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
};

TEST_F(WatchLockGuardTest, DeletesOnlyItsOwnHeartbeatAndAlwaysUnlocks) {
  const types::Uuid other = types::Uuid::new_v4();
  struct Case {
    std::string label;
    std::optional<std::string> content;  // none: no heartbeat file
    bool deleted;
  };
  const Case cases[] = {
      {"its own", heartbeat_text(pid, owner), true},
      {"its own with more members", heartbeat_text(pid, owner, R"(, "state": "running")"), true},
      {"same pid, another owner", heartbeat_text(pid, other), false},
      {"another pid, same owner", heartbeat_text(pid + 1, owner), false},
      {"not JSON", "{\"pid\": " + std::to_string(pid), false},
      {"owner id not a UUID", R"({"pid": )" + std::to_string(pid) + R"(, "owner_id": "x"})", false},
      {"no pid", R"({"owner_id": ")" + owner.to_string() + "\"}", false},
      {"missing", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(heartbeat());
    if (c.content) testing::TempDir::write(heartbeat(), *c.content);
    // The guard of the previous round released the lock, so each round takes it again. In the
    // first round the fixture already holds it, and repeating flock on the same descriptor
    // succeeds.
    ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
    ASSERT_FALSE(lock_is_free(lock_path()));
    { const WatchLockGuard guard(heartbeat(), owner, lock_fd, pid); }
    EXPECT_EQ(fs::exists(heartbeat()), c.content && !c.deleted);
    if (c.content && !c.deleted) {
      EXPECT_EQ(testing::TempDir::read(heartbeat()), *c.content);
    }
    EXPECT_TRUE(lock_is_free(lock_path()));
  }
}

TEST_F(WatchLockGuardTest, UnlocksWhenTheScopeEndsByAnException) {
  testing::TempDir::write(heartbeat(), heartbeat_text(pid, owner));
  EXPECT_THROW(
      {
        const WatchLockGuard guard(heartbeat(), owner, lock_fd, pid);
        throw std::runtime_error("main loop failed");
      },
      std::runtime_error);
  EXPECT_FALSE(fs::exists(heartbeat()));
  EXPECT_TRUE(lock_is_free(lock_path()));
}

// The target holds a matching pid and owner, so only the link can be the reason to keep the
// heartbeat.
TEST_F(WatchLockGuardTest, ALinkedHeartbeatIsLeftAlone) {
  const fs::path target = dir.path() / "elsewhere.json";
  testing::TempDir::write(target, heartbeat_text(pid, owner));
  fs::create_symlink(target, heartbeat());
  { const WatchLockGuard guard(heartbeat(), owner, lock_fd, pid); }
  EXPECT_TRUE(fs::is_symlink(heartbeat()));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(lock_is_free(lock_path()));
}

}  // namespace
}  // namespace qx::session
