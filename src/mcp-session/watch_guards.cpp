#include "mcp-session/watch_guards.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "mcp-client/state_file.hpp"
#include "mcp-types/fd_io.hpp"
#include "mcp-types/json_record.hpp"

namespace qx::session {

namespace fs = std::filesystem;

namespace {

// The members of "watch.heartbeat.json" the release looks at.
struct HeartbeatOwner {
  std::uint32_t pid = 0;
  types::Uuid owner_id;
};

const types::json::Record& describe(const HeartbeatOwner*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&HeartbeatOwner::pid>("pid"),
      json::field<&HeartbeatOwner::owner_id>("owner_id"),
  };
  static constexpr json::Record record{"WatchHeartbeat", fields};
  return record;
}

constexpr client::BoundedReadMessages kHeartbeatRead{
    "Refusing a watch heartbeat that is not a regular file: ",
    "",
    "Refusing a watch heartbeat that is not a regular file or too large: ",
};

void sync_folder(const fs::path& file) {
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)types::full_sync(fd);
  ::close(fd);
}

}  // namespace

bool remove_file_if_unchanged(const fs::path& path, std::string_view expected) {
  auto current = client::read_bounded_state_file(path, kHeartbeatRead, client::Links::Refuse);
  if (!current || !*current || **current != expected) return false;
  if (::unlink(path.c_str()) != 0) return false;
  sync_folder(path);
  return true;
}

void release_watch_lock(const WatchLockGuard& guard) {
  auto bytes = client::read_bounded_state_file(guard.heartbeat_path(), kHeartbeatRead,
                                               client::Links::Refuse);
  if (bytes && *bytes) {
    auto owner = types::json::from_text<HeartbeatOwner>(**bytes);
    if (owner && owner->pid == guard.pid() && owner->owner_id == guard.owner_id()) {
      (void)remove_file_if_unchanged(guard.heartbeat_path(), **bytes);
    }
  }
  if (guard.lock_fd() >= 0) {
    while (::flock(guard.lock_fd(), LOCK_UN) != 0 && errno == EINTR) {
    }
  }
}

void WatchLockGuard::release() noexcept {
  try {
    release_watch_lock(*this);
  } catch (...) {
    // Dropping the guard must not throw; the lock goes with the descriptor.
  }
}

}  // namespace qx::session
