#include "mcp-session/watch_guards.hpp"

#include <sys/file.h>

#include <cerrno>

#include "mcp-client/state_file.hpp"
#include "mcp-session/managed_file.hpp"
#include "mcp-types/json/json_record.hpp"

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

}  // namespace

void release_watch_lock(const WatchLockGuard& guard) {
  auto bytes = client::read_bounded_state_file(guard.heartbeat_path(), kHeartbeatRead,
                                               client::Links::Refuse);
  if (bytes && *bytes) {
    auto owner = types::json::from_text<HeartbeatOwner>(**bytes);
    if (owner && owner->pid == guard.pid() && owner->owner_id == guard.owner_id()) {
      // Whatever the outcome, the lock goes below: a heartbeat another
      // daemon rewrote meanwhile is its own.
      (void)remove_managed_file(guard.heartbeat_path(), **bytes);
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
