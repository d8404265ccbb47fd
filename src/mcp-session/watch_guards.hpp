// The end of the watch daemon's ownership of its lock and heartbeat file,
// run however the daemon's main loop ends, its error paths included.
//
// The daemon deletes its heartbeat only while the file still names it (its
// process id and the owner id it drew) and still holds the bytes it read: a
// daemon that took the lock over meanwhile keeps its own heartbeat. Nothing
// here reports a failure; the lock goes with the descriptor in any case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>

#include "mcp-types/digest/uuid.hpp"

namespace qx::session {

class WatchLockGuard {
 public:
  // Built once the daemon holds the exclusive lock on `lock_fd` and has
  // written its first heartbeat. The daemon still closes `lock_fd` itself,
  // after the guard has gone.
  WatchLockGuard(std::filesystem::path heartbeat_path, types::Uuid owner_id, int lock_fd,
                 std::uint32_t pid)
      : heartbeat_path_(std::move(heartbeat_path)),
        owner_id_(owner_id),
        lock_fd_(lock_fd),
        pid_(pid) {}
  WatchLockGuard(const WatchLockGuard&) = delete;
  WatchLockGuard& operator=(const WatchLockGuard&) = delete;
  ~WatchLockGuard() { release(); }

  const std::filesystem::path& heartbeat_path() const { return heartbeat_path_; }
  const types::Uuid& owner_id() const { return owner_id_; }
  int lock_fd() const { return lock_fd_; }
  std::uint32_t pid() const { return pid_; }

 private:
  void release() noexcept;

  std::filesystem::path heartbeat_path_;
  types::Uuid owner_id_;
  int lock_fd_;
  std::uint32_t pid_;
};

// What dropping the guard does: deletes the heartbeat when it is still this
// daemon's, then unlocks the descriptor.
void release_watch_lock(const WatchLockGuard& guard);

}  // namespace qx::session
